// Runs the public HTTP cache test suite (npm http-cache-tests) against a forward proxy and
// prints one JSON object: every test's kind and result, judged on its own, and the totals.
//
//   node run-suite.mjs run   --suite DIR --base URL --proxy HOST:PORT [--timeout S] [--request-timeout S]
//   node run-suite.mjs serve --suite DIR --port-file FILE [--pidfile FILE]
//   node run-suite.mjs check --results FILE [--expect FILE]
//   node run-suite.mjs can-bind PORT...
//
// `run`: DIR is the installed http-cache-tests package, URL the suite server's base URL
// (http://127.0.0.1:PORT) and HOST:PORT the proxy. The environment may stand in for the
// options: CACHE_SUITE_DIR, CACHE_SUITE_BASE, CACHE_SUITE_PROXY, CACHE_SUITE_TIMEOUT.
// Exit status 0 when every test ran to a verdict, 2 when the run's time ran out first (the
// JSON still comes, with the unfinished tests as "untested"), 1 when it could not run.
//
// `serve`: starts the suite's own origin server on 127.0.0.1 and a port the kernel picks,
// and writes that port to FILE once it listens: a port picked beforehand could be taken by
// a parallel test in between.
//
// `check`: prints a readable summary of a `run`'s JSON (FILE) and, given the list of tests
// that must pass (one id a line, # comments), exits 1 when one of them did not pass or is
// not a test of the suite at all.
//
// `can-bind`: prints those of the ports that 127.0.0.1 can bind just now, one a line.

import http from 'node:http'
import net from 'node:net'
import fs from 'node:fs'
import path from 'node:path'
import process from 'node:process'
import { createRequire } from 'node:module'
import { pathToFileURL } from 'node:url'

