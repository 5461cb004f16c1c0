#!/usr/bin/env bash
# The analysis keeps seeing every reach: each case must fail to build with a thread-safety
# diagnostic that names what it reaches (its "Expected:" line), and the control must build.
# Usage: check.sh <cmake> <build dir> <source folder>
set -uo pipefail
cmake="$1" build="$2" folder="$3"
status=0
for source in "$folder"/*_reach.cpp "$folder"/control.cpp; do
  name="$(basename "$source" .cpp)"
  output="$("$cmake" --build "$build" --target "thread_safety_$name" 2>&1)"
  built=$?
  if [[ "$name" == control ]]; then
    if ((built != 0)); then
      echo "control: does not build"; echo "$output"; status=1
    else
      echo "control: builds"
    fi
    continue
  fi
  expected="$(sed -n 's|^// Expected: ||p' "$source")"
  if ((built == 0)); then
    echo "$name: builds, the analysis no longer sees this reach"; status=1
  elif ! grep -F -e "$expected" <<<"$output" | grep -q -e "-Wthread-safety"; then
    echo "$name: fails, but not with \"$expected\" from the analysis"; echo "$output"; status=1
  else
    echo "$name: refused ($expected)"
  fi
done
exit $status
