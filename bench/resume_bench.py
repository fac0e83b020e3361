#!/usr/bin/env python3
"""A resumed tzfetch download against a fresh one, from nginx on loopback.

Starts the test servers (scripts/testservers/testservers.py) and puts a file of --size-mib MiB in
their document root. Each round, interleaved: a fresh download (--no-resume), timed; then a
download killed (SIGKILL) once its state record says --kill-at of the file is complete, and the
resumed download that follows, timed. Before every timed command it writes and deletes
--touch-mib MiB of scratch data (see benchlib). Every result is checked against the source's
SHA-256.

Prints each round, then the median times and the ratio resumed / fresh (the goal: at most 0.55
for a kill at 50 %), and the median share of the file the killed run had recorded. With --other
TZFETCH (another build, e.g. an older one) each round runs both builds, one after the other, and
the medians are given for each.

  python3 bench/resume_bench.py --tzfetch build/bench/tools/tzfetch [--size-mib 1024]
      [--rounds 3] [--kill-at 0.5] [--scheme http|https] [--touch-mib 1536] [--other TZFETCH]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from benchlib import sha256, touch_scratch, write_random_file

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def recorded_share(record):
    """The share of the file the state record says is complete (0 when it cannot be read)."""
    try:
        with open(record, "rb") as f:
            data = f.read()
        if data[:8] != b"TZDLSTAT":
            return 0.0
        total, part, block = struct.unpack_from("<QQI", data, 12)
        at = 32
        for _ in range(3):  # URL, ETag, Last-Modified
            (length,) = struct.unpack_from("<I", data, at)
            at += 4 + length
        (count,) = struct.unpack_from("<Q", data, at)
        bits = data[at + 8:at + 8 + (count + 7) // 8]
        per_part = -(-min(part, total) // block)
        done = 0
        for i in range(count):
            if bits[i // 8] >> (i % 8) & 1:
                p, k = divmod(i, per_part)
                part_bytes = min(part, total - p * part)
                done += min(block, part_bytes - k * block)
        return done / total if total else 0.0
    except (OSError, struct.error, IndexError, ZeroDivisionError):
        return 0.0


def run(cmd):
    start = time.monotonic()
    proc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.monotonic() - start, proc.returncode, proc.stderr.decode(errors="replace")


def kill_at(cmd, record, share):
    """Starts cmd and kills it once the record shows share of the file; returns the share seen."""
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = 0.0
    while proc.poll() is None:
        seen = recorded_share(record)
        if seen >= share:
            proc.send_signal(signal.SIGKILL)
            break
        time.sleep(0.002)
    proc.wait()
    return recorded_share(record)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tzfetch", required=True)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--kill-at", type=float, default=0.5)
    ap.add_argument("--scheme", choices=("http", "https"), default="http")
    ap.add_argument("--touch-mib", type=int, default=1536)
    ap.add_argument("--other")
    args = ap.parse_args()
    builds = [args.tzfetch] + ([args.other] if args.other else [])

    launcher = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "scripts", "testservers", "testservers.py")],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    info = json.loads(launcher.stdout.readline())
    work = tempfile.mkdtemp(prefix="tz-resumebench-")
    try:
        source = os.path.join(info["docroot"], "bench.bin")
        digest = write_random_file(source, args.size_mib)
        port = info["https_port"] if args.scheme == "https" else info["http_port"]
        url = "%s://127.0.0.1:%d/bench.bin" % (args.scheme, port)
        out = os.path.join(work, "out.bin")
        fresh = {b: [] for b in builds}
        resumed = {b: [] for b in builds}
        shares = {b: [] for b in builds}
        for rnd in range(args.rounds):
            for build in builds:
                base = [build, "--cacert", info["ca_file"]]
                tag = "" if len(builds) == 1 else " [%s]" % build
                for name in os.listdir(work):
                    os.remove(os.path.join(work, name))
                touch_scratch(work, args.touch_mib)
                wall, status, err = run(base + ["--no-resume", url, out])
                ok = status == 0 and sha256(out) == digest
                print("round %d fresh    %7.2f s  %s%s"
                      % (rnd + 1, wall, "ok" if ok else "FAILED " + err.strip(), tag))
                if ok:
                    fresh[build].append(wall)
                os.remove(out)
                share = kill_at(base + [url, out], out + ".tzdl-state", args.kill_at)
                touch_scratch(work, args.touch_mib)
                wall, status, err = run(base + [url, out])
                ok = status == 0 and sha256(out) == digest and "resuming" in err
                print("round %d resumed  %7.2f s  after a kill at %.0f %%  %s%s"
                      % (rnd + 1, wall, share * 100, "ok" if ok else "FAILED " + err.strip(), tag))
                if ok:
                    resumed[build].append(wall)
                    shares[build].append(share)
        for build in builds:
            if not fresh[build] or not resumed[build]:
                continue
            f, r = statistics.median(fresh[build]), statistics.median(resumed[build])
            print("\nmedians over %d rounds, %d MiB over %s on loopback%s:"
                  % (args.rounds, args.size_mib, args.scheme, "" if len(builds) == 1 else " (%s)" % build))
            print("  fresh    %7.2f s" % f)
            print("  resumed  %7.2f s  (killed at %.0f %% recorded)" % (r, statistics.median(shares[build]) * 100))
            print("  resumed / fresh  %.2f" % (r / f))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        launcher.stdin.close()
        launcher.wait(30)
    return 0


if __name__ == "__main__":
    sys.exit(main())
