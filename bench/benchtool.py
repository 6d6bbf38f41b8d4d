#!/usr/bin/env python3
"""Small clients for scripts/bench: free ports, bounded waits, tunnel transfers, idle
connections, single requests through a proxy and the origin's count of accepted connections.
Standard library only."""

import argparse
import os
import random
import resource
import socket
import sys
import time

BUFFER = 1 << 20


def ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_ports(count):
    """`count` distinct loopback ports that nothing listens on just now, below the range the
    kernel gives outgoing connections: the runs open hundreds of thousands of those, and a
    server started later on a port from that range can find it taken."""
    low, _ = ephemeral_range()
    ports = []
    for port in range(max(1024, low - 8000), low):
        if len(ports) == count:
            break
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(("127.0.0.1", port))
            ports.append(port)
        except OSError:
            pass
        finally:
            s.close()
    if len(ports) < count:
        raise SystemExit("no free loopback ports below the ephemeral range")
    random.shuffle(ports)
    return ports


def wait_port(port, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.1)
    return False


def read_head(sock, deadline):
    """Reads up to the blank line; returns (head text, bytes already read past it)."""
    data = b""
    while b"\r\n\r\n" not in data:
        if time.monotonic() > deadline:
            raise TimeoutError("no response head in time")
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the response head: %r" % data[:200])
        data += chunk
        if len(data) > 65536:
            raise ConnectionError("response head too long")
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def content_length(head):
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            return int(value.strip())
    return None


def status_code(head):
    parts = head.split(" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


def transfer_once(origin, path, proxy, timeout):
    """One GET of `path` from the origin, directly or through a CONNECT tunnel of `proxy`.
    Returns (body bytes, seconds from connect to last byte)."""
    deadline = time.monotonic() + timeout
    start = time.monotonic()
    target = ("127.0.0.1", proxy if proxy else origin)
    with socket.create_connection(target, timeout=timeout) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if proxy:
            s.sendall(("CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (origin, origin)).encode())
            head, rest = read_head(s, deadline)
            if status_code(head) != 200:
                raise ConnectionError("CONNECT refused: " + head.split("\r\n")[0])
            if rest:
                raise ConnectionError("bytes after the CONNECT reply before the request")
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (path, origin)).encode())
        head, rest = read_head(s, deadline)
        if status_code(head) != 200:
            raise ConnectionError("GET failed: " + head.split("\r\n")[0])
        length = content_length(head)
        if length is None:
            raise ConnectionError("no Content-Length on the large object")
        got = len(rest)
        buffer = bytearray(BUFFER)
        view = memoryview(buffer)
        while got < length:
            if time.monotonic() > deadline:
                raise TimeoutError("transfer not done in %d s" % timeout)
            n = s.recv_into(view)
            if n == 0:
                raise ConnectionError("closed after %d of %d bytes" % (got, length))
            got += n
        return got, time.monotonic() - start


def cmd_transfer(args):
    """Prints the best bytes per second of `runs` transfers (best, because other load on the
    machine only ever slows a run down)."""
    best = 0.0
    for _ in range(args.runs):
        size, seconds = transfer_once(args.origin, args.path, args.proxy, args.timeout)
        best = max(best, size / seconds)
    print("%.0f" % best)


# One source address has about 28,000 ephemeral ports toward one listener: connections past
# `spread` come from further loopback addresses (127.0.0.2, 127.0.0.3, ...), `spread` each.
def connect_idle(port, index, spread, timeout):
    source = None
    if spread > 0 and index >= spread:
        source = ("127.0.0.%d" % (1 + index // spread), 0)
    return socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=source)


def cmd_idle(args):
    """Opens `count` idle connections, writes the number opened to `ready`, then holds them
    until stdin closes or `hold` seconds pass."""
    held = []
    for _ in range(args.count):
        try:
            s = connect_idle(args.port, len(held), args.spread, 20)
            held.append(s)
        except OSError as e:
            print("idle connection %d failed: %s" % (len(held) + 1, e), file=sys.stderr)
            break
    with open(args.ready + ".tmp", "w") as f:
        f.write("%d\n" % len(held))
    os.rename(args.ready + ".tmp", args.ready)
    deadline = time.monotonic() + args.hold
    while time.monotonic() < deadline:
        time.sleep(0.2)
        if os.path.exists(args.ready + ".done"):
            break
    for s in held:
        s.close()


def get_ok(proxy, origin, path, timeout):
    """True when one GET through the proxy is answered 200 in time."""
    url = "http://127.0.0.1:%d%s" % (origin, path)
    deadline = time.monotonic() + timeout
    try:
        with socket.create_connection(("127.0.0.1", proxy), timeout=timeout) as s:
            s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % (url, origin)).encode())
            head, _ = read_head(s, deadline)
            return status_code(head) == 200
    except (OSError, ValueError, TimeoutError, ConnectionError):
        return False


