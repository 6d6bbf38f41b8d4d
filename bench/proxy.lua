-- wrk script for scripts/bench: every request goes to the proxy wrk connects to, in
-- absolute form, for the object named by BENCH_TARGET, and asks for the connection to be
-- closed after the reply, so each request is a new browser connection.
local target = assert(os.getenv("BENCH_TARGET"), "BENCH_TARGET not set")
wrk.method = "GET"
wrk.path = target
wrk.headers["Host"] = target:match("^http://([^/]+)")
wrk.headers["Connection"] = "close"

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "BENCH requests=%d duration_us=%d bytes=%d p50_us=%d p99_us=%d connect=%d read=%d write=%d status=%d timeout=%d\n",
    summary.requests, summary.duration, summary.bytes, latency:percentile(50), latency:percentile(99),
    e.connect, e.read, e.write, e.status, e.timeout))
end
