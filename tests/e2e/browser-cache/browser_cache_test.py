#!/usr/bin/env python3
"""A real browser through the engine: what comes back from the engine's cache must reach the
browser as the origin sent it.

Headless Chromium, with a new empty profile for every visit so that its own cache never
answers, uses the engine as its HTTP proxy. It opens a page that the origin sends gzip-
compressed, and a page under a Content-Security-Policy whose script fetches text from a
second origin that allows it with Access-Control-Allow-Origin. Each page is visited twice:
the first visit fills the engine's cache, the second must be answered from it (the origins
count their requests) and must show the same DOM. A cache hit that loses Content-Encoding
shows the compressed bytes as text; one that loses Access-Control-Allow-Origin makes the
fetch fail; one that loses the policy runs a script the policy forbids.

Before the browser, a plain socket checks the fields of a cache hit one by one.

Usage: browser_cache_test.py --host PATH_TO_CORVANTILE [--chromium PATH]
Chromium is found on PATH unless --chromium or TZ_CHROMIUM names it.
Exits 0 when every check passed, 1 otherwise; everything it started is stopped on every path.
"""

import argparse
import difflib
import email.utils
import gzip
import hashlib
import http.server
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# ctest gives the test 300 s; the script ends itself before that, with its own report.
TOTAL_BUDGET_S = 270
ENGINE_START_S = 90
BROWSER_VISIT_S = 75
SOCKET_S = 30
ENGINE_START_ATTEMPTS = 3
BROWSER_ATTEMPTS = 2
DOM_PRINT_LIMIT = 4000
DIFF_LINE_LIMIT = 30

# Chromium still calls some of its own services despite the flags that ought to stop it. Those
# hosts bypass the proxy, and the resolver rules answer every name but the loopback address
# with "not found", so those calls neither leave the machine nor reach the engine.
SERVICE_HOSTS = ("*.google.com", "*.googleapis.com", "*.gstatic.com", "*.gvt1.com",
                 "*.googleusercontent.com")


class Problems:
    """Collects failed checks so that one run reports all of them, not only the first."""

    def __init__(self):
        self.titles = []

    def add(self, title, details=""):
        self.titles.append(title)
        print(f"FAIL: {title}", flush=True)
        if details:
            print(details.rstrip("\n"), flush=True)


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self, cap):
        return max(0.0, min(cap, self.end - time.monotonic()))

    def passed(self):
        return time.monotonic() >= self.end


class Stop(Exception):
    """Raised by the signal handlers so that the clean-up in main's finally block runs."""


def printable(text, limit=None):
    """Text for the log: compressed bytes shown as text would otherwise garble the terminal."""
    if limit is not None and len(text) > limit:
        text = text[:limit] + f"\n... ({len(text) - limit} more characters)"
    out = []
    for ch in text:
        if ch in "\n\t" or (ch.isprintable() and ch != "\ufffd"):
            out.append(ch)
        else:
            out.append(f"\\x{ord(ch):02x}" if ord(ch) < 256 else f"\\u{ord(ch):04x}")
    return "".join(out)


def indent(text, prefix="    "):
    return "".join(prefix + line + "\n" for line in text.splitlines()) or prefix + "(empty)\n"


# --- The origins --------------------------------------------------------------------------


class Resource:
    def __init__(self, body, headers):
        self.body = body
        self.headers = headers  # list of (name, value), sent in this order

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


