-- wrk script for scripts/bench: every request goes to the proxy wrk connects to, in
-- absolute form, for the object named by BENCH_TARGET, and asks for the connection to be
-- closed after the reply, so each request is a new browser connection.
--
-- With BENCH_UNIQUE=1 each request names its own URL (the target with a query of the
-- thread's number and a counter): a proxy that makes later requests for one uncacheable
-- URL wait on the first one's answer (Traffic Server's read-while-writer retries) would
-- otherwise be measured waiting, not forwarding. The origin serves the path whatever the
-- query.
local target = assert(os.getenv("BENCH_TARGET"), "BENCH_TARGET not set")
wrk.method = "GET"
wrk.path = target
wrk.headers["Host"] = target:match("^http://([^/]+)")
-- With BENCH_KEEPALIVE=1 the connection is kept for the next request, as a browser keeps it.
if os.getenv("BENCH_KEEPALIVE") ~= "1" then
  wrk.headers["Connection"] = "close"
end

if os.getenv("BENCH_UNIQUE") == "1" then
  local threads = 0
  function setup(thread)
    threads = threads + 1
    thread:set("thread_number", threads)
  end

  local prefix, counter
  function init(args)
    prefix = target .. (target:find("?", 1, true) and "&" or "?") .. "u=" .. thread_number .. "-"
    counter = 0
  end

  function request()
    counter = counter + 1
    return wrk.format(nil, prefix .. counter)
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d bytes=%d p50_us=%d p99_us=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
    summary.requests, summary.duration, summary.bytes, latency:percentile(50), latency:percentile(99),
    e.connect, e.read, e.write, e.status, e.timeout))
end
