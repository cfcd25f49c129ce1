#!/usr/bin/env python3
"""/health p95 on one keep-alive client while four PDFs of a 60-page answer are generated,
against the same client with the server idle. Prints the ratio and the target (at most 2x).
Usage: health_under_pdfs.py <ruvo-backend binary>"""
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time


def answer(sections):
    md = "# Informe largo\n\n"
    for s in range(1, sections + 1):
        md += f"## Sección {s}\n\n"
        for _ in range(3):
            md += ("Este párrafo explica con **detalle** un punto del informe, con *matices*, un "
                   f"`fragmento` de código y un [enlace](https://ruvo.example/s{s}) para comprobar "
                   "que el texto largo se parte en líneas y páginas como debe. Ñandú, café y 漢字 "
                   "aparecen para que intervengan las fuentes de reserva.\n\n")
        md += "- primer punto\n- segundo punto\n  1. detalle\n  2. otro detalle\n\n"
        md += "| Concepto | Importe | Variación |\n|---|---|---|\n"
        for r in range(6):
            md += f"| partida {r} | {1000 + r * 37} | {r}% |\n"
        md += "\n```\nfor (int i = 0; i < n; ++i) {\n    total += valores[i];\n}\n```\n\n"
    return md


def p95(samples):
    s = sorted(samples)
    return s[min(len(s) - 1, int(len(s) * 0.95))]


def main():
    binary = sys.argv[1]
    data = tempfile.mkdtemp(prefix="ruvo-pdfbench-")
    env = dict(os.environ, RUVO_PORT="0", RUVO_DATA_DIR=data, RUVO_WEB_DIR=data + "/none")
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        port = int(re.search(r"localhost:(\d+)", proc.stdout.readline()).group(1))

        def request(conn, method, path, body=None, token=None):
            headers = {"Content-Type": "application/json"} if body is not None else {}
            if token:
                headers["Authorization"] = "Bearer " + token
            conn.request(method, path, body=None if body is None else json.dumps(body),
                         headers=headers)
            res = conn.getresponse()
            return res.status, res.read()

        setup = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
        status, body = request(setup, "POST", "/auth/register",
                               {"email": "bench@example.com", "password": "bench password"})
        token = json.loads(body)["access_token"]

        # Grow the answer until its PDF has at least 60 pages.
        sections = 40
        for _ in range(4):
            md = answer(sections)
            status, pdf = request(setup, "POST", "/documents",
                                  {"format": "pdf", "title": "Informe largo", "content": md}, token)
            assert status == 200, pdf[:200]
            pages = len(re.findall(rb"/Type\s*/Page[^s]", pdf))
            if pages >= 60 or pages == 0:
                break
            sections = sections * 61 // pages + 1
        print(f"answer: {len(md) // 1024} KB of Markdown, PDF of {pages} pages")

        probe = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

        def health_ms():
            start = time.perf_counter()
            status, _ = request(probe, "GET", "/health")
            assert status == 200
            return (time.perf_counter() - start) * 1000

        for _ in range(50):
            health_ms()

        def idle_round():
            samples = []
            for _ in range(400):
                samples.append(health_ms())
                time.sleep(0.005)
            return samples

        def busy_round():
            done = threading.Event()
            remaining = [4]
            lock = threading.Lock()
            timings = []

            def generate():
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
                start = time.perf_counter()
                status, _ = request(conn, "POST", "/documents",
                                    {"format": "pdf", "title": "Informe largo", "content": md},
                                    token)
                assert status == 200
                with lock:
                    timings.append(time.perf_counter() - start)
                    remaining[0] -= 1
                    if remaining[0] == 0:
                        done.set()

            threads = [threading.Thread(target=generate) for _ in range(4)]
            for t in threads:
                t.start()
            samples = []
            while not done.is_set():
                samples.append(health_ms())
                time.sleep(0.005)
            for t in threads:
                t.join()
            return samples, max(timings)

        # Rounds alternate idle and busy so that changes in the machine's load hit both alike;
        # the figure is the median of the rounds' ratios.
        ratios = []
        for r in range(int(os.environ.get("RUVO_BENCH_ROUNDS", "5"))):
            idle_p95 = p95(idle_round())
            busy, last = busy_round()
            busy_p95 = p95(busy)
            ratios.append(busy_p95 / idle_p95)
            print(f"round {r + 1}: 4 PDFs at once, the last after {last:.1f} s; /health p95 idle "
                  f"{idle_p95:.2f} ms, during generation {busy_p95:.2f} ms ({len(busy)} requests)")
        ratios.sort()
        print(f"/health p95 during four 60-page PDFs / idle: median ratio "
              f"{ratios[len(ratios) // 2]:.2f} (target at most 2)")
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
        subprocess.run(["rm", "-rf", data], check=False)


if __name__ == "__main__":
    main()