def cmd_idle_max(args):
    """Opens idle connections in steps of `step` up to `max`; after each step one normal GET
    must still be answered. Prints the most connections held with that GET served, then the
    number opened in all and why it stopped."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = args.max + 1024
    if soft < want:
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))
        except (ValueError, OSError):
            pass
    held = []
    best = 0
    why = "reached the maximum"
    deadline = time.monotonic() + args.bound
    target = 0
    while target < args.max:
        target = min(args.max, target + args.step)
        while len(held) < target:
            if time.monotonic() > deadline:
                why = "time bound"
                break
            try:
                s = connect_idle(args.port, len(held), args.spread, 5)
                held.append(s)
            except OSError as e:
                why = "connect %d failed: %s" % (len(held) + 1, e)
                break
        if len(held) < target:
            break
        time.sleep(args.settle)
        if not get_ok(args.port, args.origin, args.path, args.timeout):
            why = "GET not served with %d idle" % len(held)
            break
        best = len(held)
    print(best, len(held), why.replace(" ", "_"))
    for s in held:
        s.close()


def cmd_get(args):
    """One absolute-form GET through the proxy; prints the status and the body size."""
    url = "http://127.0.0.1:%d%s" % (args.origin, args.path)
    deadline = time.monotonic() + args.timeout
    with socket.create_connection(("127.0.0.1", args.proxy), timeout=args.timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (url, args.origin)).encode())
        head, rest = read_head(s, deadline)
        body = len(rest)
        while time.monotonic() < deadline:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += len(chunk)
    print(status_code(head), body)


def cmd_origin_accepts(args):
    """Prints how many connections the origin (nginx's stub_status at `path`) has accepted
    so far: the difference over a run is the connections the proxy opened to it."""
    deadline = time.monotonic() + args.timeout
    with socket.create_connection(("127.0.0.1", args.origin), timeout=args.timeout) as s:
        s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1:%d\r\n\r\n" % (args.path, args.origin)).encode())
        head, body = read_head(s, deadline)
        while time.monotonic() < deadline:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
    if status_code(head) != 200:
        raise SystemExit("no status page: " + head.split("\r\n")[0])
    lines = body.decode("latin-1").splitlines()
    for i, line in enumerate(lines):
        if line.strip().startswith("server accepts") and i + 1 < len(lines):
            print(lines[i + 1].split()[0])
            return
    raise SystemExit("no accepts count in the status page")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("freeports")
    p.add_argument("count", type=int)
    p = sub.add_parser("wait-port")
    p.add_argument("port", type=int)
    p.add_argument("timeout", type=float)
    p = sub.add_parser("transfer")
    p.add_argument("--origin", type=int, required=True)
    p.add_argument("--path", required=True)
    p.add_argument("--proxy", type=int, default=0)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--timeout", type=int, default=120)
    p = sub.add_parser("idle")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--hold", type=float, default=60)
    p.add_argument("--spread", type=int, default=25000)
    p = sub.add_parser("idle-max")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--origin", type=int, required=True)
    p.add_argument("--path", required=True)
    p.add_argument("--max", type=int, required=True)
    p.add_argument("--step", type=int, default=1000)
    p.add_argument("--settle", type=float, default=1.0)
    p.add_argument("--timeout", type=int, default=10)
    p.add_argument("--bound", type=float, default=120)
    p.add_argument("--spread", type=int, default=25000)
    p = sub.add_parser("get")
    p.add_argument("--proxy", type=int, required=True)
    p.add_argument("--origin", type=int, required=True)
    p.add_argument("--path", required=True)
    p.add_argument("--timeout", type=int, default=10)
    p = sub.add_parser("origin-accepts")
    p.add_argument("--origin", type=int, required=True)
    p.add_argument("--path", required=True)
    p.add_argument("--timeout", type=int, default=10)
    args = parser.parse_args()
    if args.command == "freeports":
        print(" ".join(str(p) for p in free_ports(args.count)))
    elif args.command == "wait-port":
        sys.exit(0 if wait_port(args.port, args.timeout) else 1)
    elif args.command == "transfer":
        cmd_transfer(args)
    elif args.command == "idle":
        cmd_idle(args)
    elif args.command == "idle-max":
        cmd_idle_max(args)
    elif args.command == "get":
        cmd_get(args)
    elif args.command == "origin-accepts":
        cmd_origin_accepts(args)


if __name__ == "__main__":
    main()
