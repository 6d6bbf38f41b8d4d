# The prefetch rows of scripts/bench, sourced by it: what the engine's own prefetching
# costs the people who browse through it. Uses the script's build, helpers and knobs (host,
# tool, lua, work, pids, stop_pid, wait_port, proxy_cpus, other_cpus, threads, connections,
# duration, origin_workers).
#
# Our engine alone, pinned like every proxy, against an origin of its own (nginx, on the
# other cores) that logs each request for a prefetch target. Every engine run starts from a
# fresh machine folder, so from an empty cache. In each round, in turn:
# - uncached 1 KiB (`/pf/1k`, no-store) with prefetch busy: a page of 2,000 links to pages
#   of its own server is read first (OkayToPrefetchAfter 0, MaxThreads 4), against the same
#   with PrefetchEnabled 0;
# - a cached 1 KiB html page of 20 own-server links hammered, prefetch on (as above) vs off.
# Rounds alternate which of the two goes first; the table shows each measure's median.
# Last, with OkayToPrefetchAfter 5000 the 2,000-link page is read and the uncached run
# starts at once: no link may reach the origin from the read to the end of the run (and
# after it the prefetch does start, which shows the row is not empty by accident).
#
# Knob: BENCH_PREFETCH_ROUNDS (3).

bench_prefetch() {
  local rounds=${BENCH_PREFETCH_ROUNDS:-3}
  local pf=$work/prefetch
  local pf_origin pf_engine pf_config pf_pid="" round order kind mode rps p99 errors p50
  local links_log=$pf/links.log
  read -r pf_origin pf_engine pf_config <<<"$("${tool[@]}" freeports 3)"
  mkdir -p "$pf/www/pf/l" "$pf/www/pf/m" "$pf/nginx"

  python3 - "$pf/www/pf" <<'PY'
import os, sys
root = sys.argv[1]
with open(os.path.join(root, "links2000.html"), "w") as out:
    out.write("<html><body>\n")
    for i in range(2000):
        out.write('<a href="l/%d.html">page %d</a>\n' % (i, i))
    out.write("</body></html>\n")
for i in range(2000):
    with open(os.path.join(root, "l", "%d.html" % i), "w") as out:
        out.write("<html><body><p>page %d</p></body></html>\n" % i)
for i in range(20):
    with open(os.path.join(root, "m", "%d.html" % i), "w") as out:
        out.write("<html><body><p>linked %d</p></body></html>\n" % i)
head = "<html><body>\n" + "".join('<a href="m/%d.html">link %d</a>\n' % (i, i) for i in range(20)) + "<p>"
tail = "</p></body></html>\n"
with open(os.path.join(root, "c20.html"), "w") as out:
    out.write(head + "x" * (1024 - len(head) - len(tail)) + tail)
PY
  touch -d '2 hours ago' "$pf/www/pf/c20.html"
  chmod -R a+rX "$pf/www"
  : >"$links_log"
  : >"$pf/page.log"
  chmod 666 "$links_log" "$pf/page.log"
  local body1k
  body1k=$(head -c 1024 /dev/zero | tr '\0' 'u')
  cat >"$pf/nginx/nginx.conf" <<EOF
worker_processes $origin_workers;
pid $pf/nginx/nginx.pid;
error_log $pf/nginx/error.log crit;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types { text/html html; }
  client_body_temp_path $pf/nginx/body;
  proxy_temp_path $pf/nginx/proxy;
  fastcgi_temp_path $pf/nginx/fastcgi;
  uwsgi_temp_path $pf/nginx/uwsgi;
  scgi_temp_path $pf/nginx/scgi;
  log_format uri '\$request_uri';
  server {
    listen 127.0.0.1:$pf_origin;
    root $pf/www;
    location = /pf/1k {
      default_type application/octet-stream;
      add_header Cache-Control no-store;
      return 200 "$body1k";
    }
    # Only the prefetch targets are logged: every line is a link that reached the origin.
    location /pf/l/ { access_log $links_log uri; }
    location /pf/m/ { access_log $links_log uri; }
    location = /pf/c20.html { expires 1h; access_log $pf/page.log uri; }
  }
}
EOF
  chmod 755 "$pf"
  taskset -c "$other_cpus" nginx -e "$pf/nginx/error.log" -p "$pf/nginx" -c "$pf/nginx/nginx.conf" \
    >"$pf/nginx/stdout" 2>&1 &
  local pf_nginx=$!
  pids+=("$pf_nginx")
  wait_port "$pf_origin" "the prefetch origin"

  pf_links() { wc -l <"$links_log"; }

  pf_engine_start() {  # name enabled(0|1) okay_ms
    local dir=$pf/engine-$1
    rm -rf "$dir"
    mkdir -p "$dir/machine" "$dir/user"
    chmod 700 "$dir/machine" "$dir/user"
    cat >"$dir/machine/machine.hive" <<EOF
TZHIVE 1
K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :HTTP :Setup
V :Port D $pf_engine
V :AcceptIP S :127.0.0.1
K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :HTTP%20Prefetch
V :PrefetchEnabled D $2
V :OkayToPrefetchAfter D $3
V :MaxThreads D 4
K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :Orrery :Setup
V :Port D $pf_config
END
EOF
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
      TZ_MACHINE_DIR="$dir/machine" TZ_USER_DIR="$dir/user" TZ_NAMESPACE="benchpf$$" \
      taskset -c "$proxy_cpus" "$host" >"$dir/host.log" 2>&1 &
    pf_pid=$!
    pids+=("$pf_pid")
    wait_port "$pf_engine" "the engine ($1)"
  }

  pf_engine_stop() {
    if [ -n "$pf_pid" ]; then stop_pid "$pf_pid"; fi
    pf_pid=""
  }

  pf_get() {  # path: status of one GET through the engine
    "${tool[@]}" get --proxy "$pf_engine" --origin "$pf_origin" --path "$1" 2>/dev/null | awk '{print $1}'
  }

  pf_wrk() {  # path seconds -> "rps p99_ms errors p50_ms requests" in pf_out
    local out line
    out=$(BENCH_TARGET="http://127.0.0.1:$pf_origin$1" timeout $(($2 + 30)) \
      taskset -c "$other_cpus" wrk -t "$threads" -c "$connections" -d "${2}s" --timeout 5s --latency \
      -s "$lua" "http://127.0.0.1:$pf_engine/" 2>&1) || { echo "wrk failed: $out" >&2; pf_out="0 0 failed 0 0"; return 0; }
    line=$(grep '^BENCH ' <<<"$out" || true)
    if [ -z "$line" ]; then
      echo "wrk gave no summary: $out" >&2
      pf_out="0 0 failed 0 0"
      return 0
    fi
    pf_out=$(awk -v line="$line" 'BEGIN {
      n = split(line, kv, " ");
      for (i = 2; i <= n; i++) { split(kv[i], p, "="); v[p[1]] = p[2]; }
      rps = v["duration_us"] > 0 ? v["requests"] / (v["duration_us"] / 1e6) : 0;
      errors = v["connect"] + v["write"] + v["status"] + v["timeout"];
      printf "%.0f %.2f %d/%d %.2f %d\n", rps, v["p99_us"] / 1000, errors, v["read"], v["p50_us"] / 1000, v["requests"] }')
  }

  declare -A P  # "<measure>|<off|on>" -> space-separated values of the rounds
  pf_measure() {  # kind(fwd|hit) mode(off|on)
    local kind=$1 mode=$2 enabled=0 path=/pf/1k before after rps p99 errors p50 requests pages_before pages hits
    [ "$mode" = on ] && enabled=1
    pf_engine_start "$kind-$mode" "$enabled" 0
    if [ "$kind" = fwd ]; then
      [ "$(pf_get /pf/links2000.html)" = 200 ] || echo "  the 2,000-link page was not served" >&2
      # The prefetch has begun (or, off, has had the same moment to).
      sleep 2
    else
      path=/pf/c20.html
      for i in 1 2 3; do pf_get "$path" >/dev/null; done
    fi
    pf_wrk "$path" 2  # warm-up, not counted
    before=$(pf_links)
    pages_before=$(wc -l <"$pf/page.log")
    pf_wrk "$path" "$duration"
    sleep 1  # the origin's log lines of this run
    after=$(pf_links)
    pages=$(($(wc -l <"$pf/page.log") - pages_before))
    read -r rps p99 errors p50 requests <<<"$pf_out"
    hits=$(awk -v o="$pages" -v n="$requests" 'BEGIN { printf "%.0f", (n > 0 ? 100 * (1 - o / n) : 0) }')
    P["$kind.rps|$mode"]+="$rps "
    P["$kind.p99|$mode"]+="$p99 "
    P["$kind.p50|$mode"]+="$p50 "
    P["$kind.err|$mode"]+="$errors "
    P["$kind.links|$mode"]+="$((after - before)) "
    echo "  $kind, prefetch $mode: $rps req/s, p50 $p50 ms, p99 $p99 ms, errors $errors," \
      "$((after - before)) links reached the origin during the run" >&2
    if [ "$kind" = hit ]; then
      P["hit.pct|$mode"]+="$hits "
      echo "  ($hits% of the page's requests not from the origin)" >&2
    fi
    pf_engine_stop
  }

  echo "Prefetch rows: origin 127.0.0.1:$pf_origin, engine :$pf_engine, $rounds rounds" >&2
  for ((round = 1; round <= rounds; round++)); do
    order="off on"
    [ $((round % 2)) = 0 ] && order="on off"
    for kind in fwd hit; do
      for mode in $order; do pf_measure "$kind" "$mode"; done
    done
  done

  # OkayToPrefetchAfter 5000: the run starts right after the page is read, so the line is
  # never quiet for 5 s until it ends.
  local quiet_before quiet_during quiet_after
  pf_engine_start quiet 1 5000
  quiet_before=$(pf_links)
  [ "$(pf_get /pf/links2000.html)" = 200 ] || echo "  the 2,000-link page was not served" >&2
  pf_wrk /pf/1k $((duration + 2))
  sleep 1
  quiet_during=$(($(pf_links) - quiet_before))
  read -r rps p99 errors p50 _ <<<"$pf_out"
  echo "  OkayToPrefetchAfter 5000: $rps req/s, p99 $p99 ms; $quiet_during links reached the origin during the run" >&2
  sleep 8
  quiet_after=$(($(pf_links) - quiet_before - quiet_during))
  echo "  and $quiet_after in the 8 s after it" >&2
  pf_engine_stop
  stop_pid "$pf_nginx"

  pf_median() {  # values...
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  }
  pf_ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "-"; else printf "%.3f\n", a / b }'
  }
  pf_row() {  # label key target(ge|le|none) bound
    local off on r met=- target=-
    # shellcheck disable=SC2086
    off=$(pf_median ${P["$2|off"]}) on=$(pf_median ${P["$2|on"]})
    r=$(pf_ratio "$on" "$off")
    if [ "$3" != none ] && [ "$r" != - ]; then
      met=$(awk -v r="$r" -v b="$4" -v t="$3" 'BEGIN { ok = (t == "ge" ? r >= b : r <= b); print (ok ? "yes" : "no") }')
    fi
    [ "$3" = ge ] && target=">= $4"
    [ "$3" = le ] && target="<= $4"
    printf '| %-52s | %12s | %12s | %6s | %-8s | %4s |\n' "$1" "$off" "$on" "$r" "$target" "$met"
  }
  echo
  printf '| %-52s | %12s | %12s | %6s | %-8s | %4s |\n' measure "prefetch off" "prefetch on" on/off target met
  printf '|%s|%s|%s|%s|%s|%s|\n' "------------------------------------------------------" -------------- -------------- \
    -------- ---------- ------
  pf_row "uncached 1 KiB req/s, 2,000-link page read first" fwd.rps ge 0.95
  pf_row "uncached 1 KiB p99 ms, 2,000-link page read first" fwd.p99 le 1.10
  pf_row "uncached 1 KiB p50 ms" fwd.p50 none
  pf_row "  links that reached the origin during the run" fwd.links none
  pf_row "cached 1 KiB html page of 20 links, req/s" hit.rps ge 0.95
  pf_row "cached 1 KiB html page of 20 links, p99 ms" hit.p99 none
  pf_row "  % of the page's requests not from the origin" hit.pct none
  pf_row "  links that reached the origin during the run" hit.links none
  printf '| %-52s | %12s | %12s | %6s | %-8s | %4s |\n' "OkayToPrefetchAfter 5000: links during the run" - \
    "$quiet_during" - "= 0" "$([ "$quiet_during" = 0 ] && echo yes || echo no)"
  printf '| %-52s | %12s | %12s | %6s | %-8s | %4s |\n' "  links in the 8 s after the run" - "$quiet_after" - - -
  echo
  echo "Prefetch rows: median of $rounds rounds (each value: ${P["fwd.rps|on"]:-}/ ${P["fwd.rps|off"]:-} req/s uncached on/off;" \
    "${P["hit.rps|on"]:-}/ ${P["hit.rps|off"]:-} cached on/off); wrk $threads threads, $connections connections," \
    "${duration} s per run after a 2 s warm-up, 'Connection: close'; engine pinned to cores $proxy_cpus, origin and wrk on $other_cpus."
}
