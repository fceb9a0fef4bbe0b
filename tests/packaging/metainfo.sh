#!/bin/sh
# The metainfo as the software centres read it: valid with no issue at all,
# pedantic hints included.
set -u
output=$(appstreamcli validate --pedantic --no-net "$1" 2>&1)
status=$?
echo "$output"
[ $status -eq 0 ] || exit 1
if echo "$output" | grep -Eq '^[EWIP]: '; then
  exit 1
fi
