#!/usr/bin/env bash
# Builds the Debian package from a finished build and checks what it holds: unpacked into a
# scratch root, it has the program, the login helper, the resources, the icons, a valid desktop
# entry naming /usr/bin/velmorine, the licence notices, the manual page and the changelog, and
# declares what it needs; and lintian finds neither an error nor a warning in it.
# Usage: scripts/check-package.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
deb="$(ls "$build"/package/velmorine_*.deb)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch"

identifier="$(sed -n 's/.*"BundleIdentifier" *: *"\([^"]*\)".*/\1/p' "$build/share/velmorine/Info.json")"
expected=(
  usr/bin/velmorine
  usr/libexec/velmorine/velmorine-login-helper
  usr/share/velmorine/Info.json
  usr/share/velmorine/ThirdPartyNotices.txt
  usr/share/doc/velmorine/copyright
  usr/share/doc/velmorine/changelog.gz
  usr/share/man/man1/velmorine.1.gz
  "usr/share/applications/$identifier.desktop"
  "usr/share/icons/hicolor/scalable/apps/$identifier.svg"
)
# The languages are those the build lists.
languages="$(sed -n 's/^set(VELMORINE_LANGUAGES \(.*\))$/\1/p' "$root/cmake/Languages.cmake")"
if [[ -z "$languages" ]]; then echo "no languages in cmake/Languages.cmake" >&2; exit 1; fi
for code in $languages; do expected+=("usr/share/velmorine/localization/$code.json"); done
for size in 16 24 32 48 64 128 256 512; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$identifier.png")
done
missing=0
for file in "${expected[@]}"; do
  if [[ ! -f "$scratch/$file" ]]; then echo "package lacks $file" >&2; missing=1; fi
done
for program in usr/bin/velmorine usr/libexec/velmorine/velmorine-login-helper; do
  if [[ ! -x "$scratch/$program" ]]; then echo "$program is not executable" >&2; missing=1; fi
done
entry="$scratch/usr/share/applications/$identifier.desktop"
if [[ -f "$entry" ]]; then
  desktop-file-validate "$entry" || missing=1
  grep -Eq '^Exec="?/usr/bin/velmorine' "$entry" || { echo "desktop entry does not run /usr/bin/velmorine" >&2; missing=1; }
fi
depends="$(dpkg-deb -f "$deb" Depends)"
for needed in libqt6widgets6 libsqlite3 libheif1 qt6-translations-l10n fonts-noto-cjk; do
  if [[ "$depends" != *"$needed"* ]]; then echo "package does not depend on $needed" >&2; missing=1; fi
done
# Debian's own checks, as Debian 12 makes them. Lintian fails only on the tags it shows.
lintian --profile debian --fail-on error,warning --display-level '>=warning' "$deb" || missing=1
if (( missing )); then exit 1; fi
echo "package $(basename "$deb"): $(find "$scratch" -type f | wc -l) files, depends on: $depends"
