#!/bin/bash
# Requests per second and latency of the card's HTTP server under wrk, for "Beat.w" and a
# 100 KiB file, next to Debian's lighttpd serving the same directory (the file, and a static
# copy of Beat.w's reply). Both listen on loopback only; lighttpd runs in the foreground with a
# configuration of its own, never as the system's service.
#
#   bench/web_wrk.sh BUILD_DIR [SECONDS] [CONNECTIONS]
# Needs wrk and lighttpd (apt-get install wrk lighttpd; not in scripts/setup, since the
# suite does not need them).
set -eu
build=$(cd "$1" && pwd)
secs=${2:-10}
conns=${3:-32}
for p in wrk lighttpd; do command -v $p >/dev/null || { echo "web_wrk: $p is not installed" >&2; exit 2; }; done

tmp=$(mktemp -d)
srv=""
lpid=""
cleanup() {
  [ -n "$lpid" ] && kill "$lpid" 2>/dev/null && wait "$lpid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  [ -n "$srv" ] && wait "$srv" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

mkdir "$tmp/www"
head -c 102400 /dev/urandom >"$tmp/www/file.bin"
printf '{\n\t"code":\t0,\n\t"description":\tnull\n}' >"$tmp/www/beat.json"
printf 'wrk.method = "POST"\nwrk.body = "{}"\nwrk.headers["Content-Type"] = "application/json"\n' >"$tmp/post.lua"

# The card's server: its address is printed once it listens; it stops when fd 3 closes.
mkfifo "$tmp/ctl"
"$build/bench/bench_web_server" "$tmp/www" "$(free_port)" <"$tmp/ctl" >"$tmp/srv.out" 2>/dev/null &
srv=$!
exec 3>"$tmp/ctl"
for _ in $(seq 100); do grep -q '^url ' "$tmp/srv.out" && break; sleep 0.1; done
card=$(sed -n 's/^url //p' "$tmp/srv.out")
[ -n "$card" ] || { echo "web_wrk: the card's server did not start" >&2; exit 1; }

lport=$(free_port)
cat >"$tmp/lighttpd.conf" <<CONF
server.document-root = "$tmp/www"
server.bind = "127.0.0.1"
server.port = $lport
server.errorlog = "$tmp/lighttpd.err"
server.modules = ()
mimetype.assign = ( ".bin" => "application/octet-stream", ".json" => "application/json" )
CONF
lighttpd -D -f "$tmp/lighttpd.conf" 3>&- &
lpid=$!
for _ in $(seq 100); do (exec 9<>/dev/tcp/127.0.0.1/$lport) 2>/dev/null && break; sleep 0.1; done
light="http://127.0.0.1:$lport"

run() {  # name url [wrk options]
  local name=$1 url=$2; shift 2
  local out
  out=$(wrk 3>&- -t2 -c"$conns" -d"${secs}s" --latency "$@" "$url")
  printf '%-34s %12s req/s   latency avg %-9s p50 %-9s p99 %s\n' "$name" \
    "$(awk '/^Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '$1 == "Latency" && NF >= 4 {print $2; exit}' <<<"$out")" \
    "$(awk '$1 == "50%" {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
  if grep -q 'Non-2xx' <<<"$out"; then echo "  $(grep 'Non-2xx' <<<"$out")"; fi
}
echo "wrk: 2 threads, $conns connections, ${secs} s each"
run "card: POST Beat.w" "$card/Beat.w" -s "$tmp/post.lua"
run "card: GET 100 KiB file" "$card/file.bin"
run "lighttpd: GET Beat.w reply (static)" "$light/beat.json"
run "lighttpd: GET 100 KiB file" "$light/file.bin"