class Origin:
    """An HTTP server on 127.0.0.1 that counts the requests for each path."""

    def __init__(self, name):
        self.name = name
        self.resources = {}
        self.lock = threading.Lock()
        self.counts = {}
        self.log = []
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1},
                                       name=f"origin-{name}", daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        if self.thread.is_alive():
            self.server.shutdown()
            self.thread.join(10)
        self.server.server_close()

    def count(self, path):
        with self.lock:
            return self.counts.get(path, 0)

    def request_log(self):
        with self.lock:
            return list(self.log)

    def _handler(self):
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = SOCKET_S

            def log_message(self, fmt, *args):
                pass

            def do_GET(self):
                origin._answer(self, True)

            def do_HEAD(self):
                origin._answer(self, False)

        return Handler

    def _answer(self, handler, with_body):
        path = urllib.parse.urlsplit(handler.path).path or "/"
        agent = handler.headers.get("User-Agent", "")
        conditional = [h for h in ("If-None-Match", "If-Modified-Since") if handler.headers.get(h)]
        with self.lock:
            self.counts[path] = self.counts.get(path, 0) + 1
            self.log.append(f"{handler.command} {handler.path} {handler.request_version}"
                            + (f" [{', '.join(conditional)}]" if conditional else "")
                            + (f" ({agent[:60]})" if agent else ""))
        resource = self.resources.get(path)
        if resource is None:
            body = b"not here\n"
            handler.send_response(404)
            handler.send_header("Content-Type", "text/plain; charset=utf-8")
            handler.send_header("Content-Length", str(len(body)))
            handler.send_header("Cache-Control", "no-store")
            handler.end_headers()
            if with_body:
                handler.wfile.write(body)
            return
        etag = resource.header("ETag")
        none_match = handler.headers.get("If-None-Match")
        modified_since = handler.headers.get("If-Modified-Since")
        if (none_match is not None and etag is not None and etag in none_match) or \
                (none_match is None and modified_since is not None
                 and modified_since == resource.header("Last-Modified")):
            handler.send_response(304)
            for key, value in resource.headers:
                if key.lower() not in ("content-length", "content-encoding", "content-type"):
                    handler.send_header(key, value)
            handler.end_headers()
            return
        handler.send_response(200)
        for key, value in resource.headers:
            handler.send_header(key, value)
        handler.end_headers()
        if with_body:
            handler.wfile.write(resource.body)


def http_date(when):
    return email.utils.formatdate(when, usegmt=True)


def etag_of(body):
    return '"' + hashlib.sha256(body).hexdigest()[:16] + '"'


GZIP_LINE_COUNT = 40
GZIP_HEADING = "Decoded from gzip: café, naïve, Straße"


def gzip_line(number):
    return f"Line {number} of {GZIP_LINE_COUNT}: the origin sent this list compressed."


def gzip_page_html():
    # No <meta charset>: the page's non-ASCII text reads right only while the origin's
    # Content-Type, with its charset, reaches the browser.
    lines = "\n".join(f"<li>{gzip_line(i)}</li>" for i in range(1, GZIP_LINE_COUNT + 1))
    return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>Compressed page</title></head>\n<body>\n"
            f"<h1 id=\"title\">{GZIP_HEADING}</h1>\n<ol id=\"lines\">\n{lines}\n</ol>\n</body>\n</html>\n")


OWN_SCRIPT_RAN = "own script ran under the policy"
FETCHED_PREFIX = "fetched: "
GREETING = "Greetings from the second origin"
POLICY_HELD = "the script without the nonce was held back by the policy"
POLICY_MISSING = "a script without the nonce ran: no policy reached the browser"


def secure_page_html(nonce, api_url):
    return f"""<!DOCTYPE html>
<html lang="en">
<head><title>Page under a security policy</title></head>
<body>
<h1>Security headers and a cross-origin fetch</h1>
<p id="own-script">own script has not run</p>
<p id="fetch-result">fetch pending</p>
<p id="policy">{POLICY_HELD}</p>
<script nonce="{nonce}">
(function () {{
  document.getElementById('own-script').textContent = '{OWN_SCRIPT_RAN}';
  var out = document.getElementById('fetch-result');
  fetch('{api_url}', {{mode: 'cors', credentials: 'omit'}})
    .then(function (r) {{ if (!r.ok) throw new Error('status ' + r.status); return r.text(); }})
    .then(function (t) {{ out.textContent = '{FETCHED_PREFIX}' + t.trim(); }})
    .catch(function (e) {{ out.textContent = 'fetch failed: ' + e; }});
}})();
</script>
<script>
document.getElementById('policy').textContent = '{POLICY_MISSING}';
</script>
</body>
</html>
"""


