#!/usr/bin/env python3
"""Install benchmark: the installer's whole install (handshake, multipart download, unzip, setup)
against the same work done by `curl` then `bsdtar -xf` in one script, from nginx on loopback.

Usage: install_bench.py --driver PATH --tzpack PATH --setup PATH [--work DIR] [--rounds N]
                        [--size-mib M]

Builds (once, kept in the work folder) a package of about M MiB (default 1024) laid out as the
demo's: Set-up.exe, deploy/en_US_deployment.xml, a tiny product, and a payload of large and small
files, compressible and not, packed by tzpack. Starts the test servers, then runs, interleaved
for N rounds (default 3) with their order alternating, the installer driver (tzinstallbench:
the service with the real user-interface core) and `curl -o pkg && bsdtar -xf pkg`, each into
empty folders after the scratch-memory preparation. Prints the installer's stage times (the last,
teardown, is mostly removing the run's session folder with the package and the unpacked files), the pipeline's two stages and, apart, what removing its files takes, both totals, the
ratio and peak resident memory.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

from benchlib import make_product_tree, run_timed, touch_scratch

HERE = os.path.dirname(os.path.abspath(__file__))


def build_package(work, size_mib, tzpack, setup, install_path):
    package = os.path.join(work, "install-bench-%d.zip" % size_mib)
    if os.path.exists(package):
        return package
    tree = os.path.join(work, "pkgtree")
    make_product_tree(tree, setup, install_path)
    rng = random.Random(20261212)
    words = [b"morlix", b"installer", b"package", b"entry", b"stream", b"deflate", b"zip", b"folder"]
    budget = size_mib << 20
    written = 0
    large = max(4, size_mib // 128)
    for i in range(large):
        path = os.path.join(tree, "payload", "large", "part%02d.%s" % (i, "txt" if i % 2 == 0 else "bin"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            left = budget // (2 * large)
            while left > 0:
                n = min(left, 1 << 20)
                f.write(b" ".join(rng.choice(words) for _ in range(n // 6 + 1))[:n] if i % 2 == 0 else rng.randbytes(n))
                left -= n
        written += budget // (2 * large)
    index = 0
    while written < budget:
        size = int(rng.paretovariate(1.2) * 8000) % (2 << 20)
        path = os.path.join(tree, "payload", "small", "d%03d" % (index % 200), "f%05d" % index)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size) if index % 3 == 0 else (b" ".join(rng.choice(words) for _ in range(size // 6 + 1)))[:size])
        written += size
        index += 1
    subprocess.run([tzpack, tree, package + ".part"], check=True, stdout=subprocess.DEVNULL)
    os.rename(package + ".part", package)
    shutil.rmtree(tree)
    return package


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--tzpack", required=True)
    ap.add_argument("--setup", required=True)
    ap.add_argument("--work", default="/var/tmp/tz-install-bench")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--size-mib", type=int, default=1024)
    args = ap.parse_args()
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    install_path = os.path.join(work, "installed", "morlix")
    package = build_package(work, args.size_mib, os.path.abspath(args.tzpack), os.path.abspath(args.setup),
                            install_path)
    print("package %s: %.0f MiB" % (package, os.path.getsize(package) / 1048576.0), flush=True)

    servers = subprocess.Popen([sys.executable, os.path.join(HERE, "..", "scripts", "testservers", "testservers.py")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        info = json.loads(servers.stdout.readline())
        docroot = info["docroot"]
        os.symlink(package, os.path.join(docroot, "bench.zip"))
        url = "https://127.0.0.1:%d/bench.zip" % info["https_port"]
        with open(os.path.join(docroot, "handshake.json"), "w") as f:
            json.dump({"result": "success", "morlixdownloadUrl": url, "morlixinstallPath": install_path,
                       "morlixbuildNumber": "1"}, f)
        tmp = os.path.join(work, "tmp")
        env = dict(os.environ, TZ_HANDSHAKE_HOST="127.0.0.1", TZ_HANDSHAKE_PORT=str(info["https_port"]),
                   TZ_EXTRA_CA_BUNDLE=info["ca_file"], TZ_FORCE_CONNECTED="1",
                   TZ_REGISTRY_ROOT=os.path.join(work, "registry"), TZ_CACHE_ROOT=os.path.join(work, "cache"), TMPDIR=tmp)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        out = os.path.join(work, "out")
        # The pipeline notes when bsdtar starts, for its two stages.
        middle_file = os.path.join(work, "pipeline-middle.txt")
        pipeline = ("curl -sS --cacert '%s' -o '%s/pkg.zip' '%s' && date +%%s.%%N > '%s' && "
                    "bsdtar -xf '%s/pkg.zip' -C '%s/tree'" % (info["ca_file"], out, url, middle_file, out, out))
        pipeline_stages = []
        cleanup = []
        totals = {"installer": [], "curl+bsdtar": []}
        memory = {"installer": 0.0, "curl+bsdtar": 0.0}
        stages = []
        for round_index in range(args.rounds):
            order = ["installer", "curl+bsdtar"] if round_index % 2 == 0 else ["curl+bsdtar", "installer"]
            for name in order:
                shutil.rmtree(out, ignore_errors=True)
                shutil.rmtree(tmp, ignore_errors=True)
                shutil.rmtree(os.path.dirname(install_path), ignore_errors=True)
                os.makedirs(os.path.join(out, "tree"))
                os.makedirs(tmp)
                touch_scratch(work)
                if name == "installer":
                    report = os.path.join(work, "time.txt")
                    start = time.monotonic()
                    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, os.path.abspath(args.driver)],
                                          env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                    elapsed = time.monotonic() - start
                    if proc.returncode != 0:
                        raise RuntimeError("installer run failed:\n" + proc.stdout)
                    marks = {l.split()[1]: float(l.split()[2]) for l in proc.stdout.splitlines() if l.startswith("stage ")}
                    stages.append(marks)
                    with open(report) as f:
                        rss = int(f.read().split()[-1]) / 1024.0
                else:
                    start = time.time()
                    elapsed, rss = run_timed(["sh", "-c", pipeline])
                    with open(middle_file) as f:
                        middle = float(f.read())
                    pipeline_stages.append((middle - start, elapsed - (middle - start)))
                    # What the installer's teardown does, for comparison: remove the package and
                    # the unpacked files (not part of the pipeline's time).
                    cleanup.append(run_timed(["rm", "-rf", os.path.join(out, "pkg.zip"), os.path.join(out, "tree")])[0])
                totals[name].append(elapsed)
                memory[name] = max(memory[name], rss)
                print("round %d  %-12s %7.2f s  %7.1f MiB" % (round_index + 1, name, elapsed, rss), flush=True)
        shutil.rmtree(out, ignore_errors=True)
        print("\ninstaller stages (median s): ", end="")
        spans = [("handshake", "handshake_begin", "download_begin"), ("download", "download_begin", "extract_begin"),
                 ("extract", "extract_begin", "setup_begin"), ("setup", "setup_begin", "setup_done"),
                 ("launch", "setup_done", "install_done"), ("teardown", "install_done", "teardown_done")]
        print(", ".join("%s %.2f" % (label, statistics.median(m[b] - m[a] for m in stages)) for label, a, b in spans))
        print("curl+bsdtar stages (median s): curl %.2f, bsdtar %.2f; rm -rf of both afterwards %.2f" % (
            statistics.median(c for c, _ in pipeline_stages), statistics.median(b for _, b in pipeline_stages),
            statistics.median(cleanup)))
        inst = statistics.median(totals["installer"])
        ref = statistics.median(totals["curl+bsdtar"])
        print("total median: installer %.2f s, curl+bsdtar %.2f s, ratio %.2f (goal <= 1.10)" % (inst, ref, inst / ref))
        print("peak memory: installer %.1f MiB (goal <= 64), curl+bsdtar %.1f MiB" % (memory["installer"],
                                                                                     memory["curl+bsdtar"]))
    finally:
        servers.stdin.close()
        servers.wait(10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
