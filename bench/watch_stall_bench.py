#!/usr/bin/python3
"""`watch` under a flood and at its end, against the fake UDisks2 (not part of the tests).

  bench/watch_stall_bench.py [--bin build/bin/tolvex-storage] [--signals 500000]
                             [--refresh 40] [--size 0] [--rate 20000] [--runs 5]

1. Flood: a change whose GetManagedObjects the fake answers --refresh seconds
   late; meanwhile a connection that owns nothing sends --signals unicast
   signals (body: a string of --size bytes, at most --rate a second) to the
   watch's unique name.
   Prints VmRSS before, right after the flood has been read (a Peer.Ping to
   the watch answers only after everything before it), and once the
   snapshot came and its line was written, plus VmHWM and the send rate.
2. Time from SIGTERM to exit, --runs times each: (a) the first line blocked
   on a full pipe nobody reads; (b) a snapshot call that is never answered;
   (c) one answered 400 ms after the call (its line is written first).
Run as root or as any user who may start dbus-daemon.
"""
import argparse
import fcntl
import os
import select
import signal
import statistics
import sys
import time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(top, "tests", "lib"))
import trees  # noqa: E402
from bench import Bench, end_process, proc_status, typed, wait_until, wchan  # noqa: E402
from trees import BLOCK, block_path  # noqa: E402

PATH = block_path("sdb")
F_GETPIPE_SZ = 1032


def doc():
    return trees.doc(*(trees.stick(name, name.upper(), ejectable=False)
                       for name in ("sdb", "sdc")))


def snapshot_calls(bench):
    return len(bench.udisks.calls("GetManagedObjects"))


def delayed_refresh(bench, delay_ms, label):
    before = snapshot_calls(bench)
    bench.udisks.delay("GetManagedObjects", delay_ms, times=1)
    bench.udisks.set_property(PATH, BLOCK, "IdLabel", typed("s", label))
    wait_until(lambda: snapshot_calls(bench) > before, what="the snapshot call")


def flood(bench, count, refresh, size, rate):
    proc = bench.start("watch")
    if Bench.read_line(proc, timeout=10) is None:
        raise SystemExit("watch wrote no first line")
    time.sleep(0.3)
    me = bench.bus.unique_name_of_pid(proc.pid)[0]
    idle = proc_status(proc.pid, "VmRSS")
    delayed_refresh(bench, int(refresh * 1000), "FLOOD")
    started = time.monotonic()
    bench.junk_signals(me, count, size=size, rate=rate)
    sent = time.monotonic() - started
    bench.bus.conn.call_blocking(me, "/", "org.freedesktop.DBus.Peer", "Ping", "", (),
                                 timeout=refresh)
    read = time.monotonic() - started
    after_flood = proc_status(proc.pid, "VmRSS")
    if read > refresh:
        print("warning: the flood outlasted the refresh (%.1f s)" % read)
    line = Bench.read_line(proc, timeout=refresh + 10)
    after_line = proc_status(proc.pid, "VmRSS")
    hwm = proc_status(proc.pid, "VmHWM")
    end_process(proc)
    print("flood: %d signals of %d body bytes sent in %.1f s (%.0f/s), read by %.1f s,"
          " during a %g s refresh" % (count, size, sent, count / sent, read, refresh))
    print("  VmRSS idle %d KiB, after the flood %d KiB (%+d), after the line %d KiB (%+d);"
          " VmHWM %d KiB (%+d)" % (idle, after_flood, after_flood - idle, after_line,
                                    after_line - idle, hwm, hwm - idle))
    print("  the refresh's line: %s" % ("written" if line else "MISSING"))


def stop_time(proc):
    # Popen.wait polls with sleeps; a pidfd turns readable the moment it ends.
    pidfd = os.pidfd_open(proc.pid)
    try:
        sent = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        if not select.select([pidfd], [], [], 10)[0]:
            raise SystemExit("still running 10 s after SIGTERM")
        took = time.monotonic() - sent
    finally:
        os.close(pidfd)
    return took, proc.wait(timeout=10)


def stalled_reader(bench):
    r, w = os.pipe()
    size = fcntl.fcntl(w, F_GETPIPE_SZ)
    os.write(w, b"#" * size)
    proc = bench.start("watch", stdout=w)
    os.close(w)
    try:
        wait_until(lambda: "pipe_write" in wchan(proc.pid), timeout=10, what="a blocked write")
        return stop_time(proc)
    finally:
        end_process(proc)
        os.close(r)


def pending_snapshot(bench, delay_ms):
    proc = bench.start("watch")
    try:
        if Bench.read_line(proc, timeout=10) is None:
            raise SystemExit("watch wrote no first line")
        delayed_refresh(bench, delay_ms, "LATE")
        took, status = stop_time(proc)
        lines = len(proc.stdout.read().splitlines())
        return took, status, lines
    finally:
        end_process(proc)
        bench.udisks.clear_replies()


def summary(name, samples):
    ms = [s * 1000 for s in samples]
    print("%-44s median %7.1f ms  min %7.1f  max %7.1f  (%d runs)"
          % (name, statistics.median(ms), min(ms), max(ms), len(ms)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(top, "build", "bin", "tolvex-storage"))
    ap.add_argument("--signals", type=int, default=500000)
    ap.add_argument("--refresh", type=float, default=40)
    ap.add_argument("--size", type=int, default=0)
    ap.add_argument("--rate", type=int, default=20000, help="signals a second; 0: no limit")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    os.environ["TOLVEX_BIN"] = os.path.abspath(args.bin)

    with Bench(doc=doc()) as bench:
        if args.signals:
            flood(bench, args.signals, args.refresh, args.size, args.rate)
        cases = {"SIGTERM, first line blocked on a full pipe": [],
                 "SIGTERM, snapshot never answered": [],
                 "SIGTERM, snapshot answered after 400 ms": []}
        names = list(cases)
        for _ in range(args.runs):
            took, status = stalled_reader(bench)
            cases[names[0]].append(took)
            assert status == 0, status
            took, status, lines = pending_snapshot(bench, 600000)
            cases[names[1]].append(took)
            assert status == 0 and lines == 0, (status, lines)
            took, status, lines = pending_snapshot(bench, 400)
            cases[names[2]].append(took)
            assert status == 0 and lines == 1, (status, lines)
        for name, samples in cases.items():
            if samples:
                summary(name, samples)


if __name__ == "__main__":
    main()