def fill_origins(pages, api):
    """The resources, with validators two hours old so that nothing hesitates to cache them."""
    modified = http_date(time.time() - 7200)
    page_origin = f"http://127.0.0.1:{pages.port}"
    api_url = f"http://127.0.0.1:{api.port}/greeting.txt"

    plain = gzip_page_html().encode("utf-8")
    packed = gzip.compress(plain, compresslevel=9, mtime=0)
    gzip_headers = [
        ("Content-Type", "text/html; charset=utf-8"),
        ("Content-Encoding", "gzip"),
        ("Content-Length", str(len(packed))),
        ("Last-Modified", modified),
        ("ETag", etag_of(packed)),
        ("Cache-Control", "max-age=3600"),
        ("Content-Security-Policy", "default-src 'none'; img-src 'self'; frame-ancestors 'none'"),
        ("X-Frame-Options", "DENY"),
        ("X-Content-Type-Options", "nosniff"),
        ("Referrer-Policy", "same-origin"),
    ]
    pages.resources["/gzip.html"] = Resource(packed, gzip_headers)
    # The same page under its own path for the socket check, so that the browser's visits
    # and the socket's requests count apart.
    pages.resources["/socket/gzip.html"] = Resource(packed, list(gzip_headers))

    nonce = secrets.token_hex(16)
    secure = secure_page_html(nonce, api_url).encode("utf-8")
    pages.resources["/secure.html"] = Resource(secure, [
        ("Content-Type", "text/html; charset=utf-8"),
        ("Content-Length", str(len(secure))),
        ("Last-Modified", modified),
        ("ETag", etag_of(secure)),
        ("Cache-Control", "max-age=3600"),
        ("Content-Security-Policy",
         f"default-src 'none'; script-src 'nonce-{nonce}'; connect-src http://127.0.0.1:{api.port}; "
         "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"),
        ("X-Frame-Options", "DENY"),
        ("X-Content-Type-Options", "nosniff"),
        ("Referrer-Policy", "same-origin"),
    ])

    greeting = f"{GREETING} (port {api.port})\n".encode("utf-8")
    api.resources["/greeting.txt"] = Resource(greeting, [
        ("Content-Type", "text/plain; charset=utf-8"),
        ("Content-Length", str(len(greeting))),
        ("Last-Modified", modified),
        ("ETag", etag_of(greeting)),
        ("Cache-Control", "max-age=3600"),
        ("Access-Control-Allow-Origin", page_origin),
        ("X-Content-Type-Options", "nosniff"),
    ])
    return plain, greeting.decode("utf-8").strip()


# --- The engine ---------------------------------------------------------------------------


