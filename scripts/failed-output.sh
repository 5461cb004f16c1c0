#!/usr/bin/env bash
# Prints once more, after a test run's summary, what each failed test printed. ctest prints a
# failure where the test ended, among thousands of lines, and a CI log is read from its end.
# Usage: scripts/failed-output.sh ctest.log [lines per test]
set -euo pipefail
log="$1"
lines="${2:-250}"
numbers=$(sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*\([0-9][0-9]*\) - .*/\1/p' "$log")
for number in $numbers; do
  echo "== what test #$number printed (its last $lines lines)"
  # From the line that reports the test's failure to the next test's start or result, or to the
  # summary after the last test. ctest pads the number to the width of the largest.
  awk -v number="$number" '
    printing && (/^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / ||
                 /^[0-9]+% tests passed, /) { exit }
    printing { print }
    !printing && $0 ~ ("Test +#" number ": ") && /\*\*\*/ { printing = 1; print }
  ' "$log" | tail -n "$lines"
done
