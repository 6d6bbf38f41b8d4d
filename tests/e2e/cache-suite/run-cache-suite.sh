#!/usr/bin/env bash
# The public HTTP cache test suite (npm http-cache-tests) against the engine host as a
# forward proxy: installs the suite's pinned packages into the build tree, starts the
# suite's origin server and the engine on loopback, runs every test, writes the results to
# the build tree and fails when a test recorded in engine-passes.txt no longer passes.
#
#   run-cache-suite.sh HOST WORK SOURCE
#
# HOST: the engine host program. WORK: a folder of the build tree for the packages, the
# results (results.json, summary.txt) and the last run's logs. SOURCE: this folder (the
# package files, run-suite.mjs and engine-passes.txt).
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 HOST WORK SOURCE" >&2
  exit 2
fi
host=$1
work=$2
source_dir=$(cd "$3" && pwd)
runner=$source_dir/run-suite.mjs

die() {
  echo "e2e_CacheSuite: $*" >&2
  exit 1
}

[ -x "$host" ] || die "the engine host $host is missing or not executable"
command -v node >/dev/null || die "node is missing (Debian's nodejs package)"
command -v npm >/dev/null || die "npm is missing (Debian's npm package)"
command -v flock >/dev/null || die "flock is missing (util-linux)"
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] || die "node $node_major is too old for the suite's undici: 18 or later"

mkdir -p "$work"
work=$(cd "$work" && pwd)
run=$(mktemp -d "${TMPDIR:-/tmp}/tz-cache-suite-XXXXXX")
pids=()  # every process started, stopped in reverse order on exit

stop_pid() {  # pid: TERM, a bounded wait, then KILL
  local pid=$1 i
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local i
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  # The logs stay in the build tree for a failure's reader; the cache and settings go.
  for log in engine.log origin.log runner.log; do
    [ -f "$run/$log" ] && cp "$run/$log" "$work/$log"
  done
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The suite's packages, as the lock pins them ------------------------------------------
npm_dir=$work/npm
mkdir -p "$npm_dir"
lock_sum=$(cat "$source_dir/package-lock.json" "$source_dir/package.json" | sha256sum | cut -d" " -f1)
stamp=$npm_dir/installed.sha256
{
  # Two builds sharing a build tree must not install over each other.
  flock -w 300 9 || die "another run held the package folder $npm_dir for 300 s"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ] || [ ! -f "$npm_dir/node_modules/http-cache-tests/package.json" ]; then
    echo "Installing the suite's npm packages into $npm_dir"
    rm -f "$stamp"
    cp "$source_dir/package.json" "$source_dir/package-lock.json" "$npm_dir/"
    # In the background, so that a signal to this script is heard at once.
    (cd "$npm_dir" && exec timeout 300 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) \
      >"$run/npm.log" 2>&1 9>&- &
    pids+=($!)
    if ! wait $!; then
      cat "$run/npm.log" >&2
      die "could not install the suite's npm packages with npm ci (is the npm registry reachable?)"
    fi
    echo "$lock_sum" >"$stamp"
  fi
} 9>"$work/npm.lock"
suite=$npm_dir/node_modules/http-cache-tests

