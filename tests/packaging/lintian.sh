#!/bin/sh
# Builds the Debian package from the build folder $1 and checks it with
# lintian: any error or warning fails.
set -u
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed: the package is not checked (scripts/test installs it)"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$1" || exit 1
if ! cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
set -- "$out"/*.deb
lintian --fail-on error,warning --info --display-info --no-tag-display-limit "$1"
