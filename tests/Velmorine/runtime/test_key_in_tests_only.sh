#!/usr/bin/env bash
# The test key makes the runtime's queue, and so grants the runtime's role, for a part tested
# alone. It is defined under tests/ only: outside them its name stands only where
# runtime_queue.h declares it and befriends it. Every other mention fails, in a source, a header
# or a build file (a definition on a compiler's command line would rename the friend).
# Usage: test_key_in_tests_only.sh <source root>
set -uo pipefail
root="${1%/}"
name=RuntimeQueueTestKey
declaring=Velmorine/runtime/runtime_queue.h
status=0
declared=0
while IFS= read -r hit; do
  relative="${hit#"$root"/}"
  file="${relative%%:*}"
  line="${relative#*:*:}"
  if [[ "$file" == "$declaring" &&
        "$line" =~ ^(struct|[[:space:]]+friend[[:space:]]+struct)[[:space:]]+$name\;$ ]]; then
    declared=$((declared + 1))
    continue
  fi
  echo "$relative"
  status=1
done < <(find "$root" \( -path "$root/tests" -o -path "$root/build*" -o -path "$root/.git" \
  -o -path "$root/ci-logs" \) -prune -o -type f ! -name '*.md' -print0 |
  xargs -0 grep -HnwI -e "$name")
# The scan read the tree: it found the declaration and the friend.
if ((declared != 2)); then
  echo "$declaring: the declaration and the friend of $name were not both found"
  status=1
fi
if ((status != 0)); then
  echo "$name is defined and named under tests/ only; outside them, only $declaring names it"
fi
exit $status
