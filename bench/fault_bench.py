#!/usr/bin/env python3
"""Fault table: the installer service with the real user-interface core (tzfaultbench) against
each server fault, from fresh loopback test servers per row (nginx and the fault server).

Usage: fault_bench.py --driver PATH --tzpack PATH --setup PATH [--work DIR] [--only NAME]
       fault_bench.py --gui --installer PATH --tzpack PATH --setup PATH [--work DIR] [--only NAME]

With --gui the same rows run through the real morlix-installer window under a fresh Xvfb and jwm
per row, driven with xdotool (see run_gui_row).

For each fault it prints the error code, the time from Install to the first box, and whether
Retry, answered once the fault server has been mended (/_heal), installed the product; a
transient outage must install without any box. Ends with a Markdown table.
"""
import argparse
import contextlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

from benchlib import make_product_tree

HERE = os.path.dirname(os.path.abspath(__file__))
BIG = 30000000  # bytes per fault (parts are 10 MB: three parts)


def build_package(work, tzpack, setup, install_path):
    package = os.path.join(work, "fault-bench.zip")
    tree = os.path.join(work, "pkgtree")
    make_product_tree(tree, setup, install_path)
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


@contextlib.contextmanager
def row_servers(row, work, package, install_path):
    """Fresh test servers set up for one row; yields the installer's environment and the URL that
    mends the fault server (None when the row's fault cannot be mended)."""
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
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        port = info["fault_https_port"] if where == "fault" else info["https_port"]
        env = dict(os.environ, TZ_HANDSHAKE_HOST="127.0.0.1", TZ_HANDSHAKE_PORT=str(port),
                   TZ_EXTRA_CA_BUNDLE=info["ca_file"], TZ_FORCE_CONNECTED="1",
                   TZ_TELVO_HOST="127.0.0.1", TZ_TELVO_PORT=str(info["http_port"]),
                   TZ_REGISTRY_ROOT=os.path.join(work, "registry"), TZ_CACHE_ROOT=os.path.join(work, "cache"), TMPDIR=tmp)
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy"):
            env.pop(variable, None)
        yield env, fault + "/_heal" if retry else None
    finally:
        servers.stdin.close()
        servers.wait(timeout=30)


def run_row(row, args, work, package, install_path):
    name, where, hs_fault, url_pattern, code, retry = row
    with row_servers(row, work, package, install_path) as (env, heal):
        env["TZ_BENCH_HEAL_URL"] = heal or ""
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