def free_ports(count):
    """Ports free at this moment. Another program may take one before the engine binds it:
    the engine says so, and start() then tries again with others."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def death_signal_prefix(sig):
    """A command prefix that ends the child when this script dies without cleaning up (ctest
    kills a test that overruns). Without setpriv the clean-up paths alone stop it."""
    setpriv = shutil.which("setpriv")
    return [setpriv, f"--pdeathsig={sig}"] if setpriv else []


class Engine:
    def __init__(self, host, workdir):
        self.host = host
        self.workdir = workdir
        self.proc = None
        self.reader = None
        self.lines = []
        self.lock = threading.Lock()
        self.port = None
        self.attempt = 0
        self.failure = ""

    def output(self):
        with self.lock:
            return list(self.lines)

    def start(self, deadline):
        """True once the engine listens on its proxy port; tries fresh ports when the ones it
        was given were taken meanwhile."""
        for _ in range(ENGINE_START_ATTEMPTS):
            outcome = self._start_once(deadline)
            if outcome == "ready":
                return True
            self.stop()
            self.failure = {"port taken": f"found its ports taken {self.attempt} times",
                            "exited": "exited before it listened",
                            "timeout": "did not listen within its time"}[outcome]
            if outcome != "port taken" or deadline.passed():
                return False
            print("the engine found a port taken meanwhile: trying other ports", flush=True)
        return False

    def _start_once(self, deadline):
        self.attempt += 1
        proxy_port, config_port = free_ports(2)
        base = os.path.join(self.workdir, f"engine{self.attempt}")
        machine = os.path.join(base, "machine")
        user = os.path.join(base, "user")
        runtime = os.path.join(base, "runtime")
        for folder in (machine, user, runtime):
            os.makedirs(folder, mode=0o700)
            os.chmod(folder, 0o700)
        with open(os.path.join(machine, "machine.hive"), "w", encoding="utf-8") as hive:
            hive.write("TZHIVE 1\n"
                       "K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :HTTP :Setup\n"
                       f"V :Port D {proxy_port}\n"
                       "V :AcceptIP S :127.0.0.1\n"
                       "K HKEY_USERS :.DEFAULT :Software :Brambleworks :Corvantile :Orrery :Setup\n"
                       f"V :Port D {config_port}\n"
                       "END\n")
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        env.update(TZ_MACHINE_DIR=machine, TZ_USER_DIR=user, XDG_RUNTIME_DIR=runtime,
                   TZ_NAMESPACE=f"browsercache{os.getpid()}x{self.attempt}{secrets.token_hex(4)}")
        with self.lock:
            self.lines = []
        self.port = proxy_port
        self.proc = subprocess.Popen(death_signal_prefix("TERM") + [self.host], cwd=base, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.reader = threading.Thread(target=self._read, args=(self.proc.stdout,), name="engine-output",
                                       daemon=True)
        self.reader.start()
        listening = f"Listening on port {proxy_port}."
        taken = "Unable to create listen socket on port"
        wait = Deadline(deadline.left(ENGINE_START_S))
        while not wait.passed():
            lines = self.output()
            if any(taken in line for line in lines):
                return "port taken"
            if any(listening in line for line in lines) and \
                    any("Accepting Connections" in line for line in lines):
                return "ready"
            if self.proc.poll() is not None:
                self.reader.join(5)
                return "port taken" if any(taken in line for line in self.output()) else "exited"
            time.sleep(0.05)
        return "timeout"

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
        stream.close()

    def stop(self):
        """Ends the engine: None when none runs, else how it ended."""
        if self.proc is None:
            return None
        if self.proc.poll() is not None:
            how = f"had already exited with {self.proc.returncode} before the test stopped it"
        else:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
                how = "" if self.proc.returncode == 0 else f"exited with {self.proc.returncode} after SIGTERM"
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
                how = "did not stop within 20 s of SIGTERM and was killed"
        if self.reader is not None:
            self.reader.join(5)
        self.proc = None
        return how


# --- A plain socket through the proxy -----------------------------------------------------


class Answer:
    def __init__(self, status_line, headers, body):
        self.status_line = status_line
        parts = status_line.split(" ", 2)
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        self.headers = headers
        self.body = body

    def get(self, name):
        values = [v for k, v in self.headers if k.lower() == name.lower()]
        return ", ".join(values) if values else None

    def head_text(self):
        return "\n".join([self.status_line] + [f"{k}: {v}" for k, v in self.headers])


def proxy_get(proxy_port, url, deadline):
    """One GET through the proxy. Reads until the proxy closes (the request asks it to), so
    that the engine has finished with the answer before the next request."""
    netloc = urllib.parse.urlsplit(url).netloc
    request = (f"GET {url} HTTP/1.1\r\nHost: {netloc}\r\nAccept-Encoding: gzip\r\n"
               "User-Agent: corvantile-browser-cache-test\r\nAccept: */*\r\nConnection: close\r\n\r\n")
    data = b""
    limit = Deadline(deadline.left(SOCKET_S))
    with socket.create_connection(("127.0.0.1", proxy_port), timeout=max(1.0, limit.left(SOCKET_S))) as s:
        s.sendall(request.encode("ascii"))
        complete_since = None
        while not limit.passed() and len(data) < 32 * 1024 * 1024:
            s.settimeout(max(0.2, min(1.0, limit.left(SOCKET_S))))
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                chunk = None
            if chunk == b"":
                break
            if chunk:
                data += chunk
            if complete_since is None and answer_complete(data):
                complete_since = time.monotonic()
            # A complete answer whose connection stays open is taken as it is after a while.
            if complete_since is not None and time.monotonic() - complete_since > 5:
                break
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        raise ValueError(f"no complete header block in {len(data)} bytes: {data[:300]!r}")
    lines = head.decode("latin-1").split("\r\n")
    headers = []
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if colon:
            headers.append((name.strip(), value.strip()))
    answer = Answer(lines[0], headers, body)
    length = answer.get("Content-Length")
    if length is not None and length.isdigit():
        answer.body = body[:int(length)]
    return answer


def answer_complete(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return False
    match = re.search(rb"(?im)^content-length:\s*(\d+)\s*$", head)
    return match is not None and len(body) >= int(match.group(1))


def check_socket_hit(engine, pages, plain, problems, deadline):
    url = f"http://127.0.0.1:{pages.port}/socket/gzip.html"
    resource = pages.resources["/socket/gzip.html"]
    print(f"socket: two GETs of {url} through the proxy", flush=True)
    try:
        first = proxy_get(engine.port, url, deadline)
        second = proxy_get(engine.port, url, deadline)
    except (OSError, ValueError) as error:
        problems.add(f"socket: a GET through the proxy failed: {error}")
        return
    print(f"socket: first answer (from the origin):\n{indent(first.head_text())}"
          f"socket: second answer:\n{indent(second.head_text())}", end="", flush=True)
    reached = pages.count("/socket/gzip.html")
    if reached != 1:
        problems.add(f"socket: the origin had {reached} requests for /socket/gzip.html after two GETs "
                     "through the proxy: the second was not answered from the engine's cache",
                     indent("\n".join(pages.request_log()), "    origin: "))

    def check(answer, which):
        if answer.status != 200:
            problems.add(f"socket: the {which} answer's status is {answer.status_line!r}, not 200")
            return
        for name, sent in resource.headers:
            got = answer.get(name)
            if got is None:
                problems.add(f"socket: the {which} answer lacks the origin's {name} field "
                             f"(the origin sent {name}: {sent})")
            elif got != sent:
                problems.add(f"socket: the {which} answer's {name} is {got!r}; the origin sent {sent!r}")
        if answer.body != resource.body:
            problems.add(f"socket: the {which} answer's body ({len(answer.body)} bytes) is not the "
                         f"origin's ({len(resource.body)} bytes of gzip)")
        else:
            try:
                if gzip.decompress(answer.body) != plain:
                    problems.add(f"socket: the {which} answer's body does not decode to the page")
            except (OSError, EOFError) as error:
                problems.add(f"socket: the {which} answer's body is not gzip: {error}")

    check(first, "first")
    check(second, "second (cached)")
    if second.status != 200:
        return
    age = second.get("Age")
    if age is None:
        problems.add("socket: the cached answer has no Age field")
    elif not age.isdigit():
        problems.add(f"socket: the cached answer's Age is {age!r}, not a number of seconds")
    origin_date = first.get("Date")
    cached_date = second.get("Date")
    if cached_date is None:
        problems.add("socket: the cached answer has no Date field")
    elif origin_date is not None:
        try:
            origin_when = email.utils.parsedate_to_datetime(origin_date)
            cached_when = email.utils.parsedate_to_datetime(cached_date)
        except (TypeError, ValueError):
            problems.add(f"socket: a Date field does not parse: origin {origin_date!r}, "
                         f"cached {cached_date!r}")
        else:
            # Date plus Age is how old the browser takes the answer to be: a Date earlier than
            # the origin's makes a fresh answer look stale.
            if (origin_when - cached_when).total_seconds() > 1:
                problems.add(f"socket: the cached answer's Date ({cached_date}) is earlier than the "
                             f"origin's Date ({origin_date}); Last-Modified was "
                             f"{resource.header('Last-Modified')}")


# --- The browser --------------------------------------------------------------------------


def find_chromium(given):
    candidate = given or os.environ.get("TZ_CHROMIUM")
    if candidate:
        path = shutil.which(candidate)
        return path if path else None
    return shutil.which("chromium")


class Visit:
    def __init__(self, rc, dom, stderr, timed_out):
        self.rc = rc
        self.dom = dom
        self.stderr = stderr
        self.timed_out = timed_out

    def failed(self):
        return self.timed_out or self.rc != 0 or not self.dom.strip()

    def failure_text(self):
        noise = ("dbus", "Fontconfig", "UPower")
        useful = [line for line in self.stderr.splitlines() if not any(n in line for n in noise)]
        how = "did not finish in time" if self.timed_out else f"exited with {self.rc}"
        return (f"chromium {how}, DOM of {len(self.dom)} characters; its last messages:\n"
                + indent(printable("\n".join(useful[-25:]))))


def run_browser(chromium, proxy_port, url, workdir, label, deadline):
    """One visit with a profile of its own, so that the browser's cache starts empty."""
    profile = tempfile.mkdtemp(prefix=f"{label}-", dir=workdir)
    home = os.path.join(profile, "home")
    os.makedirs(home)
    args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-extensions", "--no-default-browser-check",
            f"--user-data-dir={os.path.join(profile, 'data')}",
            f"--proxy-server=http://127.0.0.1:{proxy_port}",
            "--proxy-bypass-list=" + ";".join(("<-loopback>",) + SERVICE_HOSTS),
            "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
            "--virtual-time-budget=5000", "--dump-dom", url]
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root.
        args.insert(1, "--no-sandbox")
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    out_path = os.path.join(profile, "dom.html")
    err_path = os.path.join(profile, "stderr.txt")
    timed_out = False
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(death_signal_prefix("KILL") + args, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, env=env, cwd=profile, start_new_session=True)
        try:
            proc.wait(max(1.0, deadline.left(BROWSER_VISIT_S)))
        except subprocess.TimeoutExpired:
            timed_out = True
        finally:
            # The whole group: the browser's helpers too, should any outlive it.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            proc.wait(10)
    with open(out_path, "rb") as out:
        dom = out.read().decode("utf-8", "replace")
    with open(err_path, "rb") as err:
        stderr = err.read().decode("utf-8", "replace")
    shutil.rmtree(profile, ignore_errors=True)
    return Visit(None if timed_out else proc.returncode, dom, stderr, timed_out)