function parseOptions (argv) {
  const options = {}
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]
    if (!arg.startsWith('--')) throw new Error(`unexpected argument "${arg}"`)
    const eq = arg.indexOf('=')
    if (eq > 0) {
      options[arg.slice(2, eq)] = arg.slice(eq + 1)
    } else {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`)
      options[arg.slice(2)] = argv[++i]
    }
  }
  return options
}

function fail (message) {
  process.stderr.write(`run-suite: ${message}\n`)
  process.exit(1)
}

function suiteModule (suiteDir, relative) {
  return import(pathToFileURL(path.join(suiteDir, relative)).href)
}

// The suite's server listens on every address of the machine at the port it is told; here
// it is held to loopback, on a port of the kernel's choosing.
async function serve (options) {
  const suiteDir = options.suite || process.env.CACHE_SUITE_DIR
  const portFile = options['port-file']
  if (!suiteDir || !portFile) fail('serve needs --suite and --port-file')
  const listen = http.Server.prototype.listen
  let patched = false
  http.Server.prototype.listen = function () {
    if (patched) return listen.apply(this, arguments)
    patched = true
    this.once('listening', () => {
      const temp = `${portFile}.tmp`
      fs.writeFileSync(temp, `${this.address().port}\n`)
      fs.renameSync(temp, portFile)
    })
    return listen.call(this, 0, '127.0.0.1')
  }
  process.env.npm_config_protocol = 'http'
  // Only read to resolve request paths against; the real port is the kernel's.
  process.env.npm_config_port = '0'
  process.env.npm_config_pidfile = options.pidfile || `${portFile}.pid`
  process.on('SIGTERM', () => process.exit(0))
  await suiteModule(suiteDir, 'server/server.mjs')
}

function canBind (ports) {
  return Promise.all(ports.map(port => new Promise(resolve => {
    const server = net.createServer()
    server.once('error', () => resolve(null))
    server.listen({ port: Number(port), host: '127.0.0.1', exclusive: true }, () => {
      server.close(() => resolve(port))
    })
  }))).then(results => {
    for (const port of results) if (port !== null) process.stdout.write(`${port}\n`)
  })
}

// The verdicts of lib/display.mjs, known by their plain-text symbol.
const verdictBySymbol = {
  '-': 'untested',
  '✅': 'pass',
  '⛔️': 'fail',
  '⚠️': 'optional_fail',
  Y: 'yes',
  N: 'no',
  '🔹': 'setup_fail',
  '⁉️': 'harness_fail',
  '⚪️': 'dependency_fail',
  '↻': 'retry'
}

async function run (options) {
  const suiteDir = options.suite || process.env.CACHE_SUITE_DIR
  const base = (options.base || process.env.CACHE_SUITE_BASE || '').replace(/\/+$/, '')
  const proxy = options.proxy || process.env.CACHE_SUITE_PROXY
  const timeoutSeconds = Number(options.timeout || process.env.CACHE_SUITE_TIMEOUT || 300)
  // One request that hangs must cost its own test only, not the run.
  const requestSeconds = Number(options['request-timeout'] || 30)
  if (!suiteDir || !base || !proxy) fail('run needs --suite, --base and --proxy')
  if (!/^[^/:]+:\d+$/.test(proxy)) fail(`--proxy is HOST:PORT, not "${proxy}"`)
  if (!(timeoutSeconds > 0) || !(requestSeconds > 0)) fail('the time-outs are positive numbers of seconds')

  // undici is found as the suite package would find it: installed beside it.
  const { fetch: undiciFetch, ProxyAgent } = createRequire(path.join(suiteDir, 'package.json'))('undici')
  // Anything the suite prints must not end up inside the JSON on standard output.
  console.log = console.error
  const [{ runTests, getResults }, { testUUIDs }, { determineTestResult }, { default: suites }] = await Promise.all([
    suiteModule(suiteDir, 'client/runner.mjs'),
    suiteModule(suiteDir, 'client/test.mjs'),
    suiteModule(suiteDir, 'lib/display.mjs'),
    suiteModule(suiteDir, 'tests/index.mjs')
  ])
  // tests/surrogate-control.mjs is left out: it is for caches in front of an origin.

  // Absolute-form requests to the proxy, as a browser set to use it sends them.
  const dispatcher = new ProxyAgent({ uri: `http://${proxy}`, proxyTunnel: false })
  const testPrefix = `${base}/test/`
  const suiteFetch = (url, init = {}) => {
    const request = { ...init, signal: AbortSignal.timeout(requestSeconds * 1000) }
    // The suite's own /config/ and /state/ requests go straight to its server.
    if (String(url).startsWith(testPrefix)) request.dispatcher = dispatcher
    return undiciFetch(url, request).catch(err => {
      const cause = err.cause ? `: ${err.cause.code || err.cause.name || ''} ${err.cause.message || ''}`.trimEnd() : ''
      const wrapped = new Error(`${err.message}${cause}`)
      wrapped.name = err.name === 'TimeoutError' ? 'TimeoutError' : 'FetchError'
      throw wrapped
    })
  }

  const started = Date.now()
  let timedOut = false
  const finished = runTests(suites, suiteFetch, false, base)
  let timer
  const deadline = new Promise(resolve => {
    timer = setTimeout(() => { timedOut = true; resolve() }, timeoutSeconds * 1000)
  })
  await Promise.race([finished, deadline])
  clearTimeout(timer)

  const results = getResults()
  // How many of each test's requests reached the origin: a reply from the cache that lost
  // the origin's headers reads as "not from cache" to the suite, and this tells the two apart.
  const originSaw = {}
  await Promise.all(Object.entries(testUUIDs).map(([id, uuid]) =>
    undiciFetch(`${base}/state/${uuid}`, { signal: AbortSignal.timeout(10000) })
      .then(response => response.status === 200 ? response.json() : [])
      .then(state => { originSaw[id] = state.length }, () => {})))
  const report = {
    suite: JSON.parse(fs.readFileSync(path.join(suiteDir, 'package.json'), 'utf8')).version,
    base,
    proxy,
    seconds: Math.round((Date.now() - started) / 100) / 10,
    timedOut,
    totals: {},
    tests: {}
  }
  const totals = {
    required: { passed: 0, total: 0 },
    optimal: { passed: 0, total: 0 },
    check: { passed: 0, total: 0 }
  }
  for (const suite of suites) {
    for (const test of suite.tests) {
      // The same tests runTests skips when no browser cache is under test.
      if (test.browser_only === true) continue
      const kind = test.kind || 'required'
      const symbol = determineTestResult(suites, test.id, results, false)[2]
      const verdict = verdictBySymbol[symbol] || 'unknown'
      const passed = verdict === 'pass' || verdict === 'yes'
      const raw = results[test.id]
      const entry = { kind, suite: suite.id, name: test.name, result: verdict, passed }
      entry.requests = test.requests.length
      if (test.id in originSaw) entry.originRequests = originSaw[test.id]
      if (Array.isArray(raw)) entry.message = `${raw[0]}: ${raw[1]}`
      else if (raw === undefined) entry.message = timedOut ? 'not finished when the run timed out' : 'not run'
      report.tests[test.id] = entry
      totals[kind].total++
      if (passed) totals[kind].passed++
    }
  }
  report.totals = totals
  process.stdout.write(`${JSON.stringify(report, null, 2)}\n`)
  // Idle keep-alive connections to the proxy must not hold the process open.
  dispatcher.destroy().catch(() => {})
  process.exitCode = timedOut ? 2 : 0
}

