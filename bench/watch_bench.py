#!/usr/bin/python3
"""Costs of `watch` against the fake UDisks2 on a private bus (not part of the tests).

  bench/watch_bench.py [--bin build/bin/tolvex-storage] [--idle 30] [--bursts 2000]

1. Idle: syscalls made by a running `watch` over --idle seconds with nothing
   changing (strace -f); only the blocking wait that was already running
   should show.
2. RSS after start, after 100 bursts and after --bursts bursts, each burst one
   property change followed by its line, against a 40-device tree.
3. Latency from the last change signal to the new line, minus the 150 ms
   debounce.
4. Open fds and zombie children after start and after 1,000 refreshes.
Run as root (strace, the bench's private bus).
"""
import argparse
import collections
import os
import re
import signal
import statistics
import subprocess
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "lib"))
import trees  # noqa: E402
from bench import Bench, end_process, typed  # noqa: E402
from procs import children_of, proc_status, process_state  # noqa: E402
from trees import BLOCK, block_path, drive_path  # noqa: E402


def device_tree(count):
    """COUNT removable sticks, each with one partition; also the path of the first."""
    objects = {}
    for i in range(count):
        name = "sd%s" % chr(ord("b") + i % 24) + str(i)
        drive = drive_path("D%d" % i)
        objects[drive] = trees.drive("Stick %d" % i, removable=True, ejectable=True,
                                     media_removable=True)
        objects[block_path(name)] = trees.block("/dev/" + name, drive, "DEV%d" % i,
                                                size=1000000 * (i + 1))
        objects[block_path(name)][trees.PARTITION] = {"Type": typed("s", "0x83")}
    return trees.doc(objects), block_path("sdb0")


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def zombies(pid):
    return sum(1 for child in children_of(pid) if process_state(child) == "Z")


def idle_syscalls(bench, binary, seconds):
    trace = os.path.join(bench.dir, "idle.strace")
    proc = subprocess.Popen(["strace", "-f", "-ttt", "-o", trace, binary, "watch"],
                            stdout=subprocess.PIPE, env=bench.env)
    try:
        if Bench.read_line(proc, timeout=10) is None:
            raise SystemExit("watch wrote no first line")
        time.sleep(1.0)
        start = time.time()
        time.sleep(seconds)
        end = time.time()
    finally:
        # strace itself keeps running until its child ends.
        for child in children_of(proc.pid):
            os.kill(child, signal.SIGTERM)
        proc.wait(timeout=10)
    counts = collections.Counter()
    whole_run = 0
    pattern = re.compile(r"^\d+\s+(\d+\.\d+)\s+(?:<\.\.\. )?([a-z_0-9]+)")
    with open(trace) as f:
        for line in f:
            m = pattern.match(line)
            whole_run += bool(m)
            if m and start <= float(m.group(1)) <= end:
                counts[m.group(2)] += 1
    return counts, whole_run


def bursts(bench, binary, count):
    doc, path = device_tree(40)
    bench.udisks.load(doc=doc)
    proc = bench.start("watch", env=bench.env)
    if Bench.read_line(proc, timeout=10) is None:
        raise SystemExit("watch wrote no first line")
    time.sleep(0.3)
    samples = {"start": (proc_status(proc.pid, "VmRSS"), fds(proc.pid), zombies(proc.pid))}
    latencies = []
    for i in range(1, count + 1):
        bench.udisks.set_property(path, BLOCK, "IdLabel", typed("s", "L%d" % i))
        sent = time.monotonic()
        if Bench.read_line(proc, timeout=10) is None:
            raise SystemExit("no line after burst %d" % i)
        latencies.append(time.monotonic() - sent - 0.150)
        if i in (100, 1000, count):
            samples[i] = (proc_status(proc.pid, "VmRSS"), fds(proc.pid), zombies(proc.pid))
    end_process(proc)
    return samples, latencies


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(top, "build", "bin", "tolvex-storage"))
    ap.add_argument("--idle", type=float, default=30)
    ap.add_argument("--bursts", type=int, default=2000)
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    os.environ["TOLVEX_BIN"] = args.bin

    with Bench(fixture="sample.json") as bench:
        counts, whole_run = idle_syscalls(bench, args.bin, args.idle)
        print("idle %gs: %d syscalls %s (%d in the whole traced run)"
              % (args.idle, sum(counts.values()), dict(counts) or "", whole_run))

    with Bench(fixture="empty.json") as bench:
        samples, lat = bursts(bench, args.bin, args.bursts)
        for key, (rss, nfd, zomb) in samples.items():
            print("after %-5s RSS %6d KiB  fds %3d  zombies %d" % (key, rss, nfd, zomb))
        if 100 in samples:
            print("RSS growth after the first 100 bursts: %+d KiB"
                  % (samples[args.bursts][0] - samples[100][0]))
        lat_ms = sorted(x * 1000 for x in lat)
        print("latency beyond the 150 ms debounce: median %.1f ms, p95 %.1f ms, max %.1f ms"
              % (statistics.median(lat_ms), lat_ms[int(len(lat_ms) * 0.95) - 1], lat_ms[-1]))


if __name__ == "__main__":
    main()
