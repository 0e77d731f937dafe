#!/usr/bin/env bash
# Runs tolvex-storage against the real UDisks2 when the system bus has it,
# else against a private bus with a sample tree (tests/lib's fake service).
#   scripts/run-demo.sh BIN [args...]    (no args: "once", then "list")
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if (($# < 1)); then
  echo "usage: scripts/run-demo.sh BIN [args...]" >&2
  exit 2
fi
bin=$1; shift
if [[ ! -x "$bin" ]]; then
  echo "run-demo.sh: no executable at $bin" >&2
  exit 1
fi
py=/usr/bin/python3

# 0: the system bus has (or can start) org.freedesktop.UDisks2.
has_udisks() {
  "$py" - <<'PY' 2>/dev/null
import sys, dbus
try:
    bus = dbus.SystemBus()
    names = list(bus.list_names()) + list(bus.list_activatable_names())
except dbus.DBusException:
    sys.exit(1)
sys.exit(0 if "org.freedesktop.UDisks2" in names else 1)
PY
}

if has_udisks; then
  if (($# > 0)); then
    exec "$bin" "$@"
  fi
  "$bin" once
  exec "$bin" list
fi

echo "run-demo.sh: no UDisks2 on the system bus; falling back to a private bus with a" \
     "sample tree (a mounted stick, an unmounted one, a locked LUKS volume)" >&2
exec "$py" - "$bin" "$@" <<PY
import subprocess, sys
sys.path.insert(0, "$top/tests/lib")
from bench import Bench
bin, args = sys.argv[1], sys.argv[2:]
status = 0
with Bench(fixture="$top/tests/fixtures/udisks/sample.json") as bench:
    for argv in ([args] if args else [["once"], ["list"]]):
        p = subprocess.Popen([bin] + argv, env=bench.env)
        try:
            status = p.wait()
        except KeyboardInterrupt:
            p.terminate()
            status = p.wait()
sys.exit(status)
PY