def visit(chromium, engine, url, workdir, label, deadline):
    """A visit that Chromium itself failed (crashed, or never started under load) is made once
    more; a visit that showed a wrong page is not."""
    result = None
    for attempt in range(1, BROWSER_ATTEMPTS + 1):
        result = run_browser(chromium, engine.port, url, workdir, label, deadline)
        if not result.failed() or deadline.passed():
            break
        if attempt < BROWSER_ATTEMPTS:
            print(f"{label}: {result.failure_text()}{label}: trying once more", flush=True)
    return result


def check_page(name, url, chromium, engine, counted, markers, workdir, problems, deadline):
    """Two visits of URL from two new profiles. COUNTED: (origin, path) whose requests the
    second visit must not add to. MARKERS: texts that the page's DOM must hold."""
    before = {(o.name, p): o.count(p) for o, p in counted}
    doms = []
    for number in (1, 2):
        label = f"{name} visit {number}"
        print(f"{label}: chromium opens {url}", flush=True)
        result = visit(chromium, engine, url, workdir, label.replace(" ", "-"), deadline)
        if result.failed():
            problems.add(f"{label}: {result.failure_text()}")
            return
        doms.append(result.dom)
        counts = {(o.name, p): o.count(p) for o, p in counted}
        print(f"{label}: DOM of {len(result.dom)} characters; origin requests so far: "
              + ", ".join(f"{o}{p}={n}" for (o, p), n in counts.items()), flush=True)
        if number == 1:
            for key, n in counts.items():
                if n == before[key]:
                    problems.add(f"{label}: the origin {key[0]} never saw a request for {key[1]}: "
                                 "the browser did not fetch it (or not through the proxy)")
            after_first = counts
        else:
            for key, n in counts.items():
                if n != after_first[key]:
                    problems.add(f"{label}: reached the origin {key[0]} for {key[1]} "
                                 f"({n - after_first[key]} more request(s)): not answered from the "
                                 "engine's cache",
                                 indent("\n".join(origin_log_for(counted, key[0])), "    origin: "))
        missing = [m for m in markers if m not in result.dom]
        if missing:
            problems.add(f"{label}: the DOM lacks " + "; ".join(repr(m) for m in missing))
            # Printed here only when the two visits agree; otherwise both DOMs follow below.
            if number == 2 and doms[0] == doms[1]:
                print(f"  DOM of both visits:\n{indent(printable(result.dom, DOM_PRINT_LIMIT))}", end="")
    if doms[0] != doms[1]:
        diff = list(difflib.unified_diff(doms[0].splitlines(), doms[1].splitlines(), "visit 1", "visit 2",
                                         lineterm="", n=1))
        shown = diff[:DIFF_LINE_LIMIT] + ([f"... ({len(diff) - DIFF_LINE_LIMIT} more lines)"]
                                          if len(diff) > DIFF_LINE_LIMIT else [])
        problems.add(f"{name}: visit 2 (from the engine's cache) shows another DOM than visit 1",
                     f"  DOM of visit 1:\n{indent(printable(doms[0], DOM_PRINT_LIMIT))}"
                     f"  DOM of visit 2:\n{indent(printable(doms[1], DOM_PRINT_LIMIT))}"
                     f"  difference:\n{indent(printable(chr(10).join(shown)))}")
    elif any(m not in doms[0] for m in markers):
        print(f"{name}: both visits show the same DOM, but not the page's text", flush=True)
    else:
        print(f"{name}: both visits show the same DOM", flush=True)


