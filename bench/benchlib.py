"""Helpers shared by the benchmarks: preparing memory before a timed command and timing it, and the
tree of a package the installer can install."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import time

# These machines hand freed memory back to their host; a command that then writes much pays
# for getting it back. Writing and deleting this much right before a timed command avoids that.
SCRATCH_MIB = 1536


def touch_scratch(folder, mib=SCRATCH_MIB):
    """Writes and deletes mib MiB of data in folder."""
    path = os.path.join(folder, "scratch.bin")
    block = b"\xa5" * (1 << 20)
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(block)
    os.remove(path)


def run_timed(command, cwd=None):
    """Runs the command; returns its wall time in seconds and its peak resident memory in MiB.

    The peak comes from GNU time, whose own footprint is small (a child forked from Python
    would count Python's pages too). Raises RuntimeError when the command fails."""
    fd, report = tempfile.mkstemp(prefix="bench-time-")
    os.close(fd)
    try:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=cwd,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.monotonic() - start
        if proc.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" %
                               (command[0], proc.returncode, proc.stderr.decode(errors="replace")))
        with open(report) as f:
            peak_kib = int(f.read().split()[-1])
        return elapsed, peak_kib / 1024.0
    finally:
        os.remove(report)


def make_product_tree(tree, setup, install_path):
    """Makes TREE afresh as a package for the installer: Set-up.exe, its deployment file naming
    INSTALL_PATH, and a product program that exits at once. Callers add the payload."""
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "deploy"))
    os.makedirs(os.path.join(tree, "product"))
    shutil.copy(setup, os.path.join(tree, "Set-up.exe"))
    with open(os.path.join(tree, "deploy", "en_US_deployment.xml"), "w") as f:
        f.write("<deployment>\n  <installPath>%s</installPath>\n</deployment>\n" % install_path)
    with open(os.path.join(tree, "product", "morlix"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                return h.hexdigest()
            h.update(block)


def write_random_file(path, mib):
    """Writes mib MiB of random bytes to path and returns their SHA-256."""
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(1 << 20))
    return sha256(path)
