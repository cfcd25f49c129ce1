#!/usr/bin/env python3
"""The code agent's routes against plain tools, on a ruvo-backend of its own (free port,
fresh data folder, offline model at pace 0), over one keep-alive connection. Ratios of
medians, printed with their targets; nothing is asserted.

  /files on a 10,000-file folder  vs  ls -f of that folder
  /files/read of 1 MB of text      vs  cat of that file
  per event: offline agent run     vs  offline chat stream

usage: routes.py BUILD_DIR"""
import http.client
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.realpath(sys.argv[1] if len(sys.argv) > 1 else "build/main")
binary = os.path.join(build, "bin", "ruvo-backend")
work = tempfile.mkdtemp(prefix="ruvo-bench-agent-")
data = os.path.join(work, "data")
project = os.path.join(work, "project")
os.makedirs(project)
for i in range(10000):
    open(os.path.join(project, f"file-{i:05}.txt"), "w").close()
line = "El agente lee este texto para la vista previa. " * 2 + "\n"
big = os.path.join(work, "big.txt")
with open(big, "w") as f:
    f.write(line * (1024 * 1024 // len(line)))

env = dict(os.environ, RUVO_PORT="0", RUVO_DATA_DIR=data, RUVO_OFFLINE_PACE_MS="0")
env.pop("RUVO_LLM_URL", None)
server = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL, text=True)
try:
    port = None
    for out in server.stdout:
        if "listening on http://localhost:" in out:
            port = int(out.split("localhost:")[1].split()[0])
            break
    conn = http.client.HTTPConnection("127.0.0.1", port)

    def call(method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        conn.request(method, path, body=None if body is None else json.dumps(body),
                     headers=headers)
        r = conn.getresponse()
        payload = r.read()
        if r.status // 100 != 2:
            raise RuntimeError(f"{method} {path}: {r.status} {payload[:200]!r}")
        return payload

    def server_cpu():
        with open(f"/proc/{server.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def children_cpu():
        u = resource.getrusage(resource.RUSAGE_CHILDREN)
        return u.ru_utime + u.ru_stime

    def cpu_per_call(fn, meter, rounds=40):
        before = meter()
        for _ in range(rounds):
            fn()
        return (meter() - before) / rounds

    def median_s(fn, rounds):
        fn()  # warm
        times = []
        for _ in range(rounds):
            t = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t)
        return statistics.median(times)

    token = json.loads(call("POST", "/auth/register",
                            {"email": "bench@example.com", "password": "correct horse"}))[
        "access_token"]
    call("POST", "/workspace/connect", {"path": project})
    listed = len(json.loads(call("GET", "/files?path="))["entries"])
    assert listed == 10000, listed

    files = median_s(lambda: call("GET", "/files?path="), 21)
    ls = median_s(lambda: subprocess.run(["ls", "-f", project], stdout=subprocess.DEVNULL,
                                         check=True), 21)
    print(f"/files of 10,000 files: {files * 1000:.1f} ms, ls -f {ls * 1000:.1f} ms, "
          f"ratio {files / ls:.2f} (target <= 4)")

    shutil.copy(big, os.path.join(project, "big.txt"))
    read = median_s(lambda: call("GET", "/files/read?path=big.txt"), 21)
    cat = median_s(lambda: subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True), 21)
    print(f"/files/read of 1 MB: {read * 1000:.1f} ms, cat {cat * 1000:.1f} ms, "
          f"ratio {read / cat:.2f} (target <= 4)")
    # On a shared machine wall time mostly measures waiting for a core; CPU time says what
    # each side costs.
    read_cpu = cpu_per_call(lambda: call("GET", "/files/read?path=big.txt"), server_cpu)
    cat_cpu = cpu_per_call(
        lambda: subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True), children_cpu)
    print(f"  CPU per read: server {read_cpu * 1000:.2f} ms, cat {cat_cpu * 1000:.2f} ms, "
          f"ratio {read_cpu / max(cat_cpu, 1e-6):.2f}")

    def per_event(path, body):
        payload = call("POST", path, body, token)
        events = payload.count(b"\ndata: ") + payload.startswith(b"data: ")
        return events

    # An order that reads a file and reports it (about as many text events as the chat
    # answer), with no disk write: per-run costs weigh alike on both sides.
    with open(os.path.join(project, "nota.txt"), "w") as f:
        f.write(" ".join(f"palabra{i}" for i in range(260)) + "\n")
    agent_body = {"messages": [{"role": "user", "content": "lee `nota.txt`"}], "images": [],
                  "model": "ruvo-offline"}
    session = json.loads(call("POST", "/sessions", {}, token))["id"]
    chat_body = {"content": "Cuéntame qué sabes hacer.", "model": "ruvo-offline"}

    def cost(path, body):
        counts = []
        t = median_s(lambda: counts.append(per_event(path, body)), 21)
        return t / statistics.median(counts), statistics.median(counts)

    agent_cost, agent_events = cost("/agent/run", agent_body)
    chat_cost, chat_events = cost(f"/sessions/{session}/stream", chat_body)
    print(f"per event: agent run {agent_cost * 1e6:.0f} us ({agent_events:.0f} events), "
          f"chat stream {chat_cost * 1e6:.0f} us ({chat_events:.0f} events), "
          f"ratio {agent_cost / chat_cost:.2f} (target <= 1.25)")
finally:
    server.terminate()
    server.wait(timeout=10)
    shutil.rmtree(work, ignore_errors=True)
