#!/usr/bin/env bash
# Builds the store, network, transfer and runtime tests (and the node program their namespace
# tests run) under ThreadSanitizer and runs them. Only these are built: the queues, sessions and
# engines that share state across threads live there, and the rest would only lengthen CI.
# Usage: scripts/tsan.sh [build-dir] [parallel jobs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-tsan}")"
jobs="${2:-$(nproc)}"
werror=OFF
if [[ "${CI:-}" == "true" ]]; then werror=ON; fi
# Each test program is one test, its cases run in one process (the namespace tests case by case).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORINE_SANITIZE=thread \
  -DVELMORINE_WERROR=$werror -DVELMORINE_BENCH=OFF -DVELMORINE_LINE_TABLES_ONLY=ON \
  -DVELMORINE_TEST_EACH_CASE=OFF
test_programs() { find "$@" -name '*_test.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort; }
mapfile -t tests < <(test_programs "$root/tests/Velmorine/store" "$root/tests/Velmorine/network" \
  "$root/tests/Velmorine/transfer" "$root/tests/Velmorine/runtime")
# The programs that hold them: a folder's tests may share one (tests/CMakeLists.txt).
mapfile -t targets < <(awk 'NR == FNR { wanted[$1] = 1; next } $1 in wanted { print $2 }' \
  <(printf '%s\n' "${tests[@]}") "$build/tests/test-programs.txt" | sort -u)
cmake --build "$build" -j"$jobs" --target runtime-node "${targets[@]}"
# The tests not built, left out of ctest's run.
not_built="$(comm -23 <(test_programs "$root/tests") <(printf '%s\n' "${tests[@]}") | paste -sd'|')"
# A race ends the test that meets it, with both stacks. Everything runs a few times slower, so the
# namespace tests wait longer for each condition.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export VELMORINE_WAIT_SCALE=4
# Every other namespace test program is listed as <target>_NOT_BUILT.
# Six namespace tests measure volume rather than concurrency (a thousand chat messages paged back;
# two dozen cancelled offers of 4,096 entries; many identities each leaving four such offers, with
# the resident size they leave, which this allocator does not give back; hundreds of identities
# pinned and announced, hundreds of strangers' trust records giving way, hundreds of identities
# each sending a message): they stay in the plain and AddressSanitizer runs, and here would only
# outlast their bounds.
heavy='MessagesBothWaysAreAcknowledgedStoredOnceAndPagedBack|CancelledLargeOffersLeaveTheReceiversMemoryAndHistoryFlat'
heavy+='|ManyIdentitiesHoldNoMoreThanTheBoundAndTheHistoryShrinks|HundredsOfPinnedIdentitiesKeepNoDeviceOut'
heavy+='|PinnedStrangersGiveWayToANewDevice|IdentitiesThatEachSendAMessageFromTwoAddressesKeepNoDeviceOut'
# The grouping checks (grouping_*: each case of a shared program picked by one source's filter)
# read the same sources as in the other runs, and most of their programs are not built here. So
# does the test key's check (runtime_test_key_in_tests_only), which preprocesses every source of
# the build: the libraries not built here lack the files Qt generates for them.
cd "$build"
status=0
ctest --output-on-failure --timeout 1200 -j"$jobs" --no-tests=error \
  -E "_NOT_BUILT\$|^($not_built)\$|$heavy|^grouping_|^runtime_test_key_in_tests_only\$" 2>&1 |
  tee "$build/ctest.log" || status=$?
if ((status != 0)); then bash "$root/scripts/failed-output.sh" "$build/ctest.log"; fi
exit "$status"
