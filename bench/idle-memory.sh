#!/usr/bin/env bash
# Memory per idle browser connection of the engine alone, without the peers and the rate
# runs of scripts/bench: starts the host of an existing release build (build/bench-release,
# or IDLE_HOST) with a hive of its own in a temporary folder, then either
#   idle COUNT - opens COUNT idle connections and prints the host's RSS before and after
#                and the growth per connection in KiB, or
#   max COUNT  - opens idle connections in steps of IDLE_STEP (1000) up to COUNT, one GET of
#                a 1 KiB file through the engine after each step, and prints the most held
#                with the GET served, the number opened and why it stopped.
# The descriptor limit is raised to what COUNT needs where the hard limit allows, and the
# one in force is printed. Connections past 25,000 come from further loopback addresses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=${1:-idle}
count=${2:-10000}
host=${IDLE_HOST:-$root/build/bench-release/bin/corvantile}
tool=(python3 "$root/bench/benchtool.py")
[ -x "$host" ] || { echo "no engine host at $host: build the release first" >&2; exit 1; }
case "$mode" in idle | max) ;; *) echo "the mode is idle or max, not $mode" >&2; exit 1 ;; esac

want=$((count + 8192))
ulimit -n "$want" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
echo "descriptor limit $(ulimit -n)"

work=$(mktemp -d /tmp/tz-idle-XXXXXX)
host_pid=""
origin_pid=""
cleanup() {
  for pid in $origin_pid $host_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/machine" "$work/user" "$work/www"
chmod 700 "$work/machine" "$work/user"
head -c 1024 /dev/zero | tr '\0' x >"$work/www/c1k"
read -r port config_port origin_port <<<"$("${tool[@]}" freeports 3)"
cat >"$work/machine/machine.hive" <<HIVE
TZHIVE 1
K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :HTTP :Setup
V :Port D $port
V :AcceptIP S :127.0.0.1
K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :Orrery :Setup
V :Port D $config_port
END
HIVE

env -u DISPLAY TZ_MACHINE_DIR="$work/machine" TZ_USER_DIR="$work/user" TZ_NAMESPACE="idle$$" \
  "$host" >"$work/host.log" 2>&1 &
host_pid=$!
"${tool[@]}" wait-port "$port" 30 || { tail -20 "$work/host.log" >&2; exit 1; }
sleep 2
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$host_pid/status"; }

if [ "$mode" = max ]; then
  (cd "$work/www" && exec python3 -m http.server --bind 127.0.0.1 "$origin_port" >/dev/null 2>&1) &
  origin_pid=$!
  "${tool[@]}" wait-port "$origin_port" 10
  read -r best opened why <<<"$("${tool[@]}" idle-max --port "$port" --origin "$origin_port" --path /c1k \
    --max "$count" --step "${IDLE_STEP:-1000}" --bound 600)"
  echo "most idle connections held with a GET served: $best (opened $opened; ${why//_/ }); RSS $(rss) KiB"
else
  before=$(rss)
  "${tool[@]}" idle --port "$port" --count "$count" --ready "$work/ready" --hold 300 &
  idle_pid=$!
  for _ in $(seq 1 3000); do [ -e "$work/ready" ] && break; sleep 0.1; done
  sleep 3
  after=$(rss)
  opened=$(cat "$work/ready" 2>/dev/null || echo 0)
  echo "RSS $before -> $after KiB with $opened idle connections:" \
    "$(awk -v a="$after" -v b="$before" -v n="$opened" 'BEGIN { printf "%.2f", (n > 0 ? (a - b) / n : 0) }') KiB each"
  touch "$work/ready.done"
  wait "$idle_pid" || true
fi
