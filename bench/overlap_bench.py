#!/usr/bin/env python3
"""Download and unpack: tzfetch --unzip against curl | bsdtar -xf - and curl then bsdtar -xf.

Usage: overlap_bench.py --tzfetch PATH [--work DIR] [--rounds N] [--size-mib M] [--scheme http|https]

Builds (once, kept in the work folder) the mixed archive of unzip_bench.py (about M MiB, default
1024, deflated by Info-ZIP zip), starts the test servers (nginx on loopback) and serves it. Then,
interleaved for N rounds (default 1), rotating the order:
  tzfetch --unzip       downloads in ranges and unpacks each entry as soon as its bytes are there;
  curl | bsdtar -xf -   one stream, unpacked as it arrives (the streaming peer);
  curl, then bsdtar -xf the download, then the unpacking.
Every command starts with an empty destination and no download; before each the scratch data of
benchlib are written and deleted. Prints each run, then per tool the median wall time, peak
memory (GNU time) and the ratio of tzfetch --unzip's median to it, and checks that the three
trees are identical.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

from benchlib import run_timed, touch_scratch
from unzip_bench import build_archive, tree_digest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tzfetch", required=True)
    parser.add_argument("--work", default="/var/tmp/tz-unzip-bench")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--scheme", choices=("http", "https"), default="http")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    tzfetch = os.path.abspath(args.tzfetch)
    os.makedirs(args.work, exist_ok=True)
    archive = build_archive(args.work, args.size_mib)
    launcher = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "scripts", "testservers", "testservers.py")],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        info = json.loads(launcher.stdout.readline())
        served = os.path.join(info["docroot"], "overlap-bench.zip")
        try:
            os.link(archive, served)
        except OSError:
            shutil.copyfile(archive, served)
        port = info["https_port"] if args.scheme == "https" else info["http_port"]
        url = "%s://127.0.0.1:%d/overlap-bench.zip" % (args.scheme, port)
        ca = info["ca_file"]
        dest = os.path.join(args.work, "dest")
        download = os.path.join(args.work, "download.zip")
        tools = {
            "tzfetch --unzip": [tzfetch, "--cacert", ca, "--unzip", dest, url, download],
            "curl | bsdtar -xf -": ["sh", "-c", 'curl -sS --cacert "$1" "$2" | bsdtar -xf - -C "$3"', "sh", ca,
                                    url, dest],
            "curl, then bsdtar -xf": ["sh", "-c", 'curl -sS --cacert "$1" -o "$4" "$2" && bsdtar -xf "$4" -C "$3"',
                                      "sh", ca, url, dest, download],
        }
        names = list(tools)
        times = {name: [] for name in names}
        memory = {name: 0.0 for name in names}
        digests = {}
        print("archive %s: %.0f MiB, over %s from nginx on loopback" %
              (archive, os.path.getsize(archive) / 1048576.0, args.scheme))
        for round_index in range(args.rounds):
            order = names[round_index % len(names):] + names[:round_index % len(names)]
            for name in order:
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                for leftover in (download, download + ".tzdl", download + ".tzdl-state"):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                touch_scratch(args.work)
                elapsed, rss = run_timed(tools[name])
                times[name].append(elapsed)
                memory[name] = max(memory[name], rss)
                if round_index == 0:
                    digests[name] = tree_digest(dest)
                print("round %d  %-22s %6.2f s  %6.1f MiB" % (round_index + 1, name, elapsed, rss), flush=True)
        shutil.rmtree(dest, ignore_errors=True)
        if os.path.exists(download):
            os.remove(download)
        base = statistics.median(times["tzfetch --unzip"])
        print("\n%-22s %9s %9s %12s" % ("tool", "median s", "ratio", "peak MiB"))
        for name in names:
            median = statistics.median(times[name])
            print("%-22s %9.2f %9.2f %12.1f" % (name, median, base / median, memory[name]))
        print("(ratio = tzfetch --unzip's median / the tool's median; below 1.0: tzfetch --unzip is faster)")
        same = len(set(digests.values())) == 1
        print("trees identical: %s" % ("yes" if same else "NO " + repr(digests)))
        return 0 if same else 1
    finally:
        launcher.stdin.close()
        launcher.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