# --- Ports ---------------------------------------------------------------------------------
# Claimed as the C++ tests claim theirs (tests/support/FreePort.h): below the kernel's range
# for outgoing connections, from a random place, each held by a lock on a file named after it
# for as long as this script (and what it starts) runs, so that no parallel test takes it
# between the check and the engine's bind.
claim_dir=/tmp/tz-test-ports-$(id -u)
mkdir -p "$claim_dir" && chmod 700 "$claim_dir"
claimed=()
claim_ports() {  # count: appends that many claimed ports to claimed[]
  local want=$(( ${#claimed[@]} + $1 )) high low span port fd attempt
  read -r high _ </proc/sys/net/ipv4/ip_local_port_range || high=32768
  [ "$high" -ge 2048 ] || high=32768
  low=$((high > 12000 ? high - 10000 : 1024))
  span=$((high - low))
  for ((attempt = 0; attempt < 500 && ${#claimed[@]} < want; attempt++)); do
    port=$((low + (RANDOM * 32768 + RANDOM) % span))
    exec {fd}>>"$claim_dir/$port" || continue
    if flock -n "$fd" && [ "$(node "$runner" can-bind "$port")" = "$port" ]; then
      claimed+=("$port")
    else
      exec {fd}>&-
    fi
  done
  [ "${#claimed[@]}" -eq "$want" ] || die "found no free loopback ports in $low-$high"
}

# --- The suite's origin server --------------------------------------------------------------
# It listens on a port of the kernel's choosing and writes it down once it does.
node "$runner" serve --suite "$suite" --port-file "$run/origin.port" --pidfile "$run/origin.pid" \
  >"$run/origin.log" 2>&1 &
pids+=($!)
origin_pid=$!
for ((i = 0; i < 300; i++)); do
  [ -s "$run/origin.port" ] && break
  kill -0 "$origin_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$run/origin.port" ]; then
  cat "$run/origin.log" >&2
  die "the suite's origin server did not start listening within 30 s"
fi
origin_port=$(cat "$run/origin.port")
base=http://127.0.0.1:$origin_port

# --- The engine ------------------------------------------------------------------------------
engine_pid=""
start_engine() {  # proxy-port config-port: 0 once it accepts connections on the proxy port
  local proxy_port=$1 config_port=$2 i
  rm -rf "$run/machine" "$run/user"
  mkdir -p "$run/machine" "$run/user"
  chmod 700 "$run/machine" "$run/user"
  # The settings hive as the registry layer writes it: the proxy port on loopback only and
  # the configuration port.
  cat >"$run/machine/machine.hive" <<EOF
TZHIVE 1
K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :HTTP :Setup
V :Port D $proxy_port
V :AcceptIP S :127.0.0.1
K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :Orrery :Setup
V :Port D $config_port
END
EOF
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    TZ_MACHINE_DIR="$run/machine" TZ_USER_DIR="$run/user" TZ_NAMESPACE="cachesuite$$" \
    "$host" >>"$run/engine.log" 2>&1 &
  engine_pid=$!
  pids+=("$engine_pid")
  for ((i = 0; i < 600; i++)); do
    grep -q 'status 138: Accepting Connections' "$run/engine.log" && break
    kill -0 "$engine_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  # The engine goes on without a listening socket it could not open, and says so.
  grep -q "Listening on port $proxy_port\." "$run/engine.log" || return 1
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null
}
proxy_port=""
for attempt in 1 2 3; do
  claim_ports 2
  p=${claimed[-2]}
  c=${claimed[-1]}
  echo "engine start $attempt: proxy port $p, configuration port $c" >>"$run/engine.log"
  if start_engine "$p" "$c"; then
    proxy_port=$p
    break
  fi
  stop_pid "$engine_pid"
done
if [ -z "$proxy_port" ]; then
  tail -40 "$run/engine.log" >&2
  die "the engine did not accept connections on its proxy port (3 tries, each with new ports)"
fi

# --- The suite -------------------------------------------------------------------------------
results=$work/results.json
rm -f "$results" "$work/summary.txt"
# The runner bounds itself to 300 s; the outer bound is for a runner that hangs regardless.
# In the background, so that a signal to this script is heard at once.
timeout -k 5 360 node "$runner" run --suite "$suite" --base "$base" --proxy "127.0.0.1:$proxy_port" \
  --timeout 300 >"$results.part" 2>"$run/runner.log" &
pids+=($!)
set +e
wait $!
rc=$?
set -e
if [ "$rc" -ne 0 ] && [ "$rc" -ne 2 ]; then
  cat "$run/runner.log" >&2
  die "the suite's run could not be done (exit status $rc)"
fi
mv "$results.part" "$results"
kill -0 "$origin_pid" 2>/dev/null || { cat "$run/origin.log" >&2; die "the suite's origin server stopped during the run"; }
kill -0 "$engine_pid" 2>/dev/null || { tail -40 "$run/engine.log" >&2; die "the engine stopped during the run"; }
set +e
node "$runner" check --results "$results" --expect "$source_dir/engine-passes.txt" | tee "$work/summary.txt"
status=${PIPESTATUS[0]}
set -e
echo "results: $results"
if [ "$rc" -eq 2 ]; then
  die "the suite's run timed out after 300 s before every test finished"
fi
[ "$status" -eq 0 ] || die "tests recorded in engine-passes.txt no longer pass (see above)"
echo "e2e_CacheSuite: passed"
