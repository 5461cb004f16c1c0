#!/usr/bin/env bash
# The analysis keeps seeing every reach: each case must fail to build with a thread-safety
# diagnostic that names what it reaches (its "Expected:" line), and the control must build.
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
  expected="$(sed -n 's|^// Expected: ||p' "$folder/$name.cpp")"
  if [[ -z "$expected" ]]; then echo "$name: says nothing it expects"; status=1; continue; fi
  # The report of this case's object: from its FAILED line to the next line of the build tool.
  report="$(awk -v object="thread_safety_$name.dir/" '
    /^FAILED: / { inside = index($0, object) > 0; next }
    /^\[[0-9]+\/[0-9]+\] |^ninja: |^make(\[[0-9]+\])?: / { inside = 0 }
    inside' <<<"$output")"
  if [[ -z "$report" ]]; then
    echo "$name: builds, the analysis no longer sees this reach"; status=1
  elif ! grep -F -e "$expected" <<<"$report" | grep -q -e "-Wthread-safety"; then
    echo "$name: fails, but not with \"$expected\" from the analysis"; echo "$report"; status=1
  else
    echo "$name: refused ($expected)"
  fi
done
exit $status
