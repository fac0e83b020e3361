#!/usr/bin/env python3
"""Fault table: the installer service with the real user-interface core (tzfaultbench) against
each server fault, from fresh loopback test servers per row (nginx and the fault server).

Usage: fault_bench.py --driver PATH --tzpack PATH --setup PATH [--work DIR] [--only NAME]

For each fault it prints the error code, the time from Install to the first box, and whether
Retry, answered once the fault server has been mended (/_heal), installed the product; a
transient outage must install without any box. Ends with a Markdown table.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BIG = 30000000  # bytes per fault (parts are 10 MB: three parts)


def build_package(work, tzpack, setup, install_path):
    package = os.path.join(work, "fault-bench.zip")
    tree = os.path.join(work, "pkgtree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "deploy"))
    os.makedirs(os.path.join(tree, "product"))
    shutil.copy(setup, os.path.join(tree, "Set-up.exe"))
    with open(os.path.join(tree, "deploy", "en_US_deployment.xml"), "w") as f:
        f.write("<deployment>\n  <installPath>%s</installPath>\n</deployment>\n" % install_path)
    with open(os.path.join(tree, "product", "morlix"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    with open(os.path.join(tree, "product", "payload.bin"), "wb") as f:
        f.write(random.Random(22).randbytes(BIG))
    subprocess.run([tzpack, "--store", tree, package], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return package


# name, where the handshake is ("nginx" or "fault"), the handshake fault, the package URL
# (filled with the servers' ports), the code expected, whether Retry after mending can succeed.
ROWS = [
    ("stall before headers", "nginx", None, "https://127.0.0.1:{fs}/silent/pkg.zip", 9002, True),
    ("stall mid-body", "nginx", None, "https://127.0.0.1:{fs}/stall/any/1000000/pkg.zip", 9002, True),
    ("drop at the same byte every time", "nginx", None, "https://127.0.0.1:{fs}/drop/any/1000000/pkg.zip", 9002,
     True),
    ("404", "nginx", None, "https://127.0.0.1:{fs}/status/404/pkg.zip", 9002, True),
    ("5xx on every range", "nginx", None, "https://127.0.0.1:{fs}/err500/any/1000000/pkg.zip", 9002, True),
    ("wrong certificate", "nginx", None, "https://127.0.0.1:{fw}/file/pkg.zip", 9002, False),
    ("handshake never answers", "fault", "silent", "https://127.0.0.1:{fs}/file/pkg.zip", 9001, True),
    ("handshake reply too large", "fault", "big", "https://127.0.0.1:{fs}/file/pkg.zip", 9001, True),
    ("handshake reply never ends", "fault", "endless", "https://127.0.0.1:{fs}/file/pkg.zip", 9001, True),
    ("3 s outage of the package server", "nginx", None, "https://127.0.0.1:{fs}/down/3000/pkg.zip", None, False),
]


def run_row(row, args, work, package, install_path):
    name, where, hs_fault, url_pattern, code, retry = row
    servers = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "scripts", "testservers", "testservers.py")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        info = json.loads(servers.stdout.readline())
        docroot = info["docroot"]
        # A copy: the fault server serves nothing whose real path is outside its document root.
        shutil.copy(package, os.path.join(docroot, "pkg.zip"))
        url = url_pattern.format(fs=info["fault_https_port"], fw=info["fault_wronghost_port"])
        with open(os.path.join(docroot, "handshake.json"), "w") as f:
            json.dump({"result": "success", "morlixdownloadUrl": url, "morlixinstallPath": install_path,
                       "morlixbuildNumber": "1"}, f)
        # Each listening fault server keeps its own state: mend the HTTPS one the installer uses.
        fault = "https://127.0.0.1:%d" % info["fault_https_port"]
        if hs_fault:
            subprocess.run(["curl", "-sS", "--cacert", info["ca_file"], "-o", "/dev/null",
                            fault + "/_handshake/" + hs_fault], check=True)
        shutil.rmtree(os.path.dirname(install_path), ignore_errors=True)
        shutil.rmtree(os.path.join(work, "registry"), ignore_errors=True)
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp, exist_ok=True)
        port = info["fault_https_port"] if where == "fault" else info["https_port"]
        env = dict(os.environ, TZ_HANDSHAKE_HOST="127.0.0.1", TZ_HANDSHAKE_PORT=str(port),
                   TZ_EXTRA_CA_BUNDLE=info["ca_file"], TZ_FORCE_CONNECTED="1",
                   TZ_REGISTRY_ROOT=os.path.join(work, "registry"), TMPDIR=tmp,
                   TZ_BENCH_HEAL_URL=fault + "/_heal" if retry else "")
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"):
            env.pop(variable, None)
        start = time.monotonic()
        run = subprocess.run([args.driver], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             timeout=600)
        took = time.monotonic() - start
        if args.verbose:
            print(run.stdout, end="")
        # Without a display the launch always ends in 9005: only the other boxes count.
        boxes = [line.split() for line in run.stdout.splitlines() if line.startswith("box ") and
                 line.split()[1] != "9005"]
        installed = any(line.startswith("setup_done") for line in run.stdout.splitlines())
        first = boxes[0] if boxes else None
        return {"name": name, "expected": code, "code": int(first[1]) if first else None,
                "to_box": float(first[2]) if first else None, "installed": installed, "retry": retry,
                "boxes": [int(b[1]) for b in boxes], "total": took}
    finally:
        servers.stdin.close()
        servers.wait(timeout=30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--tzpack", required=True)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--work", default="/var/tmp/tz-fault-bench")
    ap.add_argument("--only", default="")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    install_path = os.path.join(work, "installed", "morlix")
    package = build_package(work, os.path.abspath(args.tzpack), os.path.abspath(args.setup), install_path)
    results = []
    for row in ROWS:
        if args.only and args.only not in row[0]:
            continue
        r = run_row(row, args, work, package, install_path)
        results.append(r)
        print("%-34s boxes %-16s first after %s s, installed %s (run %.1f s)" % (
            r["name"], r["boxes"], "-" if r["to_box"] is None else "%.1f" % r["to_box"], r["installed"],
            r["total"]), flush=True)
    print()
    print("| fault | expected | code | Install -> box (s) | Retry after mending |")
    print("|---|---|---|---|---|")
    ok = True
    for r in results:
        if r["expected"] is None:
            good = not r["boxes"] and r["installed"]
            retry = "no box, installed" if good else "FAILED"
        else:
            good = r["code"] == r["expected"] and r["to_box"] is not None and r["to_box"] <= 90
            if r["retry"]:
                retry = "installed" if r["installed"] else "NOT installed"
                good = good and r["installed"]
            else:
                retry = "n/a (cannot be mended)"
        ok = ok and good
        print("| %s | %s | %s | %s | %s |" % (r["name"], r["expected"] or "none", r["code"] or "-",
                                           "-" if r["to_box"] is None else "%.1f" % r["to_box"], retry))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