class Desktop:
    """Xvfb with the jwm window manager (run as "nobody" when this runs as root), as scripts/run.sh
    starts them; the display name in .display."""

    def __enter__(self):
        self.procs = []
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                 "-noreset", "-ac"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        self.display = ":" + xvfb.stdout.readline().decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("XAUTHORITY", None)
        jwm = ["jwm"]
        if os.geteuid() == 0:
            jwm = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "HOME=/", "jwm"]
        self.procs.append(subprocess.Popen(jwm, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for _ in range(100):
            if "window id" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]):
                break
            time.sleep(0.1)
        return self

    def x(self, command):
        """Standard output of an X client on this display ("" when it fails)."""
        run = subprocess.run(command, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return run.stdout.strip() if run.returncode == 0 else ""

    def viewable(self, window):
        """True when the window is mapped (the installer's boxes are drawn inside its window)."""
        return "IsViewable" in self.x(["xwininfo", "-id", window])

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            proc.kill()
            proc.wait()


def run_gui_row(row, args, work, package, install_path):
    """One row through the real installer window: Install is clicked with xdotool, the first error
    box is timed both by the window being on screen with it (the box is drawn inside the window)
    and by the installer's "Telvo LastError" log line,
    the fault server is mended and the box answered Retry (Return), or Cancel (Escape) for a fault
    that cannot be mended. Later boxes are answered with Escape (Cancel, or OK)."""
    name, where, hs_fault, url_pattern, code, retry = row
    with row_servers(row, work, package, install_path) as (env, heal), Desktop() as desktop:
        env.update(DISPLAY=desktop.display)
        env.pop("XAUTHORITY", None)
        # A name of its own: the installer refuses to run beside another copy of the same name.
        exe = os.path.join(work, "morlix-installer-faultbench")
        shutil.copy(args.installer, exe)
        out_path = os.path.join(work, "installer.out")
        with open(out_path, "w") as out:
            installer = subprocess.Popen([exe], env=env, stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True)

        def log():
            with open(out_path, errors="replace") as f:
                return f.read()

        r = {"name": name, "expected": code, "code": None, "to_box": None, "to_log": None, "installed": False,
             "retry": retry, "boxes": [], "status": None}
        try:
            window = None
            for _ in range(200):
                window = desktop.x(["xdotool", "search", "--name", "^Tarsel Morlix$"]).split("\n")[0]
                if window:
                    break
                time.sleep(0.1)
            if not window:
                raise RuntimeError("the installer window did not appear")
            time.sleep(1)
            # A click before the window takes input is lost: repeated until the install begins.
            clicked = None
            for _ in range(5):
                click = time.monotonic()
                desktop.x(["xdotool", "mousemove", "--window", window, "434", "410", "click", "1"])
                for _ in range(50):
                    if "Morlix installer version" in log():
                        clicked = click
                        break
                    time.sleep(0.1)
                if clicked:
                    break
            if clicked is None:
                raise RuntimeError("Install did not start the install")
            start = time.monotonic()
            answered = 0
            while time.monotonic() - start < 400 and installer.poll() is None:
                text = log()
                errors = re.findall(r"Telvo LastError (\d+)", text)
                if len(errors) > answered and r["to_log"] is None:
                    r["to_log"] = time.monotonic() - clicked
                if len(errors) <= answered or not desktop.viewable(window):
                    time.sleep(0.05)
                    continue
                if answered == 0:
                    r["to_box"] = time.monotonic() - clicked
                    r["code"] = int(errors[0])
                r["boxes"].append(int(errors[answered]))
                time.sleep(0.3)
                key = "Escape"
                if answered == 0 and heal:
                    subprocess.run(["curl", "-sS", "--cacert", env["TZ_EXTRA_CA_BUNDLE"], "-o", "/dev/null", heal],
                                   check=True, timeout=10)
                    key = "Return"
                desktop.x(["xdotool", "windowactivate", "--sync", window, "windowfocus", "--sync", window, "key", key])
                answered += 1
                time.sleep(0.5)
            r["status"] = installer.wait(timeout=30)
        except (RuntimeError, subprocess.TimeoutExpired) as e:
            print("%s: %s" % (name, e), flush=True)
        finally:
            if installer.poll() is None:
                os.killpg(installer.pid, signal.SIGKILL)
                installer.wait()
        text = log()
        if args.verbose:
            print(text, end="")
        r["installed"] = "Launching Morlix ..." in text and os.path.exists(install_path)
        r["total"] = time.monotonic() - clicked if clicked else 0.0
        return r


def seconds(value):
    return "-" if value is None else "%.1f" % value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", help="tzfaultbench (without --gui)")
    ap.add_argument("--gui", action="store_true", help="through the real installer window (Xvfb + jwm)")
    ap.add_argument("--installer", help="morlix-installer (with --gui)")
    ap.add_argument("--tzpack", required=True)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--work", default="/var/tmp/tz-fault-bench")
    ap.add_argument("--only", default="")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    if not (args.installer if args.gui else args.driver):
        ap.error("--gui needs --installer, otherwise --driver is needed")
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    install_path = os.path.join(work, "installed", "morlix")
    package = build_package(work, os.path.abspath(args.tzpack), os.path.abspath(args.setup), install_path)
    results = []
    for row in ROWS:
        if args.only and args.only not in row[0]:
            continue
        r = (run_gui_row if args.gui else run_row)(row, args, work, package, install_path)
        results.append(r)
        print("%-34s boxes %-16s first after %s s%s, installed %s (run %.1f s)" % (
            r["name"], r["boxes"], "-" if r["to_box"] is None else "%.1f" % r["to_box"],
            ", log line after %s s, exit status %s" % (seconds(r.get("to_log")), r.get("status")) if args.gui else "",
            r["installed"], r["total"]), flush=True)
    print()
    print("| fault | expected | code | Install -> box (s) |%s Retry after mending |" %
          (" Install -> log line (s) |" if args.gui else ""))
    print("|---|---|---|---|%s---|" % ("---|" if args.gui else ""))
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
        print("| %s | %s | %s | %s |%s %s |" % (r["name"], r["expected"] or "none", r["code"] or "-",
                                              seconds(r["to_box"]),
                                              " %s |" % seconds(r.get("to_log")) if args.gui else "", retry))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
