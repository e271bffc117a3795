#!/usr/bin/env python3
"""Start and reconnect latency through the link emulator.

bench/startup.py [ROUNDS] [DELAY_MS]

For each client, alternated every round (each round starting with the next
client), against the TLS stand-in service behind bench/linkemu with DELAY_MS
each way (default 5 rounds, 50 ms):

  start_ms  from the client's start to the first byte echoed through its
            local port (a new connection, one byte, its echo);
  drop_ms   program and compare only (the reference client does not
            reconnect): 1.5 s after that byte, every tunnel is dropped by the
            stand-in; from then to the first byte echoed again on a new
            connection.

Each figure is also given in round trips (2 x DELAY_MS). Clients: program
(DZ_BENCH_BUILD, default build/release, must be built), refclient, and
compare when DZ_BENCH_COMPARE names another build of the program. Every
process is started and ended by pid; all traffic stays on 127.0.0.1.
"""

import os
import re
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
DELAY_MS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
BUILD = os.environ.get("DZ_BENCH_BUILD", "build/release")
GO = os.path.join(BUILD, "tests", "go")
COMPARE = os.environ.get("DZ_BENCH_COMPARE", "")
WAIT_S = 30


class Proc:
    """A started process whose output lines are collected by a reader thread."""

    def __init__(self, args, env=None):
        self.lines = []
        self.cond = threading.Condition()
        self.p = subprocess.Popen(args, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    def wait_for(self, pattern):
        regex = re.compile(pattern)
        deadline = time.monotonic() + WAIT_S
        with self.cond:
            seen = 0
            while True:
                for line in self.lines[seen:]:
                    m = regex.search(line)
                    if m:
                        return m
                seen = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise RuntimeError("timed out waiting for %r:\n%s" %
                                       (pattern, "".join(self.lines)))
                self.cond.wait(left)

    def stop(self, sig):
        self.p.send_signal(sig)
        try:
            self.p.wait(10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def echo_once(port, limit_s):
    """One byte echoed through a new connection to port; False if it did not come back."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=limit_s) as s:
            s.sendall(b"x")
            return s.recv(1) == b"x"
    except OSError:
        return False


def first_echo(port):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if echo_once(port, WAIT_S):
            return time.monotonic()
        time.sleep(0.005)
    raise RuntimeError("no echo through port %d" % port)


def control(port, action, ca):
    """Asks the TLS stand-in on port for action (control.go)."""
    context = ssl.create_default_context(cafile=ca)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw, \
            context.wrap_socket(raw, server_hostname="localhost") as s:
        s.sendall(("POST /standin/%s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Length: 0\r\nConnection: close\r\n\r\n" % action).encode())
        if not s.recv(12).startswith(b"HTTP/1.1 200"):
            raise RuntimeError("control %s refused" % action)


def main():
    work = tempfile.mkdtemp()
    subprocess.run(["sh", "-c", """
        cd "$0" && printf 'subjectAltName=DNS:localhost\\n' >san.ext &&
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
          -keyout ca.key -out ca.pem -days 2 -subj /CN=BenchCA &&
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
          -keyout server.key -out server.csr -subj /CN=localhost &&
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
          -out server.pem -days 2 -extfile san.ext""", work],
                   check=True, capture_output=True)
    env = dict(os.environ, SSL_CERT_FILE=os.path.join(work, "ca.pem"))
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
        env.pop(name, None)
    started = []
    try:
        standin = Proc([os.path.join(GO, "standin"), "-tls-cert", os.path.join(work, "server.pem"),
                        "-tls-key", os.path.join(work, "server.key")])
        started.append(standin)
        service = int(standin.wait_for(r"PORT (\d+)").group(1))
        link = Proc([os.path.join(GO, "linkemu"), "-target", "127.0.0.1:%d" % service,
                     "-delay", "%dms" % DELAY_MS, "-rate-mbit", "200"])
        started.append(link)
        link_port = int(link.wait_for(r"PORT (\d+)").group(1))
        base = "https://localhost:%d/api/v1" % link_port

        clients = ["program"] + (["compare"] if COMPARE else []) + ["refclient"]
        figures = {c: {"start_ms": [], "drop_ms": []} for c in clients}
        for r in range(ROUNDS):
            order = clients[r % len(clients):] + clients[:r % len(clients)]
            for client in order:
                t0 = time.monotonic()
                if client == "refclient":
                    proc = Proc([os.path.join(GO, "refclient"), "-server-base", base,
                                 "-device", "bench", "-apikey", "k"], env)
                    port_re = r"PORT (\d+)"
                else:
                    binary = COMPARE if client == "compare" else os.path.join(
                        BUILD, "src", "dazezar-uzazudovorod")
                    proc = Proc([binary, "android", "-v", "--server-base", base, "--device",
                                 "bench", "--apikey", "k", "--adbpath", "/nonexistent/adb"], env)
                    port_re = r"Starting proxy 127\.0\.0\.1:(\d+)"
                try:
                    port = int(proc.wait_for(port_re).group(1))
                    figures[client]["start_ms"].append((first_echo(port) - t0) * 1000)
                    if client != "refclient":
                        time.sleep(1.5)
                        t2 = time.monotonic()
                        control(service, "drop", env["SSL_CERT_FILE"])
                        figures[client]["drop_ms"].append((first_echo(port) - t2) * 1000)
                finally:
                    proc.stop(2)  # SIGINT: the session is deleted
                    if os.environ.get("DZ_BENCH_SHOW_LOG"):
                        sys.stderr.write("".join(proc.lines))
        rtt = 2 * DELAY_MS
        print("startup through the link emulator, %d ms each way, %d rounds (medians)" %
              (DELAY_MS, ROUNDS))
        print("| client | start to first byte | drop to first byte again |")
        print("|---|---|---|")
        for c in clients:
            cells = []
            for k in ("start_ms", "drop_ms"):
                v = figures[c][k]
                cells.append("%.0f ms = %.1f RTT" % (statistics.median(v), statistics.median(v) / rtt)
                             if v else "-")
            print("| %s | %s | %s |" % (c, cells[0], cells[1]))
    finally:
        for p in reversed(started):
            p.stop(15)
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
