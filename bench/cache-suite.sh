#!/usr/bin/env bash
# The public HTTP cache test suite (npm http-cache-tests) against our engine and against
# Squid, both as forward proxies on loopback, each test judged on its own, and a side-by-side
# table of every required and optimal test in bench/CACHE-SUITE.md.
#
#   bench/cache-suite.sh [HOST]
#
# HOST: the engine host to run; without it a release build is made in build/bench-release.
# The engine's run is the one e2e_CacheSuite makes (tests/e2e/cache-suite/run-cache-suite.sh,
# into build/bench-cache-suite); Squid runs with a memory cache only. Installs Squid when it
# is missing, starts everything on free 127.0.0.1 ports and stops all it started.
# CACHE_SUITE_OUT (bench/CACHE-SUITE.md) is where the table goes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
root=$(tz_root)
cd "$root"
command_line="bench/cache-suite.sh${1:+ $1}"
out=${CACHE_SUITE_OUT:-$root/bench/CACHE-SUITE.md}

# The build's own packages only when this script builds.
if [ $# -ge 1 ]; then TZ_PACKAGES=(); fi
TZ_PACKAGES+=(squid python3)
# Debian's npm comes apart from its nodejs; a node from elsewhere brings its own npm.
command -v node >/dev/null || TZ_PACKAGES+=(nodejs)
command -v npm >/dev/null || TZ_PACKAGES+=(npm)
tz_install_packages

if [ $# -ge 1 ]; then
  host=$(realpath "$1")
  engine_build="the host given, $host"
else
  commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
  # A look that leaves the index as it is, at what the engine is built from: the tests and
  # the benchmarks are not part of it.
  if [ -n "$(git -C "$root" --no-optional-locks status --porcelain --untracked-files=no -- . ':!tests' ':!bench' 2>/dev/null)" ]; then
    commit="$commit with changes not committed"
  fi
  engine_build="a release build of commit $commit"
  build=$root/build/bench-release
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTZ_BUILD_TESTS=OFF
  cmake --build "$build" -j "$(tz_jobs)"
  host=$build/bin/corvantile
fi
[ -x "$host" ] || { echo "the engine host $host is missing" >&2; exit 1; }

suite_src=$root/tests/e2e/cache-suite
runner=$suite_src/run-suite.mjs
results_dir=$root/build/bench-cache-suite
tool=(python3 "$root/bench/benchtool.py")

work=$(mktemp -d /tmp/tz-cache-bench-XXXXXX)
# Squid drops to its own user when started as root; it must reach its folder.
chmod 755 "$work"
pids=()
made_run_dir=""

descendants() {  # pid: every process below it
  local kid
  for kid in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$kid"
    descendants "$kid"
  done
}

stop_pid() {  # pid: TERM, a bounded wait, then KILL for it and anything it forked
  local pid=$1 kids i
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kids=$(descendants "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" $kids 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local i
  set +e
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  # Squid's and the origin's logs stay beside the results for a reader of a failed run.
  [ -f "$work/squid/cache.log" ] && cp "$work/squid/cache.log" "$results_dir/squid-cache.log"
  [ -f "$work/origin.log" ] && cp "$work/origin.log" "$results_dir/squid-origin.log"
  [ -f "$work/squid-runner.log" ] && cp "$work/squid-runner.log" "$results_dir/squid-runner.log"
  [ -n "$made_run_dir" ] && rmdir "$made_run_dir" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "stopped by SIGINT" >&2; exit 130' INT
trap 'echo "stopped by SIGTERM" >&2; exit 143' TERM

# --- Our engine: the harness of the test suite, with its packages ---------------------------
echo "== the engine: $host"
set +e
bash "$suite_src/run-cache-suite.sh" "$host" "$results_dir" "$suite_src" &
pids+=($!)
wait $!
engine_rc=$?
set -e
engine_json=$results_dir/results.json
# A recorded pass lost still leaves a full run to compare; no results means no run.
[ -s "$engine_json" ] || { echo "the engine's run gave no results (exit status $engine_rc)" >&2; exit 1; }
engine_version=$(grep -m1 '^Corvantile ' "$results_dir/engine.log" || echo "Corvantile (version not printed)")
suite=$results_dir/npm/node_modules/http-cache-tests

# --- The suite's origin server, a fresh one for Squid ---------------------------------------
node "$runner" serve --suite "$suite" --port-file "$work/origin.port" --pidfile "$work/origin.pid" \
  >"$work/origin.log" 2>&1 &
pids+=($!)
origin_pid=$!
for ((i = 0; i < 300; i++)); do
  [ -s "$work/origin.port" ] && break
  kill -0 "$origin_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/origin.port" ] || { cat "$work/origin.log" >&2; echo "the suite's origin server did not start" >&2; exit 1; }
origin_port=$(cat "$work/origin.port")

# --- Squid, memory cache only ---------------------------------------------------------------
read -r squid_port <<<"$("${tool[@]}" freeports 1)"
squid_dir=$work/squid
mkdir -p "$squid_dir"
if [ ! -d /run/squid ]; then
  mkdir -p /run/squid
  made_run_dir=/run/squid
  if [ "$(id -u)" -eq 0 ]; then chown proxy:proxy /run/squid; fi
fi
{
  echo "http_port 127.0.0.1:$squid_port"
  echo "workers 1"
  echo "pid_filename $squid_dir/squid.pid"
  echo "cache_log $squid_dir/cache.log"
  echo "access_log none"
  echo "cache_store_log none"
  echo "logfile_rotate 0"
  echo "coredump_dir $squid_dir"
  echo "pinger_enable off"
  echo "http_access allow all"
  echo "via off"
  echo "forwarded_for delete"
  echo "shutdown_lifetime 0 seconds"
  echo "visible_hostname bench"
  echo "maximum_object_size_in_memory 1 MB"
  echo "cache_mem 256 MB"
  if [ "$(id -u)" -eq 0 ]; then echo "cache_effective_user proxy"; fi
} >"$squid_dir/squid.conf"
if [ "$(id -u)" -eq 0 ]; then chown -R proxy:proxy "$squid_dir"; fi
squid --foreground -n "tzcs$$" -f "$squid_dir/squid.conf" >>"$squid_dir/stdout" 2>&1 &
pids+=($!)
"${tool[@]}" wait-port "$squid_port" 30 ||
  { tail -20 "$squid_dir/cache.log" >&2; echo "Squid did not listen on port $squid_port within 30 s" >&2; exit 1; }
squid_version="Squid $(squid -v | sed -n '1s/^Squid Cache: Version //p')"
squid_package=$(dpkg-query -W -f='${Version}' squid 2>/dev/null || true)
[ -z "$squid_package" ] || squid_version="$squid_version (Debian package $squid_package)"

echo "== Squid: $squid_version"
squid_json=$work/squid.json
set +e
timeout -k 5 360 node "$runner" run --suite "$suite" --base "http://127.0.0.1:$origin_port" \
  --proxy "127.0.0.1:$squid_port" --timeout 300 >"$squid_json" 2>"$work/squid-runner.log" &
pids+=($!)
wait $!
squid_rc=$?
set -e
if [ "$squid_rc" -ne 0 ] && [ "$squid_rc" -ne 2 ]; then
  cat "$work/squid-runner.log" >&2
  echo "the suite's run against Squid could not be done (exit status $squid_rc)" >&2
  exit 1
fi
cp "$squid_json" "$results_dir/squid-results.json"
node "$runner" check --results "$squid_json" | sed -n 1,2p

# --- The table --------------------------------------------------------------------------------
undici_version=$(node -p "require('$results_dir/npm/node_modules/undici/package.json').version")
CS_COMMAND="$command_line" CS_DATE=$(date -u '+%Y-%m-%d %H:%M UTC') CS_NODE=$(node --version) \
CS_UNDICI=$undici_version CS_ENGINE="$engine_version, $engine_build" CS_SQUID=$squid_version \
  python3 - "$engine_json" "$squid_json" "$out" <<'EOF'
import json, os, sys

engine, squid = (json.load(open(p)) for p in sys.argv[1:3])
env = os.environ

def short(message, width=90):
    text = " ".join((message or "").split()).replace("|", "\\|")
    for prefix in ("Assertion: ", "Setup: "):
        if text.startswith(prefix):
            text = text[len(prefix):]
    return text if len(text) <= width else text[: width - 1] + "…"

mark = {"pass": "pass", "yes": "pass", "fail": "FAIL", "optional_fail": "fail",
        "setup_fail": "setup", "retry": "retry", "untested": "—"}

def cell(entry):
    return mark.get(entry["result"], entry["result"])

def total(report, kind):
    t = report["totals"][kind]
    return f"{t['passed']}/{t['total']}"

def seconds(report):
    return f"{report['seconds']} s" + (" (timed out)" if report["timedOut"] else "")

lines = [
    "# HTTP cache suite: the engine and Squid as forward proxies",
    "",
    "Made by",
    "",
    f"    {env['CS_COMMAND']}",
    "",
    f"- date: {env['CS_DATE']}",
    f"- suite: http-cache-tests {engine['suite']}, its client on undici {env['CS_UNDICI']} and node {env['CS_NODE']}",
    f"- engine: {env['CS_ENGINE']}",
    f"- Squid: {env['CS_SQUID'].removeprefix('Squid ')}, one worker, memory cache only (256 MB), `via off`",
    "",
    "Both run on 127.0.0.1 against the suite's own origin server, and every request of a test",
    "goes to the proxy in absolute form. Each test is judged on its own: the suite's dependency",
    "gate is off, so that no freshness test hides behind one heuristic check. The surrogate",
    "tests, for caches in front of an origin, are left out.",
    "",
    "| | required passed | optimal passed | checks answered yes | run |",
    "| --- | --- | --- | --- | --- |",
    f"| engine | {total(engine, 'required')} | {total(engine, 'optimal')} | {total(engine, 'check')} | {seconds(engine)} |",
    f"| Squid | {total(squid, 'required')} | {total(squid, 'optimal')} | {total(squid, 'check')} | {seconds(squid)} |",
    "",
    "Squid is a peer here, not the reference: the tables list every required and optimal test,",
    "those Squid fails too. FAIL is a required test failed, fail an optimal one, setup a test",
    "whose own preconditions did not hold (an earlier response was not what it builds on). The",
    "messages are the suite's, shortened.",
    "",
]

gap = [(i, t) for i, t in engine["tests"].items()
       if t["kind"] == "required" and not t["passed"] and squid["tests"].get(i, {}).get("passed")]
lines += [f"## Required tests Squid passes and the engine does not ({len(gap)})", ""]
def seen(t):
    return f" (origin {t['originRequests']}/{t['requests']})" if "originRequests" in t else ""

lines += ["Origin n/m: of the test's m requests, n reached the origin before the test stopped; a",
          "reply from the cache without the origin's headers reads as \"not from cache\" to the suite.", ""]
lines += [f"- `{i}`{seen(t)}: {short(t.get('message'), 140)}" for i, t in gap] or ["none"]
lines.append("")

for kind in ("required", "optimal"):
    rows = [(i, t) for i, t in engine["tests"].items() if t["kind"] == kind]
    lines += [f"## {kind.capitalize()} tests ({len(rows)})", "",
              "| test | engine | Squid | engine's failure | Squid's failure |",
              "| --- | --- | --- | --- | --- |"]
    for i, t in rows:
        s = squid["tests"].get(i, {"result": "untested", "passed": False})
        lines.append(f"| `{i}` | {cell(t)} | {cell(s)} | "
                     f"{'' if t['passed'] else short(t.get('message'))} | "
                     f"{'' if s['passed'] else short(s.get('message'))} |")
    lines.append("")

with open(sys.argv[3], "w") as f:
    f.write("\n".join(lines))
EOF
echo "wrote $out"
if [ "$engine_rc" -ne 0 ]; then
  echo "note: the engine's harness run ended with exit status $engine_rc (see above)" >&2
fi
