#!/usr/bin/env bash
# Start-up cost: `tolvex-storage --version` beside a C hello-world that links
# only libsystemd and the same hello linking GTK 3 as well, all built with the
# program's own compiler flags. The program must not link GTK (its popup is a
# module loaded at run time) and should start within 2x of the libsystemd hello.
# /bin/true is measured too, as this machine's floor for one exec.
# Needs hyperfine, cc, pkg-config, libsystemd-dev, libgtk-3-dev (bench/README.md).
#   bench/startup_bench.sh [BIN]      (default: build/bin/tolvex-storage)
# Exit status: 0 when both checks hold, 1 otherwise.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=$(realpath "${1:-$top/build/bin/tolvex-storage}")
runs=${BENCH_RUNS:-300}
for tool in hyperfine cc pkg-config ldd; do
  command -v "$tool" >/dev/null || { echo "startup_bench.sh: $tool is missing" >&2; exit 1; }
done
[[ -x "$bin" ]] || { echo "startup_bench.sh: no executable at $bin" >&2; exit 1; }

# The flags the program was built with: its build type's, from its build dir.
build=$(dirname "$(dirname "$bin")")
flags="-O2 -g -DNDEBUG"
if [[ -f "$build/CMakeCache.txt" ]]; then
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [[ -n "$type" ]]; then
    flags=$(sed -n "s/^CMAKE_CXX_FLAGS_${type^^}:[A-Z]*=//p" "$build/CMakeCache.txt")
  fi
fi

work=$(mktemp -d /tmp/tolvex-startup-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# --no-as-needed: every library pkg-config names is loaded, as in a real GTK program.
ldflags="-Wl,--no-as-needed"
# shellcheck disable=SC2086  # the flag lists are word lists
cc $flags -o "$work/hello_sdbus" "$top/bench/hello_sdbus.c" $ldflags \
  $(pkg-config --cflags --libs libsystemd)
# shellcheck disable=SC2086
cc $flags -DHELLO_GTK -o "$work/hello_gtk" "$top/bench/hello_sdbus.c" $ldflags \
  $(pkg-config --cflags --libs libsystemd gtk+-3.0)

status=0
echo "== flags: ${flags:-none}; load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
for exe in "$bin" "$work/hello_sdbus" "$work/hello_gtk"; do
  printf '%-22s %3d shared libraries\n' "$(basename "$exe")" "$(ldd "$exe" | grep -c '=>')"
done
if ldd "$bin" | grep -q 'libgtk'; then
  echo "FAIL: $(basename "$bin") links GTK:"
  ldd "$bin" | grep 'libgtk'
  status=1
else
  echo "ok: ldd $(basename "$bin") shows no libgtk"
fi

# No user or system config may change what is measured (--version reads none,
# but the environment stays the same for all three).
export HOME=$work XDG_CONFIG_HOME=$work/config
hyperfine -N --warmup 30 --min-runs "$runs" --export-json "$work/startup.json" \
  -n "tolvex-storage --version" "$bin --version" \
  -n "hello libsystemd" "$work/hello_sdbus" \
  -n "hello libsystemd+gtk" "$work/hello_gtk" \
  -n "/bin/true (exec floor)" "/bin/true" >"$work/hyperfine.txt"

/usr/bin/python3 - "$work/startup.json" <<'PY' || status=1
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for name, r in res.items():
    print("%-26s %6.2f ms ± %5.2f ms  median %.2f ms, min %.2f ms  (user %.2f ms, "
          "system %.2f ms, %d runs)" % (
              name, r["mean"] * 1e3, r["stddev"] * 1e3, r["median"] * 1e3, r["min"] * 1e3,
              r["user"] * 1e3, r["system"] * 1e3, len(r["times"])))
ours = res["tolvex-storage --version"]["mean"]
base = res["hello libsystemd"]["mean"]
gtk = res["hello libsystemd+gtk"]["mean"]
ratio = ours / base
print("tolvex-storage / libsystemd hello: %.2fx (goal: at most 2x); GTK hello: %.2fx"
      % (ratio, gtk / base))
sys.exit(0 if ratio <= 2.0 else 1)
PY
exit $status
