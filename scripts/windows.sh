# shellcheck shell=bash
# shellcheck disable=SC2154 # root and jobs come from scripts/test
# The Windows build under Wine, for scripts/test --windows. Sourced, not run.
#
# The port layer, the printer link and their tests are cross-built with
# Debian's mingw-w64 into build-win (no Qt there) and run with Debian's Wine
# in a fresh prefix, one wineserver for the whole run. COM1 is mapped to the
# simulated printer's pseudo-terminal through Wine's own port table
# (HKLM\Software\Wine\Ports): a link in dosdevices would be laid anew when
# the server starts, and an unmapped COM1 is the machine's /dev/ttyS0, which
# no test may touch, so the run checks the mapping before any test opens it.

POSMAINT_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 libgtest-dev)

windows_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null; then command -v "$name"; return 0; fi
    if [ -x "/usr/lib/wine/$name" ]; then echo "/usr/lib/wine/$name"; return 0; fi
  done
  echo "none of: $*" >&2
  return 1
}

# shellcheck disable=SC2317 # called through the trap
windows_cleanup() {
  if [ -n "${windows_sim_pid:-}" ]; then
    kill "$windows_sim_pid" 2>/dev/null || true
    wait "$windows_sim_pid" 2>/dev/null || true
    windows_sim_pid=
  fi
  # --- network printers: the printer on TCP ---
  if [ -n "${windows_tcp_sim_pid:-}" ]; then
    kill "$windows_tcp_sim_pid" 2>/dev/null || true
    wait "$windows_tcp_sim_pid" 2>/dev/null || true
    windows_tcp_sim_pid=
  fi
  unset POSMAINT_TEST_PRINTER_TCP
  # --- end of network printers ---
  [ -n "${windows_wineserver:-}" ] && { "$windows_wineserver" -k 2>/dev/null || true; }
  exec 7>&- 2>/dev/null || true
  [ -n "${windows_work:-}" ] && rm -rf "$windows_work"
  windows_work=
}

run_windows_tests() {
  install_missing "${POSMAINT_WINDOWS_PACKAGES[@]}"
  local started=$SECONDS

  echo "== windows: the simulated printer (native)"
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$jobs" --target posmaint-printer-sim

  echo "== windows: cross-build into build-win"
  cmake -S windows -B build-win -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" -DPOSMAINT_WERROR=ON >/dev/null
  cmake --build build-win -j "$jobs"

  local wine wineserver
  wine=$(windows_tool wine64)
  wineserver=$(windows_tool wineserver wineserver64)
  # Globals: the clean-up may run from the EXIT trap.
  windows_work=$(mktemp -d)
  windows_sim_pid=
  windows_wineserver=$wineserver
  local work=$windows_work
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap windows_cleanup EXIT

  echo "== windows: Wine prefix and the printer on COM1"
  # The printer takes commands (fault stop-taking, ...) on a FIFO that the
  # tests write to; this shell holds it open so the printer never sees it end.
  mkfifo "$work/control"
  build-ci/sim/posmaint-printer-sim --link "$work/com1" --log "$work/printer.log" <"$work/control" >"$work/printer.out" 2>&1 &
  windows_sim_pid=$!
  exec 7>"$work/control"
  local tries=0
  until [ -L "$work/com1" ] || [ $tries -ge 100 ]; do sleep 0.05; tries=$((tries + 1)); done
  local pty
  pty=$(readlink "$work/com1")
  [ -c "$pty" ] || { echo "the simulated printer has no pseudo-terminal" >&2; cat "$work/printer.out" >&2; return 1; }

  "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pty" /f >/dev/null
  # The port table is read when the server starts: start it anew.
  "$wineserver" -k
  "$wineserver" -w
  # The server's own report on being stopped goes to its log, not ours.
  "$wineserver" -p >"$root/build-win/wineserver.log" 2>&1
  "$wine" cmd /c exit >/dev/null 2>&1
  local com1
  com1=$(readlink "$WINEPREFIX/dosdevices/com1" || true)
  if [ "$com1" != "$pty" ]; then
    echo "Wine's COM1 leads to '$com1', not to the simulated printer ($pty): no test runs" >&2
    return 1
  fi
  echo "COM1 -> $pty"

  # --- network printers: the printer on TCP ---
  # A second simulated printer, on loopback TCP, for the network port's
  # test against it (POSMAINT_TEST_PRINTER_TCP); the port is its own pick.
  windows_tcp_sim_pid=
  build-ci/sim/posmaint-printer-sim --tcp 127.0.0.1:0 --log "$work/tcp-printer.log" </dev/null >"$work/tcp-printer.out" 2>&1 &
  windows_tcp_sim_pid=$!
  local tcp_printer="" tcp_tries=0
  until [ -n "$tcp_printer" ] || [ $tcp_tries -ge 100 ]; do
    sleep 0.05
    tcp_printer=$(sed -n 's/.*listening on \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$work/tcp-printer.out" | head -n 1)
    tcp_tries=$((tcp_tries + 1))
  done
  [ -n "$tcp_printer" ] || { echo "the simulated printer on TCP did not start" >&2; cat "$work/tcp-printer.out" >&2; return 1; }
  echo "network printer -> $tcp_printer"
  export POSMAINT_TEST_PRINTER_TCP="$tcp_printer"
  # --- end of network printers ---

  echo "== windows: tests under Wine"
  local status=0
  POSMAINT_TEST_COM=COM1 \
    POSMAINT_TEST_PRINTER_CONTROL="Z:${work//\//\\}\\control" \
    POSMAINT_TEST_PRINTER_LOG="Z:${work//\//\\}\\printer.log" \
    timeout 600 "$wine" build-win/port_win32_tests.exe --gtest_brief=1 || status=$?
  # Last: the printer goes away for good.
  POSMAINT_TEST_COM=COM1 POSMAINT_TEST_COM_MAY_VANISH=1 \
    POSMAINT_TEST_PRINTER_CONTROL="Z:${work//\//\\}\\control" \
    timeout 120 "$wine" build-win/port_win32_tests.exe --gtest_brief=1 \
    --gtest_filter=Win32Port.AVanishingPrinterWakesAWaitAndFailsEveryLaterCall || status=$?
  timeout 300 "$wine" build-win/link_win32_tests.exe --gtest_brief=1 || status=$?
  trap - EXIT
  windows_cleanup
  echo "windows: $((SECONDS - started)) s"
  return "$status"
}
