#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds zelport.dll and the Windows test programs with mingw-w64 (the `windows` preset),
# checks the DLL's exports and imports, and runs the tests under wine in a private prefix, with
# virtual boards (zelsim, built natively) mapped to COM ports. Says what ran and what was skipped.
#
# Environment (all optional):
#   ZEL_WINDOWS_BUILD  cross build folder            (default: build/windows)
#   ZEL_NATIVE_BUILD   native build folder of zelsim (default: build/windows-native-sim)
#   ZEL_WINE_COM_BASE  first COM number of the three boards (default: 11)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ZEL_WINDOWS_BUILD:-$root/build/windows}
native=${ZEL_NATIVE_BUILD:-$root/build/windows-native-sim}
com_base=${ZEL_WINE_COM_BASE:-11}
board_count=3  # the last one is spare: a test unplugs it (ZEL_WINE_SPARE_BOARD)
per_program_timeout=900

ran=()
skipped=()
failed=()
say() { echo "windows-test: $*"; }

# --- tools ---
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump cmake; do
  command -v "$tool" >/dev/null || { say "missing $tool (Debian: g++-mingw-w64-x86-64-posix, cmake)"; exit 1; }
done
wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then wine=$(command -v "$candidate"); break; fi
done

# --- cross build ---
say "cross-building in $build"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j2

# --- the DLL on its own: exports and imports ---
dll="$build/api/zelport.dll"
if cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$dll" -DDEF="$root/include/zelport.def" \
     -P "$root/tests/windows/check_dll.cmake"; then
  ran+=("DLL check: 23 exports at ordinals 10-32, system imports only")
else
  failed+=("DLL check")
fi
events_dll="$build/events/zelport_events.dll"
if cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DDLL="$events_dll" -DDEF="$root/events/zelport_events.def" \
     -DCOUNT=5 -DBASE=1 -P "$root/tests/windows/check_dll.cmake"; then
  ran+=("events DLL check: 5 exports at ordinals 1-5, system imports only")
else
  failed+=("events DLL check")
fi