def origin_log_for(counted, name):
    for origin, _ in counted:
        if origin.name == name:
            return origin.request_log()
    return []


# --- The run ------------------------------------------------------------------------------


def outside_hosts(lines):
    hosts = set()
    for line in lines:
        match = re.search(r"Unable to connect server socket to ([^,\s]+)", line)
        if match and match.group(1) not in ("127.0.0.1", "localhost"):
            hosts.add(match.group(1))
    return sorted(hosts)


def on_signal(number, _frame):
    raise Stop(f"stopped by signal {number}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True, help="the corvantile host program")
    parser.add_argument("--chromium", help="the chromium program (default: TZ_CHROMIUM, or chromium on PATH)")
    options = parser.parse_args()

    chromium = find_chromium(options.chromium)
    if chromium is None:
        named = options.chromium or os.environ.get("TZ_CHROMIUM")
        where = f"{named!r} (from --chromium or TZ_CHROMIUM) was not found" if named else \
            "chromium was not found on PATH"
        print(f"FAIL: {where}: install Debian's package chromium (apt-get install chromium), "
              "or name the program with TZ_CHROMIUM", flush=True)
        return 1
    if not (os.path.isfile(options.host) and os.access(options.host, os.X_OK)):
        print(f"FAIL: the engine host {options.host!r} is not an executable file", flush=True)
        return 1

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)

    deadline = Deadline(TOTAL_BUDGET_S)
    problems = Problems()
    workdir = tempfile.mkdtemp(prefix="corvantile-browser-cache-")
    pages = Origin("pages")
    api = Origin("api")
    engine = Engine(options.host, workdir)
    try:
        plain, greeting = fill_origins(pages, api)
        pages.start()
        api.start()
        print(f"origins: pages on 127.0.0.1:{pages.port}, api on 127.0.0.1:{api.port}", flush=True)
        if engine.start(deadline):
            print(f"engine: proxy on 127.0.0.1:{engine.port} ({options.host})", flush=True)
            check_socket_hit(engine, pages, plain, problems, deadline)
            base = f"http://127.0.0.1:{pages.port}"
            check_page("gzip page", f"{base}/gzip.html", chromium, engine, [(pages, "/gzip.html")],
                       ["<title>Compressed page</title>", GZIP_HEADING, gzip_line(GZIP_LINE_COUNT)],
                       workdir, problems, deadline)
            check_page("secure page", f"{base}/secure.html", chromium, engine,
                       [(pages, "/secure.html"), (api, "/greeting.txt")],
                       [OWN_SCRIPT_RAN, FETCHED_PREFIX + greeting, POLICY_HELD],
                       workdir, problems, deadline)
            if deadline.passed():
                problems.add(f"the run took longer than its {TOTAL_BUDGET_S} s")
        else:
            problems.add(f"the engine host {engine.failure} (on its proxy port)")
    except Stop as stop:
        problems.add(str(stop))
    finally:
        engine_end = engine.stop()
        engine_lines = engine.output()
        pages.stop()
        api.stop()
        shutil.rmtree(workdir, ignore_errors=True)

    if engine_end:
        problems.add(f"the engine {engine_end}")
    hosts = outside_hosts(engine_lines)
    if hosts:
        print("note: the engine was asked for hosts outside this machine: " + ", ".join(hosts), flush=True)
    if problems.titles:
        print("engine output (without its status lines):", flush=True)
        quiet = [line for line in engine_lines if not line.startswith("status ")]
        print(indent(printable("\n".join(quiet[-60:]))), end="", flush=True)
        print(f"\nbrowser cache: {len(problems.titles)} check(s) failed:", flush=True)
        for title in problems.titles:
            print(f"  - {title}", flush=True)
        return 1
    print("\nbrowser cache: every check passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
