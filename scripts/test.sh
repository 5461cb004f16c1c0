#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [build-dir] [extra cmake options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/install-deps.sh"
werror=OFF
if [[ "${CI:-}" == "true" ]]; then werror=ON; fi
# Line tables only: a failing test's backtrace keeps its files and lines, in a fraction of the disk.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORINE_WERROR=$werror \
  -DVELMORINE_LINE_TABLES_ONLY=ON "$@"
cmake --build "$build"
cd "$build"
status=0
ctest --output-on-failure --timeout 600 -j"$(nproc)" --no-tests=error 2>&1 | tee "$build/ctest.log" || status=$?
if ((status != 0)); then bash "$root/scripts/failed-output.sh" "$build/ctest.log"; fi
exit "$status"