if [ -z "$wine" ]; then
  skipped+=("every program under wine (wine is not installed; Debian: wine64)")
  say "ran: ${ran[*]:-nothing}"; printf 'windows-test: skipped: %s\n' "${skipped[@]}"
  [ ${#failed[@]} -eq 0 ] || { say "FAILED: ${failed[*]}"; exit 1; }
  exit 0
fi

# --- private wine prefix, no display ---
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver)
run_dir="$build/wine-run"
rm -rf "$run_dir"
mkdir -p "$run_dir"
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$wineserver_bin" -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
# The server is started apart, without this script's output streams, so that nothing it leaves
# running can hold them open.
start_wineserver() { "$wineserver_bin" -p >/dev/null 2>&1 </dev/null & }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "making the wine prefix $WINEPREFIX (once)"
  start_wineserver
  wineboot -i >/dev/null 2>&1 </dev/null || true
fi

# --- virtual boards: zelsim, natively, one per COM port ---
say "building zelsim natively in $native"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Debug -DZELPORT_BUILD_TESTS=OFF \
  -DZELPORT_BUILD_BENCH=OFF -DZELPORT_BUILD_TOOLS=ON >/dev/null
cmake --build "$native" -j2 --target zelsim
zelsim="$native/sim/zelsim"
boards=""
spare=""
"$wineserver_bin" -k >/dev/null 2>&1 || true
"$wineserver_bin" -w >/dev/null 2>&1 || true
start_wineserver
for ((i = 0; i < board_count; i++)); do
  com=$((com_base + i))
  control="$run_dir/board$i.ctl"
  # The spare board is unplugged and plugged back by a test; its COM port names a link that
  # zelsim points at each new pseudo-terminal.
  link=""
  if ((i == board_count - 1)); then link="$run_dir/board$i.tty"; fi
  "$zelsim" --control "$control" ${link:+--link "$link"} >"$run_dir/zelsim$i.out" 2>&1 </dev/null &
  sim_pids+=($!)
  for _ in $(seq 100); do [ -s "$run_dir/zelsim$i.out" ] && break; sleep 0.05; done
  pty=$(head -n 1 "$run_dir/zelsim$i.out")
  case "$pty" in /dev/*) ;; *) say "zelsim did not start: $pty"; exit 1 ;; esac
  "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$com" /t REG_SZ /d "${link:-$pty}" /f >/dev/null 2>&1 </dev/null
  if ((i < board_count - 1)); then
    boards+="${boards:+;}$com=$control"
  else
    spare="$com=$control"
    spare_link="Z:${link//\//\\}"  # the link as a Windows path, for a test that lists it
  fi
  say "board $i: zelsim on $pty as COM$com, control $control"
done
# --- a board on another machine: one more zelsim, served by ser2net on 127.0.0.1 through the
# plain TCP and telnet(rfc2217) accepters of tools/ser2net/zelport.yaml; the Windows tests reach it
# over Winsock ---
if command -v ser2net >/dev/null 2>&1 || [ -x /usr/sbin/ser2net ]; then
  ser2net_bin=$(command -v ser2net || echo /usr/sbin/ser2net)
  control="$run_dir/network-board.ctl"
  "$zelsim" --control "$control" >"$run_dir/zelsim-network.out" 2>&1 </dev/null &
  sim_pids+=($!)
  for _ in $(seq 100); do [ -s "$run_dir/zelsim-network.out" ] && break; sleep 0.05; done
  pty=$(head -n 1 "$run_dir/zelsim-network.out")
  case "$pty" in /dev/*) ;; *) say "zelsim did not start: $pty"; exit 1 ;; esac
  ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
  read -r raw_port telnet_port <<<"$ports"
  # The documented configuration, with only the device and the ports put in.
  sed -e "s|/dev/ttyACM0|$pty|" -e "s|tcp(nodelay),3001|tcp(nodelay),127.0.0.1,$raw_port|" \
      -e "s|tcp(nodelay),3002|tcp(nodelay),127.0.0.1,$telnet_port|" \
      "$root/tools/ser2net/zelport.yaml" >"$run_dir/ser2net.yaml"
  "$ser2net_bin" -n -d -u -P "$run_dir/ser2net.pid" -c "$run_dir/ser2net.yaml" >"$run_dir/ser2net.out" 2>&1 </dev/null &
  sim_pids+=($!)
  listening() { grep -q -i "0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp; }
  for _ in $(seq 200); do listening "$raw_port" && listening "$telnet_port" && break; sleep 0.05; done
  export ZEL_WINE_NETWORK_BOARD="$control"
  export ZEL_WINE_NETWORK_LOCATIONS="socket://127.0.0.1:$raw_port;rfc2217://127.0.0.1:$telnet_port"
  say "network board: zelsim on $pty behind ser2net, $ZEL_WINE_NETWORK_LOCATIONS"
  # The same over TLS: one more board behind ser2net's TLS accepters of
  # tools/ser2net/zelport-tls.yaml, with a lab CA, a server certificate for 127.0.0.1 only (so that
  # the name localhost, though it reaches the same server, is a mismatch), a client
  # certificate the server admits (RSA, as docs/lab.md makes it), an EC client key, and a CA
  # nobody trusts. Two more accepters of the same board present what an attacker would: a chain
  # ending at a CA forged with the lab CA's subject and serial number, and a certificate naming
  # localhost only in its subject's common name.
  if command -v openssl >/dev/null; then
    tls="$run_dir/tls"
    mkdir -p "$tls/served" "$tls/auth/engineer1/allowed_certs"
    (
      cd "$tls"
      for ca in ca rogue-ca; do
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout $ca.key \
          -out $ca.crt -subj "/CN=$ca of the wine tests"
      done
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout served/server.key \
        -out server.csr -subj "/CN=localhost"
      printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
        -out served/server.crt
      openssl req -newkey rsa:2048 -nodes -keyout client.key -out client.csr -subj "/CN=engineer1"
      printf 'extendedKeyUsage=clientAuth\n' >client.ext
      openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile client.ext \
        -out client.crt
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout client-ec.key -out client-ec.csr \
        -subj "/CN=engineer1"
      openssl x509 -req -in client-ec.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile client.ext \
        -out client-ec.crt
      cp ca.crt auth/engineer1/allowed_certs/ && openssl rehash auth/engineer1/allowed_certs
      serial=$(openssl x509 -in ca.crt -noout -serial | cut -d= -f2)
      subject=$(openssl x509 -in ca.crt -noout -subject -nameopt compat | sed 's/^subject=//')
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -keyout forged-ca.key \
        -out forged-ca.crt -subj "$subject" -set_serial "0x$serial"
      mkdir -p forged common-name-only
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout forged/server.key \
        -out forged.csr -subj "/CN=localhost"
      openssl x509 -req -in forged.csr -CA forged-ca.crt -CAkey forged-ca.key -CAcreateserial -days 2 \
        -extfile server.ext -out forged/server.crt
      cat forged-ca.crt >>forged/server.crt
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout common-name-only/server.key \
        -out common-name-only.csr -subj "/CN=localhost"
      printf 'extendedKeyUsage=serverAuth\n' >common-name-only.ext
      openssl x509 -req -in common-name-only.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
        -extfile common-name-only.ext -out common-name-only/server.crt
    ) >"$run_dir/tls-certificates.out" 2>&1
    control="$run_dir/tls-board.ctl"
    "$zelsim" --control "$control" >"$run_dir/zelsim-tls.out" 2>&1 </dev/null &
    sim_pids+=($!)
    for _ in $(seq 100); do [ -s "$run_dir/zelsim-tls.out" ] && break; sleep 0.05; done
    pty=$(head -n 1 "$run_dir/zelsim-tls.out")
    case "$pty" in /dev/*) ;; *) say "zelsim did not start: $pty"; exit 1 ;; esac
    ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
    read -r tls_port tls_telnet_port <<<"$ports"
    ports=$(python3 -c 'import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
    read -r forged_port common_name_port <<<"$ports"
    sed -e "s|/dev/ttyACM0|$pty|" -e "s|tcp(nodelay),3003|tcp(nodelay),127.0.0.1,$tls_port|" \
        -e "s|tcp(nodelay),3004|tcp(nodelay),127.0.0.1,$tls_telnet_port|" \
        -e "s|/etc/ser2net/tls|$tls/served|" -e "s|/etc/ser2net/auth|$tls/auth|" \
        "$root/tools/ser2net/zelport-tls.yaml" >"$run_dir/ser2net-tls.yaml"
    for attack in forged:$forged_port common-name-only:$common_name_port; do
      printf '\nconnection: &%s\n  accepter: ssl(key=%s/server.key,cert=%s/server.crt,clientauth),tcp(nodelay),127.0.0.1,%s\n  connector: serialdev,%s,115200n81,local\n  options:\n    max-connections: 1\n    chardelay: false\n    authdir: "%s"\n' \
        "${attack%%:*}" "$tls/${attack%%:*}" "$tls/${attack%%:*}" "${attack##*:}" "$pty" "$tls/auth" \
        >>"$run_dir/ser2net-tls.yaml"
    done
    "$ser2net_bin" -n -d -u -P "$run_dir/ser2net-tls.pid" -c "$run_dir/ser2net-tls.yaml" \
      >"$run_dir/ser2net-tls.out" 2>&1 </dev/null &
    sim_pids+=($!)
    for _ in $(seq 200); do
      listening "$tls_port" && listening "$tls_telnet_port" && listening "$forged_port" &&
        listening "$common_name_port" && break
      sleep 0.05
    done
    export ZEL_WINE_TLS_BOARD="$control"
    export ZEL_WINE_TLS_LOCATIONS="tls://127.0.0.1:$tls_port;rfc2217+tls://127.0.0.1:$tls_telnet_port"
    export ZEL_WINE_TLS_ATTACKS="tls://127.0.0.1:$forged_port;tls://localhost:$common_name_port"
    # A TLS server in front of the plain network board, with the lab's server certificate, that
    # ends its session (close_notify, then the connection) when a test creates the stop file.
    cat >"$run_dir/tls-front.py" <<'PYTHON'
import os, select, socket, ssl, sys
certificate, key, board_port, stop = sys.argv[1:5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
print(listener.getsockname()[1], flush=True)
while True:
    raw, _ = listener.accept()
    try:
        session = context.wrap_socket(raw, server_side=True)
        board = socket.create_connection(("127.0.0.1", int(board_port)))
    except (OSError, ssl.SSLError):
        raw.close()
        continue
    session.settimeout(0.05)
    open_ = True
    while open_:
        if os.path.exists(stop):
            try:
                session.unwrap()
            except (OSError, ssl.SSLError):
                pass
            break
        ready = select.select([session, board], [], [], 0.02)[0]
        if session.pending():
            ready.append(session)
        for side in ready:
            try:
                data = side.recv(4096)
            except (socket.timeout, ssl.SSLWantReadError):
                continue
            except (OSError, ssl.SSLError):
                data = b""
            if not data:
                open_ = False
                break
            (board if side is session else session).sendall(data)
    for end in (session, board):
        try:
            end.close()
        except OSError:
            pass
    if os.path.exists(stop):
        os.remove(stop)
PYTHON
    python3 "$run_dir/tls-front.py" "$tls/served/server.crt" "$tls/served/server.key" "$raw_port" \
      "$run_dir/tls-front.stop" >"$run_dir/tls-front.out" 2>&1 </dev/null &
    sim_pids+=($!)
    for _ in $(seq 100); do [ -s "$run_dir/tls-front.out" ] && break; sleep 0.05; done
    export ZEL_WINE_TLS_FRONT="tls://127.0.0.1:$(head -n 1 "$run_dir/tls-front.out")"
    export ZEL_WINE_TLS_FRONT_STOP="Z:${run_dir//\//\\}\\tls-front.stop"
    export ZEL_WINE_TLS_FILES="Z:${tls//\//\\}\\"
    say "TLS board: zelsim on $pty behind ser2net, $ZEL_WINE_TLS_LOCATIONS"
  else
    skipped+=("WineTlsBoard (the openssl program is not installed; Debian: openssl)")
  fi
else
  skipped+=("WineNetworkBoard (ser2net is not installed; Debian: ser2net)")
fi

# --- one more COM port for the replay check: it names a link that the recording board, and then
# the board replaying its capture, point at their pseudo-terminals ---
fidelity_com=$((com_base + board_count))
fidelity_link="$run_dir/fidelity.tty"
"$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$fidelity_com" /t REG_SZ /d "$fidelity_link" /f >/dev/null 2>&1 </dev/null

# wine reads its port mapping when its server starts.
"$wineserver_bin" -k >/dev/null 2>&1 || true
"$wineserver_bin" -w >/dev/null 2>&1 || true
start_wineserver
export ZEL_WINE_BOARDS="$boards" ZEL_WINE_SPARE_BOARD="$spare" ZEL_WINE_SPARE_LINK="$spare_link"

# --- the programs under wine ---
run_program() {
  local name=$1 exe=$2
  shift 2
  if [ -z "$exe" ] || [ ! -f "$exe" ]; then failed+=("$name (not built)"); return; fi
  say "running $name under wine"
  local log="$run_dir/$name.log" status=0
  (cd "$(dirname "$exe")" && timeout "$per_program_timeout" "$wine" "$exe" "$@" </dev/null >"$log" 2>&1) || status=$?
  tr -d '\r' <"$log" | grep -E '^\[  (PASSED|FAILED|SKIPPED) |^\[==========\]|^(ok|FAIL|PASSED|FAILED)|idle CPU|^exchange:|Skipped|^ *[^ ]+\.cpp:[0-9]+: (Failure|Skipped)' || true
  # wine may report a crash (after its debugger ran) with exit status 0, so the output decides
  # too: a crash report or a failed test fails the program, and it must have said it passed.
  if grep -q -E '^wine: Unhandled|^Unhandled exception|^\[  FAILED  \]' "$log" && [ "$status" -eq 0 ]; then status=1; fi
  if ! tr -d '\r' <"$log" | grep -q -E '^\[  PASSED  \] [0-9]+ test|^PASSED: 0 failure' && [ "$status" -eq 0 ]; then
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    ran+=("$name")
  else
    failed+=("$name (exit $status, log $log)")
    grep -m 3 -E 'Unhandled|Failure' "$log" || true
    tail -n 20 "$log"
  fi
}
exe() { find "$build" -path "$WINEPREFIX" -prune -o -name "$1.exe" -print | head -n 1; }
run_program smoke "$(exe zel_windows_smoke)" 0
run_program zel_protocol_tests "$(exe zel_protocol_tests)"
run_program zel_capture_tests "$(exe zel_capture_tests)"
run_program zel_serial_tests "$(exe zel_serial_tests)"
run_program zel_sockets_tests "$(exe zel_sockets_tests)"
run_program zel_transports_tests "$(exe zel_transports_tests)"
run_program zel_discovery_tests "$(exe zel_discovery_tests)"
run_program zel_windows_tests "$(exe zel_windows_tests)"
run_program zel_windows_events_tests "$(exe zel_windows_events_tests)"

# --- zelport.lib as Microsoft's linker takes it, from the build's install ---
if [ -f "$build/zelport.lib" ] && command -v clang >/dev/null && command -v lld-link >/dev/null; then
  cmake --install "$build" --prefix "$run_dir/install" >/dev/null
  if ZEL_WINESERVER_RUNNING=1 "$root/scripts/windows-msvc-link.sh" "$run_dir/install"; then
    ran+=("msvc_link_check (clang for the MSVC target, lld-link against zelport.lib and zelport_events.lib)")
  else
    failed+=("msvc_link_check")
  fi
else
  skipped+=("msvc_link_check (needs zelport.lib from llvm-dlltool, clang and lld-link; Debian: llvm clang lld)")
fi
# --- zelctl.exe on the first board, as a user would run it ---
# Each check runs zelctl.exe with --port COMn and judges its exit status and output; one check
# that fails fails the whole.
zelctl_checks() {
  local exe port="COM$com_base" log="$run_dir/zelctl.log" problems=()
  exe=$(exe zelctl)
  if [ -z "$exe" ]; then failed+=("zelctl.exe (not built)"); return; fi
  say "running zelctl.exe under wine on $port"
  : >"$log"
  # zelctl.exe ARGS...: stdout into $run_dir/zelctl.out (and $out, without carriage returns),
  # stderr to the log, the exit status into $zc_status.
  local out="" zc_status=0
  zc() {
    zc_status=0
    (cd "$run_dir" && timeout 120 "$wine" "$exe" --port "$port" "$@" </dev/null >"$run_dir/zelctl.out" 2>>"$log") ||
      zc_status=$?
    out=$(tr -d '\r\0' <"$run_dir/zelctl.out")
  }
  zc list; [ "$zc_status" -eq 0 ] && grep -q "0x123 *$port" <<<"$out" || problems+=("list: $out")
  zc write 0x0200 0xBEEF 0x1234; [ "$zc_status" -eq 0 ] || problems+=("write: $out")
  zc read 0x0200 2; grep -q "words BEEF 1234" <<<"$out" || problems+=("read: $out")
  zc dump zelctl-dump.bin; [ "$zc_status" -eq 0 ] || problems+=("dump FILE")
  zc dump -; [ "$zc_status" -eq 0 ] || problems+=("dump -")
  cmp -s "$run_dir/zelctl-dump.bin" "$run_dir/zelctl.out" || problems+=("dump - differs from dump FILE")
  [ "$(stat -c %s "$run_dir/zelctl.out" 2>/dev/null)" = 9216 ] || problems+=("dump -: not 9216 bytes")
  zc load zelctl-dump.bin; grep -q "loaded 9216 bytes" <<<"$out" || problems+=("load: $out")
  zc watch --interval 50 --duration 2
  [ "$zc_status" -eq 0 ] && grep -q "snapshot 1 " <<<"$out" && grep -q "^MFR" <<<"$out" || problems+=("watch: exit $zc_status")
  zc read 0x0101; [ "$zc_status" -eq 2 ] || problems+=("read 0x0101: exit $zc_status, not 2")
  # A capture made through the DLL, decoded by tshark with the dissector.
  local traced=""
  if command -v tshark >/dev/null; then
    rm -f "$run_dir/zelctl-trace.pcapng"
    zc --trace zelctl-trace.pcapng read 0x0200 2
    traced=$(tshark -X "lua_script:$root/tools/wireshark/zelport.lua" -n -r "$run_dir/zelctl-trace.pcapng" \
      -T fields -e zelport.direction -e zelport.address 2>/dev/null || true)
    grep -q "0x0200" <<<"$traced" || problems+=("--trace: no request for 0x0200 in the capture: $traced")
  else
    skipped+=("zelctl.exe --trace (tshark is not installed; Debian: tshark)")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    ran+=("zelctl.exe on $port: list, write, read, dump (file and -), load, watch, a refused read${traced:+, a capture tshark decodes}")
  else
    failed+=("zelctl.exe (log $log): ${problems[*]}")
    tail -n 10 "$log"
  fi
}
zelctl_checks

# --- zelctl.exe wait and events on the first board, listed by its COM name ---
zelctl_events_checks() {
  local exe port="COM$com_base" log="$run_dir/zelctl-events.log" problems=() out status
  exe=$(exe zelctl)
  if [ -z "$exe" ]; then failed+=("zelctl.exe wait/events (not built)"); return; fi
  say "running zelctl.exe wait and events under wine on $port"
  : >"$log"
  ev_zc() {
    status=0
    out=$(cd "$run_dir" && timeout 120 "$wine" "$exe" --port "$port" "$@" </dev/null 2>>"$log" | tr -d '\r\0') ||
      status=$?
    echo "$out" >>"$log"
  }
  ev_zc wait --duration 10
  [ "$status" -eq 0 ] && grep -q "^$port\$" <<<"$out" || problems+=("wait: exit $status: $out")
  ev_zc wait --gone --duration 2
  [ "$status" -eq 3 ] || problems+=("wait --gone on a present board: exit $status, not 3")
  ev_zc events --duration 2
  [ "$status" -eq 0 ] && grep -q "^arrived $port" <<<"$out" || problems+=("events: exit $status: $out")
  ev_zc --json events --duration 2
  grep -q "\"location\": \"$port\"" <<<"$out" || problems+=("events --json: $out")
  if [ ${#problems[@]} -eq 0 ]; then
    ran+=("zelctl.exe on $port: wait, wait --gone timing out (3), events and events --json with --duration")
  else
    failed+=("zelctl.exe wait/events (log $log): ${problems[*]}")
  fi
}
zelctl_events_checks

# --- what zelctl.exe says when a TLS open fails for the client's own settings: ZELPORT_TLS_CA set
# but empty (wine hands the empty variable to the program as Windows does), and an EC client key ---
tls_setting_checks() {
  local exe log="$run_dir/zelctl-tls.log" problems=() out status
  exe=$(exe zelctl)
  if [ -z "${tls_port:-}" ] || [ -z "$exe" ]; then
    skipped+=("zelctl.exe TLS setting messages (no TLS board, or zelctl.exe not built)")
    return
  fi
  tls_zc() {
    status=0
    out=$(cd "$run_dir" && env ZELPORT_SCAN=0 "$@" timeout 120 "$wine" "$exe" --port "tls://127.0.0.1:$tls_port" \
      read 0x0000 </dev/null 2>&1 | tr -d '\r\0') || status=$?
    echo "$out" >>"$log"
  }
  local windows_tls="Z:${tls//\//\\}\\"
  tls_zc ZELPORT_TLS_CA= ZELPORT_TLS_CERT="${windows_tls}client.crt" ZELPORT_TLS_KEY="${windows_tls}client.key"
  grep -q "ZELPORT_TLS_CA is set but empty" <<<"$out" || problems+=("empty ZELPORT_TLS_CA: $out")
  tls_zc ZELPORT_TLS_CA="${windows_tls}ca.crt" ZELPORT_TLS_CERT="${windows_tls}client-ec.crt" \
    ZELPORT_TLS_KEY="${windows_tls}client-ec.key"
  grep -q "client key not supported" <<<"$out" || problems+=("EC client key: $out")
  if [ ${#problems[@]} -eq 0 ]; then
    ran+=("zelctl.exe TLS setting messages: empty ZELPORT_TLS_CA, EC client key")
  else
    failed+=("zelctl.exe TLS setting messages (log $log): ${problems[*]}")
  fi
}
tls_setting_checks

# --- the virtual board on Windows: zelsim.exe on a loopback port, scripted through its TCP
# control port, and zelctl.exe demo, --sim and doctor with their in-process board ---
windows_board_checks() {
  local zelctl_exe zelsim_exe log="$run_dir/windows-board.log" problems=() out status
  zelctl_exe=$(exe zelctl)
  zelsim_exe=$(exe zelsim)
  if [ -z "$zelsim_exe" ] || [ -z "$zelctl_exe" ]; then failed+=("zelsim.exe (not built)"); return; fi
  say "running zelsim.exe and zelctl.exe demo/--sim/doctor under wine"
  : >"$log"
  run_zelctl() {
    status=0
    out=$(cd "$run_dir" && timeout 120 "$wine" "$zelctl_exe" "$@" </dev/null 2>>"$log" | tr -d '\r\0') || status=$?
  }
  "$wine" "$zelsim_exe" --listen 0 --control-port 0 >"$run_dir/zelsim-exe.out" 2>>"$log" </dev/null &
  local sim_pid=$!
  sim_pids+=("$sim_pid")
  for _ in $(seq 600); do [ "$(wc -l <"$run_dir/zelsim-exe.out")" -ge 2 ] && break; sleep 0.1; done
  local location control
  location=$(sed -n 1p "$run_dir/zelsim-exe.out" | tr -d '\r')
  control=$(sed -n 2p "$run_dir/zelsim-exe.out" | tr -d '\r')
  case "$location" in
    socket://127.0.0.1:*)
      local reply
      reply=$(python3 -c 'import socket, sys
host, port = sys.argv[1].rsplit(":", 1)
s = socket.create_connection((host, int(port)), timeout=30)
s.sendall(b"set-word 0x100 0xBEEF\n")
print(s.makefile().readline().strip())' "$control" 2>>"$log" || true)
      [ "$reply" = ok ] || problems+=("zelsim.exe control port: '$reply'")
      run_zelctl --port "$location" read 0x0100 2
      grep -q "words BEEF 0102" <<<"$out" || problems+=("zelctl.exe on zelsim.exe: $out")
      ;;
    *) problems+=("zelsim.exe printed no location: $location") ;;
  esac
  kill "$sim_pid" 2>/dev/null || true
  run_zelctl demo
  [ "$status" -eq 0 ] && grep -q "^Done" <<<"$out" || problems+=("demo: exit $status")
  run_zelctl --sim read 0x0100 2
  grep -q "words 0100 0102" <<<"$out" || problems+=("--sim read: $out")
  run_zelctl --sim list
  grep -q "socket://127.0.0.1:" <<<"$out" || problems+=("--sim list shows no location: $out")
  run_zelctl --sim doctor
  [ "$status" -eq 0 ] && grep -q "opens" <<<"$out" || problems+=("--sim doctor: exit $status: $out")
  run_zelctl --help
  grep -q "man zelctl" <<<"$out" && problems+=("--help names man, which Windows lacks")
  # wine's console takes the terminal mode but shows the sequences as text: watch must notice and
  # draw plain frames (their title has no "Ctrl-C stops"). script gives wine a terminal.
  if command -v script >/dev/null; then
    local screen
    screen=$(cd "$run_dir" && timeout 120 script -qfc "'$wine' '$zelctl_exe' --sim watch --interval 100 --duration 2" \
      /dev/null </dev/null 2>>"$log" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r\0' || true)
    if ! grep -q "zelctl *watch" <<<"$screen" || grep -q "Ctrl-C" <<<"$screen"; then
      problems+=("watch on a console that shows escape sequences as text drew no plain frames")
    fi
  else
    skipped+=("zelctl.exe watch on a wine console (script is not installed; Debian: bsdutils)")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    ran+=("zelsim.exe on loopback TCP with its control port; zelctl.exe demo, --sim read/list/doctor, --help without man, watch's plain frames on a console that shows escape sequences as text")
  else
    failed+=("zelsim.exe / zelctl.exe --sim (log $log): ${problems[*]}")
  fi
}
windows_board_checks

skipped+=("zel_api_tests, zel_serial_posix_tests, zel_discovery_posix_tests, sim and tools tests (they run on Linux; on Windows zel_windows_tests runs the exchanges over zelsim boards mapped to COM ports, and zelsim.exe and zelctl.exe --sim run over loopback TCP above)")

# --- replay of a capture made through the DLL ---
# zel_fidelity_client.exe runs its session against a zelsim board whose faults are scripted as
# in tests/replay/replay_fidelity_test.cpp, with ZELPORT_TRACE on; zelsim --replay of that capture
# then serves the same client, which must print the same lines, and zelsim must say the run
# followed the capture.
replay_fidelity() {
  local exe port="COM$fidelity_com" ctl="$run_dir/fidelity.ctl" log="$run_dir/fidelity.log" pid status=0
  exe=$(exe zel_fidelity_client)
  if [ -z "$exe" ]; then failed+=("replay of a DLL capture (zel_fidelity_client.exe not built)"); return; fi
  say "recording zel_fidelity_client.exe through the DLL on $port, then replaying it"
  rm -f "$run_dir"/fidelity-*.pcapng
  "$zelsim" --control "$ctl" --link "$fidelity_link" >"$run_dir/fidelity-live.out" 2>&1 </dev/null &
  pid=$!
  sim_pids+=("$pid")
  for _ in $(seq 100); do [ -s "$run_dir/fidelity-live.out" ] && break; sleep 0.05; done
  local faults=(none none none none noise "other-sequence delta=3" "delay ms=100" split none none none none
    none malformed none none "delay ms=500" "delay ms=600" none "silent trailing=0201000700" none)
  exec {commands}>"$ctl" {replies}<"$ctl.reply"
  echo "ping fidelity" >&"$commands"
  while read -r line <&"$replies"; do [ "$line" = "ok fidelity" ] && break; done
  for fault in "${faults[@]}"; do
    echo "fault $fault" >&"$commands"
    read -r line <&"$replies"
  done
  exec {commands}>&- {replies}<&-
  (cd "$run_dir" && ZELPORT_SCAN=0 ZELPORT_DEVICES="$port" ZELPORT_TRACE=fidelity-dll.pcapng \
    timeout 300 "$wine" "$exe" </dev/null >"$run_dir/fidelity-live.txt" 2>"$log") || status=$?
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$status" -ne 0 ] || [ ! -s "$run_dir/fidelity-dll.pcapng" ]; then
    failed+=("replay of a DLL capture: the recording run failed (exit $status, log $log)")
    return
  fi
  rm -f "$fidelity_link"
  "$zelsim" --replay "$run_dir/fidelity-dll.pcapng" --strict --link "$fidelity_link" \
    >"$run_dir/fidelity-replay.out" 2>&1 </dev/null &
  pid=$!
  sim_pids+=("$pid")
  for _ in $(seq 100); do [ -L "$fidelity_link" ] && break; sleep 0.05; done
  (cd "$run_dir" && ZELPORT_SCAN=0 ZELPORT_DEVICES="$port" ZELPORT_TRACE=fidelity-replayed.pcapng \
    timeout 300 "$wine" "$exe" </dev/null >"$run_dir/fidelity-replayed.txt" 2>>"$log") || status=$?
  kill "$pid" 2>/dev/null || true
  local replay_status=0
  wait "$pid" 2>/dev/null || replay_status=$?
  local problems=()
  [ "$status" -eq 0 ] || problems+=("the replayed run exited with $status")
  [ "$replay_status" -eq 0 ] || problems+=("zelsim: $(tail -n 1 "$run_dir/fidelity-replay.out")")
  if ! diff <(tr -d '\r' <"$run_dir/fidelity-live.txt") <(tr -d '\r' <"$run_dir/fidelity-replayed.txt") >>"$log"; then
    problems+=("the client saw something else (diff in $log)")
  fi
  grep -q "ZelReadWord(0060) -> 0 error 9" <(tr -d '\r' <"$run_dir/fidelity-live.txt") ||
    problems+=("the recorded session did not see its scripted faults")
  if [ ${#problems[@]} -eq 0 ]; then
    ran+=("replay of a capture made through the DLL: $(grep -c . "$run_dir/fidelity-live.txt") calls alike, $(tail -n 1 "$run_dir/fidelity-replay.out" | sed 's/^zelsim: //')")
  else
    failed+=("replay of a DLL capture: ${problems[*]}")
  fi
}
replay_fidelity

# --- a traced board left open at exit: the DLL writes what is queued as the process ends, so
# every capture holds every request and answer (several runs: a loss shows in some runs only) ---
left_open_trace() {
  local exe port="COM$com_base" log="$run_dir/left-open.log" runs=5 problems=() run status made
  exe=$(exe zel_trace_left_open)
  if [ -z "$exe" ]; then failed+=("traced board left open at exit (zel_trace_left_open.exe not built)"); return; fi
  say "running zel_trace_left_open.exe $runs times on $port with ZELPORT_TRACE"
  : >"$log"
  for ((run = 1; run <= runs; run++)); do
    rm -f "$run_dir/left-open-$run.pcapng"
    status=0
    made=$(cd "$run_dir" && ZELPORT_SCAN=0 ZELPORT_DEVICES="$port" ZELPORT_TRACE="left-open-$run.pcapng"       timeout 120 "$wine" "$exe" 200 </dev/null 2>>"$log" | tr -d '\r') || status=$?
    made=${made#requests }
    if [ "$status" -ne 0 ] || ! [[ "$made" =~ ^[0-9]+$ ]]; then
      problems+=("run $run: exit $status: $made")
    elif ! python3 "$root/tests/windows/trace_records_check.py" "$run_dir/left-open-$run.pcapng" "$made" >>"$log" 2>&1; then
      problems+=("run $run: $(tail -n 1 "$log")")
    fi
  done
  if [ ${#problems[@]} -eq 0 ]; then
    ran+=("traced board left open at exit: $runs runs, every request and answer in each capture")
  else
    failed+=("traced board left open at exit (log $log): ${problems[*]}")
  fi
}
left_open_trace
run_program zel_thread_codes "$(exe zel_thread_codes)"

skipped+=("WineBoards.OpenPortIsExclusive (wine does not enforce share mode 0 on COM ports)")

echo
printf 'windows-test: ran: %s\n' "${ran[@]}"
printf 'windows-test: skipped: %s\n' "${skipped[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'windows-test: FAILED: %s\n' "${failed[@]}"
  exit 1
fi
say "all passed"
