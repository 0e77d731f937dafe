#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   scripts/dev.sh run [args...]   install, build, run tolvex-storage (default: once)
#   scripts/dev.sh test            install, build, run every test suite (+ ASan/UBSan unit
#                                  tests and popup desktop tests)
#   scripts/dev.sh build           install and build only
#   scripts/dev.sh fuzz [seconds]  build and run the fuzz targets
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

install_packages() {
  local wanted=() missing=() p
  while read -r p; do
    [[ -z "$p" || "$p" == \#* ]] && continue
    wanted+=("$p")
  done < <(cat "$@")
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "dev.sh: installing ${missing[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then
    echo "dev.sh: missing packages and not root; install them first: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq </dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null >/dev/null
}

configure_build() {  # dir, extra cmake args...
  local dir=$1; shift
  mkdir -p "$dir"
  # Quiet unless something fails: the test summary is what should be read.
  if ! { cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
         cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "dev.sh: build in $dir failed" >&2
    exit 1
  fi
  grep -E 'warning:' "$dir/build.log" >&2 || true
}

cmd=${1:-run}; shift || true
case "$cmd" in
  build)
    install_packages scripts/deps/build.txt
    configure_build build
    ;;
  run)
    install_packages scripts/deps/build.txt scripts/deps/test.txt
    configure_build build
    exec scripts/run-demo.sh build/bin/tolvex-storage "$@"
    ;;
  test)
    install_packages scripts/deps/*.txt
    configure_build build
    status=0
    (cd build && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
    configure_build build-asan -DTOLVEX_SANITIZE=ON -DTOLVEX_UNIT_ONLY=OFF
    (cd build-asan && ctest --output-on-failure -j "$jobs" -L unit --timeout 300) || status=1
    # The popup (program and GTK module) under the sanitizers on both displays.
    # GTK is not instrumented: G_SLICE sends its allocations through malloc and
    # freed memory is overwritten, so a read of a freed widget inside GTK
    # crashes instead of passing unseen. No leak check: GTK keeps its caches.
    (cd build-asan && G_SLICE=always-malloc UBSAN_OPTIONS=print_stacktrace=1 \
       ASAN_OPTIONS=detect_leaks=0:max_free_fill_size=65536:free_fill_byte=165 \
       ctest --output-on-failure -j "$jobs" -R '^desktop\.popup' --timeout 300) || status=1
    exit $status
    ;;
  fuzz)
    install_packages scripts/deps/build.txt
    exec scripts/fuzz.sh "${1:-60}"
    ;;
  *)
    echo "usage: scripts/dev.sh run|test|build|fuzz" >&2
    exit 2
    ;;
esac
