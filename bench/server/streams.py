#!/usr/bin/env python3
"""/health p99 of one keep-alive client while many streamed answers stay open, against the
same client with none open, on a ruvo-backend of its own (free port, fresh data folder,
offline model paced slowly so the answers sit mostly idle). Also prints the server's thread
count, RSS and CPU use with and without the streams. Nothing is asserted.

usage: streams.py BUILD_DIR   (RUVO_BENCH_STREAMS, RUVO_BENCH_STREAM_PACE_MS,
                               RUVO_BENCH_SECONDS tune it)"""
import http.client
import json
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import tempfile
import time

build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/main")
binary = os.path.join(build, "bin", "ruvo-backend")
count = int(os.environ.get("RUVO_BENCH_STREAMS", "1000"))
pace_ms = int(os.environ.get("RUVO_BENCH_STREAM_PACE_MS", "1000"))
seconds = int(os.environ.get("RUVO_BENCH_SECONDS", "3"))
# The whole run stays well inside this; a stuck step ends it rather than hanging.
deadline = time.monotonic() + 240

# Each stream is one socket here and one in the server (which inherits this limit).
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = count * 2 + 256
if soft < want:
    new = want if hard == resource.RLIM_INFINITY else min(want, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (new, hard))


def left():
    remaining = deadline - time.monotonic()
    if remaining <= 0:
        raise TimeoutError("the streams benchmark ran out of time")
    return remaining


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            out[key] = value.split()
    return {"threads": int(out["Threads"][0]), "rss_kib": int(out["VmRSS"][0])}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def p99_ms(port):
    """The same client as the server benchmark's trickle section: wrk, one keep-alive
    connection. Returns p99, p50, requests/s and the server's CPU share while it ran."""
    before_cpu, before = cpu_seconds(pid), time.monotonic()
    out = subprocess.run(
        ["wrk", "-t1", "-c1", f"-d{seconds}s", "--latency", f"http://127.0.0.1:{port}/health"],
        capture_output=True, text=True, timeout=seconds + 30, check=True).stdout
    cpu = (cpu_seconds(pid) - before_cpu) / (time.monotonic() - before)
    requests = 0
    at = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in ("50%", "99%"):
            v = parts[1]
            if v.endswith("us"):
                at[parts[0]] = float(v[:-2]) / 1000
            elif v.endswith("ms"):
                at[parts[0]] = float(v[:-2])
            elif v.endswith("s"):
                at[parts[0]] = float(v[:-1]) * 1000
        if "requests in" in line:
            requests = int(parts[0])
    if "99%" not in at or "50%" not in at:
        raise RuntimeError("wrk printed no percentiles:\n" + out)
    return at["99%"], at["50%"], requests / seconds, cpu


data_dir = tempfile.mkdtemp(prefix="ruvo-streams-")
env = dict(os.environ, RUVO_PORT="0", RUVO_DATA_DIR=data_dir,
           RUVO_WEB_DIR=os.path.join(data_dir, "none"), RUVO_OFFLINE_PACE_MS=str(pace_ms),
           # Every stream comes from 127.0.0.1: room for all of them over the per-address limit.
           RUVO_MAX_CONNECTIONS_PER_ADDRESS=str(count + 256))
env.pop("RUVO_LLM_URL", None)
server = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE,
                          stderr=open(os.path.join(data_dir, "err"), "w"), text=True)
pid = server.pid
streams = []
try:
    port = None
    while port is None:
        left()
        line = server.stdout.readline()
        if not line:
            raise RuntimeError("ruvo-backend did not start")
        if "localhost:" in line:
            port = int(line.split("localhost:")[1].split()[0])

    api = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def call(method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        api.request(method, path, json.dumps(body) if body is not None else None, headers)
        r = api.getresponse()
        payload = r.read()
        if r.status >= 300:
            raise RuntimeError(f"{method} {path}: {r.status} {payload[:200]!r}")
        return json.loads(payload)

    token = call("POST", "/auth/register", {"email": "streams@example.com",
                                            "password": "bench password",
                                            "name": "Bench"})["access_token"]
    # One conversation per answer, as separate users' tabs would have.
    sessions = [call("POST", "/sessions", {}, token)["id"] for _ in range(count)]
    api.close()

    # Warm up the client path first, so the figure without streams is not a cold start.
    subprocess.run(["wrk", "-t1", "-c1", "-d1s", f"http://127.0.0.1:{port}/health"],
                   capture_output=True, timeout=30, check=True)
    time.sleep(1)
    quiet = proc_status(pid)
    alone, alone_p50, alone_rps, alone_cpu = p99_ms(port)

    body = json.dumps({"content": "hola", "model": "ruvo-offline"})
    sel = selectors.DefaultSelector()
    opened_at = time.monotonic()
    # Opened in batches: each batch's answers have started before the next is sent.
    batch = 100
    for start in range(0, count, batch):
        waiting = {}
        for sid in sessions[start:start + batch]:
            s = socket.create_connection(("127.0.0.1", port), timeout=left())
            s.sendall((f"POST /sessions/{sid}/stream HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                       f"Authorization: Bearer {token}\r\nContent-Type: application/json\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n{body}").encode())
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ)
            waiting[s] = b""
        while waiting:
            for key, _ in sel.select(timeout=min(left(), 30)):
                s = key.fileobj
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError("a stream closed before it started: "
                                       + waiting[s][:200].decode(errors="replace"))
                waiting[s] += chunk
                if b"\r\n\r\n" in waiting[s]:
                    head = waiting[s].split(b"\r\n", 1)[0]
                    if b" 200 " not in head:
                        raise RuntimeError("a stream was refused: " + head.decode())
                    sel.unregister(s)
                    streams.append(s)
                    del waiting[s]
    open_seconds = time.monotonic() - opened_at
    time.sleep(2)
    busy = proc_status(pid)
    crowded, crowded_p50, crowded_rps, crowded_cpu = p99_ms(port)
    after = proc_status(pid)

    # A stream that ended (or was cut) during the measurement did not count as open.
    still_open = 0
    for s in streams:
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
        except BlockingIOError:
            still_open += 1
    elapsed = time.monotonic() - opened_at

    print(f"/health p99, one keep-alive client alone: {alone:.2f} ms "
          f"(p50 {alone_p50:.3f} ms, {alone_rps:,.0f} req/s, server CPU {alone_cpu * 100:.0f}%)")
    print(f"same client with {count} open streamed answers (offline model, {pace_ms} ms a "
          f"piece, all open in {open_seconds:.1f} s): {crowded:.2f} ms "
          f"(p50 {crowded_p50:.3f} ms, {crowded_rps:,.0f} req/s, server CPU {crowded_cpu * 100:.0f}%)")
    ratio = crowded / alone
    verdict = "within" if ratio <= 2 else f"over by {ratio / 2:.2f}x"
    print(f"ratio {ratio:.2f}  (target <= 2; {verdict})")
    print(f"server threads: {quiet['threads']} without streams, {busy['threads']} with "
          f"{count} open ({after['threads']} after the measurement)")
    print(f"server RSS: {quiet['rss_kib'] / 1024:.1f} MiB without streams, "
          f"{busy['rss_kib'] / 1024:.1f} MiB with them "
          f"({(busy['rss_kib'] - quiet['rss_kib']) / count:.0f} KiB a stream)")
    print(f"streams still open at the end: {still_open} of {count} "
          f"({elapsed:.1f} s after the first was opened)")
finally:
    for s in streams:
        s.close()
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    subprocess.run(["rm", "-rf", data_dir], check=False)
