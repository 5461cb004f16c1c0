#!/usr/bin/env bash
# The analysis keeps seeing every reach: each case must fail to build with a thread-safety
# diagnostic for each of its "Expected:" lines, and with a plain error for each of its
# "Expected of the compiler:" lines (a reach the types refuse before the analysis); the control
# must build.
# The cases build together, each compiler's output read from the build tool's report of the
# object that failed. Usage: check.sh <cmake> <build dir> <source folder> [keep-going flags...]
set -uo pipefail
cmake="$1" build="$2" folder="$3"
shift 3
keep_going=("$@")
status=0

if output="$("$cmake" --build "$build" --target thread_safety_control 2>&1)"; then
  echo "control: builds"
else
  echo "control: does not build"; echo "$output"; status=1
fi

cases=()
for source in "$folder"/*_reach.cpp; do
  [[ -f "$source" ]] && cases+=("$(basename "$source" .cpp)")
done
# A check that finds nothing to refuse checks nothing.
if ((${#cases[@]} == 0)); then echo "no reach to check in $folder"; exit 1; fi
targets=()
for name in "${cases[@]}"; do targets+=("thread_safety_$name"); done
output="$("$cmake" --build "$build" --target "${targets[@]}" -- "${keep_going[@]}" 2>&1)"
for name in "${cases[@]}"; do
  source="$folder/$name.cpp"
  # What the analysis must say ("Expected:"), and what the compiler refuses by the types
  # themselves ("Expected of the compiler:"), each line of either found in the case's report.
  mapfile -t expected < <(sed -n 's|^// Expected: ||p' "$source")
  mapfile -t typed < <(sed -n 's|^// Expected of the compiler: ||p' "$source")
  if ((${#expected[@]} + ${#typed[@]} == 0)); then
    echo "$name: says nothing it expects"; status=1; continue
  fi
  # The report of this case's object: from its FAILED line to the next line of the build tool.
  report="$(awk -v object="thread_safety_$name.dir/" '
    /^FAILED: / { inside = index($0, object) > 0; next }
    /^\[[0-9]+\/[0-9]+\] |^ninja: |^make(\[[0-9]+\])?: / { inside = 0 }
    inside' <<<"$output")"
  if [[ -z "$report" ]]; then
    echo "$name: builds, the compiler no longer refuses this reach"; status=1; continue
  fi
  missing=0
  for line in "${expected[@]}"; do
    if ! grep -F -e "$line" <<<"$report" | grep -q -e "-Wthread-safety"; then
      echo "$name: fails, but not with \"$line\" from the analysis"; missing=1
    fi
  done
  for line in "${typed[@]}"; do
    if ! grep -F -e "$line" <<<"$report" | grep -q -e "error:"; then
      echo "$name: fails, but not with the error \"$line\""; missing=1
    fi
  done
  if ((missing)); then
    echo "$report"; status=1
  else
    said="$(printf '%s; ' "${expected[@]}" "${typed[@]}")"
    echo "$name: refused (${said%; })"
  fi
done
exit $status
