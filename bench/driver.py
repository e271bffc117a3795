#!/usr/bin/env python3
"""Measures one client's data path through its local port against the sink.

Prints one JSON object: throughput up and down (MB/s), 64-byte round-trip
p50/p99 (us), connections per second, time for many concurrent connections,
and the client process's peak RSS and CPU seconds per GB moved."""
import json
import os
import socket
import statistics
import struct
import sys
import threading
import time

CHUNK = 256 * 1024


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exactly(s, n):
    got = bytearray()
    while len(got) < n:
        b = s.recv(min(CHUNK, n - len(got)))
        if not b:
            break
        got += b
    return bytes(got)


def upload(port, size):
    s = connect(port)
    s.sendall(b"d")
    block = os.urandom(CHUNK)
    start = time.perf_counter()
    sent = 0
    while sent < size:
        s.sendall(block)
        sent += len(block)
    s.shutdown(socket.SHUT_WR)
    s.recv(1)  # the sink closes once it has read everything
    elapsed = time.perf_counter() - start
    s.close()
    return sent / elapsed / 1e6


def download(port, size):
    s = connect(port)
    start = time.perf_counter()
    s.sendall(b"s" + struct.pack(">Q", size))
    got = 0
    while got < size:
        b = s.recv(CHUNK)
        if not b:
            break
        got += len(b)
    elapsed = time.perf_counter() - start
    s.close()
    return got / elapsed / 1e6


def round_trips(port, count):
    s = connect(port)
    s.sendall(b"e")
    msg = os.urandom(64)
    times = []
    for _ in range(count):
        start = time.perf_counter()
        s.sendall(msg)
        recv_exactly(s, 64)
        times.append((time.perf_counter() - start) * 1e6)
    s.close()
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


def connection_rate(port, count):
    start = time.perf_counter()
    for _ in range(count):
        s = connect(port)
        s.sendall(b"ex")
        recv_exactly(s, 1)
        s.close()
    return count / (time.perf_counter() - start)


def concurrent(port, connections, size):
    threads = []
    start = time.perf_counter()
    results = [None] * connections

    def run(i):
        s = connect(port)
        data = os.urandom(size)
        s.sendall(b"e")
        writer = threading.Thread(target=s.sendall, args=(data,))
        writer.start()
        results[i] = recv_exactly(s, size) == data
        writer.join()
        s.close()

    for i in range(connections):
        t = threading.Thread(target=run, args=(i,))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    return time.perf_counter() - start, all(results)


def proc_figures(pid):
    with open(f"/proc/{pid}/status") as f:
        hwm = next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    cpu = (int(fields[11]) + int(fields[12])) / ticks
    return hwm / 1024, cpu


def main():
    port, pid, mb = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    size = mb * 1000 * 1000
    cpu0 = proc_figures(pid)[1]
    up = upload(port, size)
    down = download(port, size)
    p50, p99 = round_trips(port, 2000)
    rate = connection_rate(port, 300)
    many_time, intact = concurrent(port, 200, 1000 * 1000)
    rss, cpu1 = proc_figures(pid)
    moved_gb = (2 * size + 2 * 200 * 1000 * 1000) / 1e9
    print(json.dumps({
        "up_MBps": round(up, 1), "down_MBps": round(down, 1),
        "rtt_p50_us": round(p50, 1), "rtt_p99_us": round(p99, 1),
        "conn_per_s": round(rate, 1), "many_s": round(many_time, 2), "many_intact": intact,
        "peak_rss_MB": round(rss, 1), "cpu_s_per_GB": round((cpu1 - cpu0) / moved_gb, 3),
    }))


if __name__ == "__main__":
    main()
