#!/usr/bin/env python3
"""Probes of a running Vistar server's HTTP front end, run by http_bench.sh.

  front_end_probe.py crowd HOST PORT   /health latency while 200 idle connections and
                                       100 /stream viewers are open
  front_end_probe.py memory PID PORT   resident size of the server process after 30
                                       POSTs of 20 MB (above the 16 MiB limit) and 30 of
                                       15 MB (below it)
  front_end_probe.py probe PORT SECONDS LABEL
                                       /health from a fresh connection every 50 ms for
                                       SECONDS (while an attack runs): answered, lost,
                                       median, p99 and max latency
  front_end_probe.py readers PID PORT COUNT
                                       resident size of the server process while COUNT
                                       clients ask for /image and never read the answer,
                                       and 3 s after they closed

Every loop is bounded in count and time; only loopback addresses are used.
"""
import http.client
import selectors
import socket
import statistics
import sys
import threading
import time

UPGRADE = (b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")


def read_header(sock, timeout):
    sock.settimeout(timeout)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def health_once(host, port, timeout=10.0):
    """Seconds until a fresh connection's GET /health is answered, or None."""
    start = time.perf_counter()
    try:
        with socket.create_connection((host, port), timeout=timeout) as sock:
            sock.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer = read_header(sock, timeout)
    except OSError:
        return None
    elapsed = time.perf_counter() - start
    return elapsed if answer.startswith(b"HTTP/1.1 200") else None


class Viewers:
    """WebSocket viewers of /stream that keep reading (and dropping) what arrives."""

    def __init__(self, host, port, count):
        self.sockets = []
        self.refused = 0
        for _ in range(count):
            if self.refused >= 5:
                break
            sock = None
            answer = b""
            try:
                sock = socket.create_connection((host, port), timeout=3)
                sock.sendall(UPGRADE)
                answer = read_header(sock, 3)
            except OSError:
                pass
            if answer.startswith(b"HTTP/1.1 101"):
                sock.setblocking(False)
                self.sockets.append(sock)
            else:
                self.refused += 1
                if sock is not None:
                    sock.close()
        self.bytes = 0
        self.running = True
        self.thread = threading.Thread(target=self.read)
        self.thread.start()

    def read(self):
        selector = selectors.DefaultSelector()
        for sock in self.sockets:
            selector.register(sock, selectors.EVENT_READ)
        while self.running:
            for key, _ in selector.select(timeout=0.2):
                try:
                    chunk = key.fileobj.recv(1 << 20)
                except OSError:
                    chunk = b""
                if chunk:
                    self.bytes += len(chunk)
                else:
                    selector.unregister(key.fileobj)

    def close(self):
        self.running = False
        self.thread.join()
        for sock in self.sockets:
            sock.close()


def post(port, body, path="/set"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("POST", path, body=body, headers={"Content-Type": "text/plain"})
        response = conn.getresponse()
        response.read()
        return response.status
    except OSError as error:
        return "error: %s" % error
    finally:
        conn.close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def crowd(host, port):
    conn = http.client.HTTPConnection(host, port, timeout=10)
    conn.request("POST", "/acquisition/start", body=b"{}")
    conn.getresponse().read()
    conn.close()
    viewers = Viewers(host, port, 100)
    print("viewers open: %d (refused %d)" % (len(viewers.sockets), viewers.refused))
    latencies = []
    unanswered = 0
    # The server closes a connection that sends no request header within a few seconds,
    # so each round opens 200 fresh idle connections and measures right away.
    for _ in range(3):
        idle = [socket.create_connection((host, port), timeout=10) for _ in range(200)]
        for _ in range(30):
            latency = health_once(host, port)
            if latency is None:
                unanswered += 1
                if unanswered >= 3:
                    break
            else:
                latencies.append(latency)
            time.sleep(0.02)
        for sock in idle:
            sock.close()
        if unanswered >= 3:
            break
    received = viewers.bytes
    viewers.close()
    conn = http.client.HTTPConnection(host, port, timeout=10)
    conn.request("POST", "/acquisition/stop", body=b"{}")
    conn.getresponse().read()
    conn.close()
    if latencies:
        latencies.sort()
        print("/health with 200 idle connections and 100 viewers: %d answered, %d not within 10 s; "
              "median %.2f ms, p95 %.2f ms, max %.2f ms" %
              (len(latencies), unanswered, statistics.median(latencies) * 1e3,
               latencies[int(0.95 * (len(latencies) - 1))] * 1e3, latencies[-1] * 1e3))
    else:
        print("/health with 200 idle connections and 100 viewers: not answered within 10 s")
    print("viewers received %.1f MB meanwhile" % (received / 1e6))


def memory(pid, port):
    print("resident size at start: %d MiB" % (rss_kib(pid) // 1024))
    for size, label in ((20_000_000, "20 MB"), (15_000_000, "15 MB")):
        body = b"x" * size
        statuses = {}
        for _ in range(30):
            status = post(port, body)
            statuses[status] = statuses.get(status, 0) + 1
        time.sleep(0.5)
        print("after 30 POSTs of %s (answers %s): resident size %d MiB" %
              (label, statuses, rss_kib(pid) // 1024))


def readers(pid, port, count):
    start = rss_kib(pid) // 1024
    print("resident size at start: %d MiB" % start)
    clients = []
    for _ in range(count):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", port))
        sock.sendall(b"GET /image HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        clients.append(sock)
    time.sleep(5)
    print("%d clients not reading /image: resident size %d MiB" % (count, rss_kib(pid) // 1024))
    for sock in clients:
        sock.close()
    time.sleep(3)
    after = rss_kib(pid) // 1024
    print("3 s after they closed: resident size %d MiB (%+d MiB from the start)" % (after, after - start))


def probe(port, seconds, label):
    latencies = []
    lost = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        latency = health_once("127.0.0.1", port, timeout=2.0)
        if latency is None:
            lost += 1
        else:
            latencies.append(latency)
        time.sleep(0.05)
    latencies.sort()
    slow = sum(1 for latency in latencies if latency > 0.05)
    if latencies:
        print("%s: /health %d answered, %d lost, %d above 50 ms; median %.2f ms, p99 %.2f ms, max %.2f ms" %
              (label, len(latencies), lost, slow, statistics.median(latencies) * 1e3,
               latencies[int(0.99 * (len(latencies) - 1))] * 1e3, latencies[-1] * 1e3))
    else:
        print("%s: /health never answered (%d lost)" % (label, lost))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "probe":
        probe(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "crowd":
        crowd(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "memory":
        memory(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "readers":
        readers(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