function check (options) {
  if (!options.results) fail('check needs --results')
  let report
  try {
    report = JSON.parse(fs.readFileSync(options.results, 'utf8'))
  } catch (err) {
    fail(`no results to read in ${options.results}: ${err.message}`)
  }
  const out = line => process.stdout.write(`${line}\n`)
  const { required, optimal, check: checks } = report.totals
  out(`HTTP cache suite ${report.suite} through proxy ${report.proxy}: ${report.seconds} s` +
      (report.timedOut ? ', TIMED OUT before every test finished' : ''))
  out(`required passed ${required.passed}/${required.total}, optimal passed ${optimal.passed}/${optimal.total},` +
      ` checks answered yes ${checks.passed}/${checks.total}`)
  const failures = Object.entries(report.tests).filter(([, t]) => t.kind === 'required' && !t.passed)
  if (failures.length) out(`required tests not passed (${failures.length}):`)
  if (failures.length) out('  (origin n/m: of the test\'s m requests, n reached the origin before it stopped)')
  for (const [id, t] of failures) {
    const seen = t.originRequests === undefined ? '' : `, origin ${t.originRequests}/${t.requests}`
    out(`  ${id} [${t.result}${seen}] ${t.message || ''}`)
  }
  if (!options.expect) return
  const expected = fs.readFileSync(options.expect, 'utf8').split('\n')
    .map(line => line.replace(/#.*/, '').trim()).filter(Boolean)
  const listed = new Set(expected)
  const unknown = expected.filter(id => !(id in report.tests))
  const lost = expected.filter(id => id in report.tests && !report.tests[id].passed)
  const unlisted = Object.entries(report.tests)
    .filter(([id, t]) => t.kind === 'required' && t.passed && !listed.has(id)).map(([id]) => id)
  if (unlisted.length) {
    out(`required tests that pass but are not in ${path.basename(options.expect)} yet (${unlisted.length}):`)
    for (const id of unlisted) out(`  ${id}`)
  }
  if (unknown.length || lost.length) {
    for (const id of unknown) out(`FAIL ${id}: listed in ${path.basename(options.expect)} but the suite has no such test`)
    for (const id of lost) out(`FAIL ${id}: listed as passing, now ${report.tests[id].result}: ${report.tests[id].message || ''}`)
    out(`${lost.length + unknown.length} of the ${expected.length} recorded passes did not pass`)
    process.exit(1)
  }
  out(`all ${expected.length} recorded passes passed`)
}

const [command, ...rest] = process.argv.slice(2)
let options
try {
  options = command === 'can-bind' ? null : parseOptions(rest)
} catch (err) {
  fail(err.message)
}
if (command === 'run') {
  run(options).then(
    () => process.exit(process.exitCode || 0),
    err => fail(err.stack || err.message))
} else if (command === 'serve') {
  serve(options).catch(err => fail(err.stack || err.message))
} else if (command === 'check') {
  check(options)
} else if (command === 'can-bind') {
  canBind(rest).catch(err => fail(err.message))
} else {
  fail('the first argument is run, serve, check or can-bind')
}
