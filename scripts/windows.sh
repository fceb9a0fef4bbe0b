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

  windows_check_window_sources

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
  run_windows_cli_tests "$wine" "$wineserver" "$work" || status=$? # posmaint-cli.exe (its own block below)
  trap - EXIT
  windows_cleanup
  if [ "$status" -eq 0 ]; then
    echo "windows: all suites passed under Wine ($((SECONDS - started)) s)"
  else
    echo "windows: FAILED, see the suites above ($((SECONDS - started)) s)"
  fi
  return "$status"
}

# The window's own sources (app, pages, dialogs, the editor's text) compiled
# for Windows, syntax only: there is no Qt for Windows here, so Debian's Qt
# headers stand in for it. This finds POSIX-only headers and calls in the
# window's code; it cannot show what Qt for Windows itself would say.
windows_check_window_sources() {
  echo "== windows: the window's sources for Windows (syntax only)"
  local qt=/usr/include/x86_64-linux-gnu/qt6 cxx
  cxx=$(windows_tool x86_64-w64-mingw32-g++-posix)
  local flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror -Wno-attributes
    -D_WIN32_WINNT=0x0602 -DWINVER=0x0602 -DUNICODE -D_UNICODE -DNOMINMAX
    -DQT_NO_KEYWORDS -DQT_NO_CONTEXTLESS_CONNECT -DQT_DISABLE_DEPRECATED_UP_TO=0x060400
    -I"$root" -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets")
  local sources=(app/*.cpp pages/*.cpp pages/*/*.cpp platform/ui/*.cpp res/*.cpp
    platform/text/editor_text.cpp platform/text/printer_text_qt.cpp)
  if ! printf '%s\0' "${sources[@]}" | xargs -0 -P "$jobs" -n 1 "$cxx" "${flags[@]}"; then
    echo "the window's sources do not compile for Windows" >&2
    return 1
  fi
  echo "${#sources[@]} sources compile for Windows"
}

# --- posmaint-cli.exe under Wine (begin) -------------------------------------
# The command-line tool's own tests (command line, text to GBK, the files
# backend), then posmaint-cli.exe itself on a printer of its own on COM1,
# with a known EEPROM image: every word different and every bit in use, so a
# word read wrong, swapped or shifted shows. Called by run_windows_tests
# after the port tests, whose printer has gone away by then; any failure
# fails the run.

windows_cli_fail() {
  echo "windows cli: $*" >&2
  windows_cli_status=1
}

# windows_cli STATUS NAME ARGS...: runs posmaint-cli.exe; standard output and
# error land in $dir/out and $dir/err.
windows_cli() {
  local want=$1 name=$2 got=0
  shift 2
  LC_ALL=C.UTF-8 timeout 60 "$windows_cli_wine" build-win/posmaint-cli.exe "$@" >"$windows_cli_dir/out" 2>"$windows_cli_dir/err" || got=$?
  if [ "$got" != "$want" ]; then
    windows_cli_fail "$name: exit status $got, not $want"
    cat "$windows_cli_dir/out" "$windows_cli_dir/err" >&2
  fi
  # Standard output is UTF-8, bytes as written (no CR added).
  if ! iconv -f UTF-8 -t UTF-8 "$windows_cli_dir/out" >/dev/null 2>&1 || grep -q $'\r' "$windows_cli_dir/out"; then
    windows_cli_fail "$name: standard output is not plain UTF-8"
    od -c "$windows_cli_dir/out" | head >&2
  fi
}

# windows_cli_says NAME out|err LINE: the output holds LINE exactly.
windows_cli_says() {
  if ! grep -qxF -- "$3" "$windows_cli_dir/$2"; then
    windows_cli_fail "$1: no line '$3' on standard $2"
    cat "$windows_cli_dir/$2" >&2
  fi
}

# windows_cli_logged NAME LINE: the printer logs LINE within 3 s.
windows_cli_logged() {
  local tries=0
  until grep -qxF -- "$2" "$windows_cli_dir/printer.log" 2>/dev/null || [ $tries -ge 60 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  grep -qxF -- "$2" "$windows_cli_dir/printer.log" || windows_cli_fail "$1: the printer did not log '$2'"
}

run_windows_cli_tests() {
  local wine=$1 wineserver=$2 work=$3
  local dir="$work/cli" started=$SECONDS
  local windir="Z:${dir//\//\\}"
  windows_cli_wine=$wine
  windows_cli_dir=$dir
  windows_cli_status=0
  mkdir -p "$dir/备份"

  echo "== windows: posmaint-cli's tests under Wine"
  timeout 120 "$wine" build-win/cli_win32_tests.exe --gtest_brief=1 || windows_cli_fail "cli_win32_tests.exe"

  echo "== windows: posmaint-cli.exe on the printer on COM1"
  # Word n: low byte (37n + 11) mod 256, high byte n xor A5.
  local n
  for n in $(seq 0 127); do
    # shellcheck disable=SC2059 # the format is the two bytes, as octal escapes
    printf "\\$(printf %03o $(((n * 37 + 11) % 256)))\\$(printf %03o $((n ^ 0xA5)))"
  done >"$dir/eeprom.bin"
  od -An -v -tx1 "$dir/eeprom.bin" | tr -s ' ' '\n' | grep . | paste -d' ' - - |
    awk '{ printf "%02X：%s%s\n", NR - 1, toupper($1), toupper($2) }' >"$dir/words.expected"

  if [ -n "${windows_sim_pid:-}" ]; then
    kill "$windows_sim_pid" 2>/dev/null || true
    wait "$windows_sim_pid" 2>/dev/null || true
  fi
  # Its commands come through a FIFO that this shell holds open (fd 9).
  mkfifo "$dir/control"
  build-ci/sim/posmaint-printer-sim --link "$dir/com1" --log "$dir/printer.log" --eeprom "$dir/eeprom.bin" \
    <"$dir/control" >"$dir/printer.out" 2>&1 &
  windows_sim_pid=$!
  exec 9>"$dir/control"
  local tries=0
  until [ -L "$dir/com1" ] || [ $tries -ge 100 ]; do sleep 0.05; tries=$((tries + 1)); done
  local pty com1
  pty=$(readlink "$dir/com1")
  [ -c "$pty" ] || { windows_cli_fail "the simulated printer has no pseudo-terminal"; cat "$dir/printer.out" >&2; return 1; }
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$pty" /f >/dev/null
  "$wineserver" -k
  "$wineserver" -w
  "$wineserver" -p >>"$root/build-win/wineserver.log" 2>&1
  "$wine" cmd /c exit >/dev/null 2>&1
  com1=$(readlink "$WINEPREFIX/dosdevices/com1" || true)
  if [ "$com1" != "$pty" ]; then
    windows_cli_fail "Wine's COM1 leads to '$com1', not to the simulated printer ($pty): posmaint-cli.exe not run"
    exec 9>&-
    return 1
  fi

  # Every word, byte for byte, to a file named in Chinese.
  windows_cli 0 "eeprom dump" --port COM1 eeprom dump "$windir\\备份\\kt20 打印机.txt"
  windows_cli_says "eeprom dump" out "已保存到 $windir\\备份\\kt20 打印机.txt"
  local dump="$dir/备份/kt20 打印机.txt"
  if [ ! -f "$dump" ] || [ "$(head -n 1 "$dump")" != "# posmaint EEPROM backup, format 1" ] ||
    ! tail -n +5 "$dump" | cmp -s - "$dir/words.expected"; then
    windows_cli_fail "eeprom dump: the words are not the printer's"
    diff <(tail -n +5 "$dump" 2>&1) "$dir/words.expected" | head >&2
  fi
  # Into a folder: one file named after the port ("COM1.txt" would be the
  # port itself on Windows).
  windows_cli 0 "eeprom dump into a folder" --port COM1 eeprom dump "$windir\\备份"
  windows_cli_says "eeprom dump into a folder" out "已保存到 $windir\\备份\\COM1_.txt"
  tail -n +5 "$dir/备份/COM1_.txt" 2>&1 | cmp -s - "$dir/words.expected" ||
    windows_cli_fail "eeprom dump into a folder: no COM1_.txt with the printer's words"

  # To standard output: the same words through a pipe, bytes unchanged.
  windows_cli 0 "eeprom dump to standard output" --port COM1 eeprom dump
  tail -n +5 "$dir/out" | cmp -s - "$dir/words.expected" ||
    windows_cli_fail "eeprom dump to standard output: the words are not the printer's"

  windows_cli 0 "status" --port COM1 status
  windows_cli_says "status" out "打印机状态：联机"
  windows_cli 0 "status --json" --port COM1 --json status
  grep -q '^{"port":"COM1","exit":0,"result":"完成",.*"ready":true}$' "$dir/out" ||
    { windows_cli_fail "status --json: not one ready object"; cat "$dir/out" >&2; }

  windows_cli 0 "eeprom diff, the same" --port COM1 eeprom diff "$windir\\备份\\kt20 打印机.txt"
  windows_cli_says "eeprom diff, the same" out "打印机的全部128个配置位与备份文件相同。"
  sed 's/^05：.*/05：1122/; s/^7F：.*/7F：3344/' "$dump" >"$dir/changed.txt"
  windows_cli 1 "eeprom diff, two words" --port COM1 eeprom diff "$windir\\changed.txt"
  windows_cli_says "eeprom diff, two words" out "05：1122 / C4A0"
  windows_cli_says "eeprom diff, two words" out "7F：3344 / 66DA"
  windows_cli 0 "eeprom restore" --port COM1 eeprom restore "$windir\\changed.txt"
  windows_cli_says "eeprom restore" out "恢复完成：写入 2 个配置位，全部读回一致。请重新开关打印机，使配置生效!"
  windows_cli_logged "eeprom restore" "WRITE 05 = 11 22"
  windows_cli_logged "eeprom restore" "WRITE 7f = 33 44"
  windows_cli 0 "eeprom diff after the restore" --port COM1 eeprom diff "$windir\\changed.txt"

  windows_cli 0 "send --text" --port COM1 send --text "你好，打印机"
  windows_cli_says "send --text" out "已发送 12 字节"
  windows_cli_logged "send --text" 'DATA c4 e3 ba c3 a3 ac b4 f2 d3 a1 bb fa  "............"'

  # Bad input: status 2, its message, and not a byte to the printer (the
  # next thing it hears is the read after the drill).
  local before
  before=$(wc -l <"$dir/printer.log")
  windows_cli 2 "bad address" --port COM1 eeprom set 80 00 00
  windows_cli_says "bad address" err "posmaint-cli: 输入数据错误!"
  windows_cli 2 "text GBK lacks" --port COM1 send --text "打印😀"
  windows_cli_says "text GBK lacks" err 'posmaint-cli: 数据中的字符“😀”无法用打印机的中文编码(GBK)表示，请删除后再操作!'
  windows_cli 2 "a device for a file" --port COM1 send --file NUL
  windows_cli_says "a device for a file" err "posmaint-cli: 打开文件错误! NUL"
  windows_cli 2 "a folder for a backup" --port COM1 eeprom restore "$windir\\备份"
  windows_cli 2 "an unknown port" --port COM99 feed
  windows_cli_says "an unknown port" err "posmaint-cli: 未知的端口：COM99"
  windows_cli 0 "eeprom get" --port COM1 eeprom get 00
  windows_cli_says "eeprom get" out "00：0BA5"
  windows_cli_logged "eeprom get" "READ 00 -> 0b a5"
  if [ "$(tail -n +$((before + 1)) "$dir/printer.log")" != "READ 00 -> 0b a5" ]; then
    windows_cli_fail "bad input: the printer heard something"
    tail -n +$((before + 1)) "$dir/printer.log" >&2
  fi

  # Ctrl-C during a download into a printer that takes nothing: the run
  # ends at once with 130, says so, and lets the port go.
  echo "fault stop-taking" >&9
  windows_cli_logged "Ctrl-C" "FAULT stop-taking"
  head -c 65536 /dev/zero | tr '\0' 'A' >"$dir/font.zk"
  LC_ALL=C.UTF-8 "$wine" build-win/posmaint-cli.exe --port COM1 download --kind font "$windir\\font.zk" \
    >"$dir/out" 2>"$dir/err" &
  local pid=$! got=0
  tries=0
  until grep -q '^下载 ' "$dir/err" || [ $tries -ge 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  kill -INT "$pid"
  tries=0
  while kill -0 "$pid" 2>/dev/null && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" || got=$?
  [ "$got" = 130 ] || { windows_cli_fail "Ctrl-C: exit status $got, not 130"; cat "$dir/out" "$dir/err" >&2; }
  grep -q '^COM1  *已中断 ' "$dir/out" || { windows_cli_fail "Ctrl-C: the table does not say 已中断"; cat "$dir/out" >&2; }
  echo "fault none" >&9
  windows_cli 0 "the port after Ctrl-C" --port COM1 eeprom get 7F
  windows_cli_says "the port after Ctrl-C" out "7F：3344" # as restored above

  windows_cli 0 "ports" ports
  windows_cli_says "ports" out "检测到的设备："
  windows_cli_says "ports" out "端口名映射："
  grep -q '^  COM1 → ' "$dir/out" || windows_cli_fail "ports: no line for COM1"
  sed 's/^/  ports: /' "$dir/out"

  exec 9>&-
  echo "windows cli: $((SECONDS - started)) s"
  return "$windows_cli_status"
}
# --- posmaint-cli.exe under Wine (end) ---------------------------------------
