#!/usr/bin/env bash
# Installs what is missing, builds Velmorine and starts it on the desktop it runs in. Only the
# program, the login helper and what they install are built: the tests and benchmarks wait for
# scripts/test.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target velmorine velmorine-login-helper
exec "$build/bin/velmorine"
