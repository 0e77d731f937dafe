#!/usr/bin/env bash
# Cost of one listing: `tolvex-storage once` and `list` against the fake
# UDisks2 with 40 and 2,000 devices, beside `busctl` and a bare sd-bus call
# doing the same GetManagedObjects; peak RSS of `once` with 40 devices.
# Needs hyperfine and GNU time (see bench/README.md).
#   bench/listing_bench.sh [BIN]      (default: build/bin/tolvex-storage)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(realpath "${1:-$top/build/bin/tolvex-storage}")
py=/usr/bin/python3
runs=${BENCH_RUNS:-50}
for tool in hyperfine /usr/bin/time cc pkg-config; do
  command -v "$tool" >/dev/null || { echo "listing_bench.sh: $tool is missing" >&2; exit 1; }
done
[[ -x "$bin" ]] || { echo "listing_bench.sh: no executable at $bin" >&2; exit 1; }

work=$(mktemp -d /tmp/tolvex-listing-bench.XXXXXX)
keep=${BENCH_OUT:-}  # a directory to keep the hyperfine JSON in
serve_pid=
cleanup() {
  if [[ -n "$serve_pid" ]]; then
    kill "$serve_pid" 2>/dev/null || true
    wait "$serve_pid" 2>/dev/null || true
  fi
  if [[ -n "$keep" ]]; then
    mkdir -p "$keep" && cp "$work"/n*.json "$work"/hyperfine-*.txt "$keep"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/listing_sdbus" "$top/bench/listing_sdbus.c" $(pkg-config --cflags --libs libsystemd)
# No user or system config may change what is measured.
export HOME=$work XDG_CONFIG_HOME=$work/config
gmo="busctl --system call org.freedesktop.UDisks2 /org/freedesktop/UDisks2 org.freedesktop.DBus.ObjectManager GetManagedObjects"

for n in 40 2000; do
  "$py" "$top/bench/listing_fixture.py" "$n" "$work/tree-$n.json"
  mkfifo "$work/ctl-$n"
  "$py" "$top/bench/listing_serve.py" "$work/tree-$n.json" <"$work/ctl-$n" >"$work/addr-$n" &
  serve_pid=$!
  exec {ctl}>"$work/ctl-$n"
  for _ in $(seq 300); do [[ -s "$work/addr-$n" ]] && break; sleep 0.1; done
  export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/addr-$n")
  listed=$("$bin" list | wc -l)
  echo "== $n devices ($listed listed by tolvex-storage list)"
  hyperfine -N --warmup 5 --min-runs "$runs" --export-json "$work/n$n.json" \
    -n "once" "$bin once" -n "list" "$bin list" -n "busctl" "$gmo" \
    -n "sd-bus" "$work/listing_sdbus" -n "version" "$bin --version" >"$work/hyperfine-$n.txt"
  if [[ $n == 40 ]]; then
    /usr/bin/time -v "$bin" once 2>"$work/time.txt" >/dev/null
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  fi
  exec {ctl}>&-
  wait "$serve_pid"
  serve_pid=
done

"$py" - "$work" "$rss" <<'PY'
import json, sys
work, rss = sys.argv[1], int(sys.argv[2])
res = {n: {r["command"]: r for r in json.load(open("%s/n%d.json" % (work, n)))["results"]}
       for n in (40, 2000)}
print("wall time (includes the fake service's reply, written in Python):")
print("%-8s %18s %18s %8s" % ("command", "40 devices", "2,000 devices", "growth"))
for name in ("once", "list", "busctl", "sd-bus"):
    a, b = res[40][name], res[2000][name]
    print("%-8s %10.2f ± %4.2f ms %10.2f ± %4.2f ms %7.1fx" % (
        name, a["mean"] * 1e3, a["stddev"] * 1e3, b["mean"] * 1e3, b["stddev"] * 1e3,
        b["mean"] / a["mean"]))
print("CPU time of the client itself (user + system):")
cpu = lambda r: (r["user"] + r["system"]) * 1e3
for name in ("once", "list", "busctl", "sd-bus"):
    a, b = cpu(res[40][name]), cpu(res[2000][name])
    print("%-8s %15.2f ms %15.2f ms %7.1fx" % (name, a, b, b / a))
print("start-up alone (tolvex-storage --version): %.2f ms wall, %.2f ms CPU" % (
    res[40]["version"]["mean"] * 1e3, cpu(res[40]["version"])))
for n in (40, 2000):
    print("once over bare sd-bus, %d devices: wall +%.2f ms, CPU +%.2f ms" % (
        n, (res[n]["once"]["mean"] - res[n]["sd-bus"]["mean"]) * 1e3,
        cpu(res[n]["once"]) - cpu(res[n]["sd-bus"])))
print("peak RSS of once, 40 devices: %d KiB" % rss)
PY
