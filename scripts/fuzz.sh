#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ into build-fuzz/ and runs each of them,
# side by side, for SECONDS (default 60). Exits non-zero when a target fails
# to build or finds a crash; the crashing inputs stay in build-fuzz/<name>/,
# beside the grown corpus.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/bin"

# clang 14 cannot read libstdc++ 12's <expected> unless told that it
# supports concepts of that level.
cxxflags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -Wall -Wextra -O1 -g
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)

targets=()
build() {  # name, then sources and flags beside fuzz/<name>.cpp
  local name=$1; shift
  echo "fuzz.sh: building $name" >&2
  clang++ "${cxxflags[@]}" "fuzz/$name.cpp" "$@" -o "$out/bin/$name"
  targets+=("$name")
}

# One block per target.
build config_fuzz src/config/comments.cpp src/config/config.cpp src/config/json_reader.cpp \
  src/config/paths.cpp src/util/utf8.cpp src/util/message.cpp
# The snapshot reply on through the device list and the bar line.
build snapshot_fuzz src/udisks/snapshot_decoder.cpp src/udisks/bus_handles.cpp src/util/utf8.cpp \
  src/util/text.cpp src/util/fd.cpp src/util/message.cpp src/device/device.cpp src/device/order.cpp \
  src/device/fs_usage.cpp src/process/process.cpp src/process/child.cpp \
  src/renderer/renderer.cpp src/renderer/tooltip.cpp src/renderer/text.cpp -lsystemd -licuuc
build watch_fuzz src/monitor/bus_messages.cpp src/udisks/snapshot_decoder.cpp \
  src/udisks/bus_handles.cpp src/util/utf8.cpp src/util/text.cpp src/util/fd.cpp \
  src/util/message.cpp src/process/process.cpp src/process/child.cpp -lsystemd

# A small quarantine keeps three targets with big trees in a modest RSS.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16}
pids=()
for name in "${targets[@]}"; do
  mkdir -p "$out/$name/corpus"
  seeds=()
  [[ -d fuzz/corpus/$name ]] && seeds=("fuzz/corpus/$name")
  dict=()
  [[ -f fuzz/$name.dict ]] && dict=("-dict=fuzz/$name.dict")
  ( cd "$out/$name" && exec "../bin/$name" -max_total_time="$seconds" -print_final_stats=1 \
      -max_len=16384 -timeout=10 "${dict[@]/#-dict=/-dict=$top/}" corpus \
      "${seeds[@]/#/$top/}" ) >"$out/$name.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -n1)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$out/$name.log" | tail -n1)
    echo "fuzz.sh: $name: ${runs:-?} executions in ${seconds}s, ${cov:-no coverage line}, no crash" >&2
  else
    echo "fuzz.sh: $name FAILED; see $out/$name.log" >&2
    tail -n 30 "$out/$name.log" >&2
    status=1
  fi
done
exit $status
