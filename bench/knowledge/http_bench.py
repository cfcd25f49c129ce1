"""HTTP halves of the knowledge benchmark, against a running ruvo-backend.

usage: http_bench.py PORT WORKDIR FRAGMENTS   (WORKDIR holds doc.pdf)
Prints each ratio beside its target; asserts nothing.
"""
import http.client
import json
import random
import statistics
import subprocess
import sys
import time
import uuid

port, work, fragments = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])


def call(method, path, token=None, body=None, headers=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    h = dict(headers or {})
    if token:
        h["Authorization"] = "Bearer " + token
    if isinstance(body, (dict, list)):
        body = json.dumps(body)
        h["Content-Type"] = "application/json"
    c.request(method, path, body=body, headers=h)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, data


def account(email):
    status, data = call("POST", "/auth/register",
                        body={"email": email, "password": "bench password 1", "name": "B"})
    assert status == 201, data
    return json.loads(data)["access_token"]


def upload(path, token, name, content):
    boundary = uuid.uuid4().hex
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
            f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n").encode()
    body += content + f"\r\n--{boundary}--\r\n".encode()
    return call("POST", path, token, body,
                {"Content-Type": f"multipart/form-data; boundary={boundary}"})


def median_time(fn, rounds):
    times = []
    for _ in range(rounds):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


full = account("full@example.com")
empty = account("empty@example.com")

# The whole upload (HTTP, form, child, fragments, index, transaction) vs pdftotext alone.
pdf = open(f"{work}/doc.pdf", "rb").read()
status, data = upload("/knowledge/upload", full, "doc.pdf", pdf)
assert status == 201, data
ours = median_time(lambda: upload("/knowledge/upload", full, "doc.pdf", pdf), 7)
base = median_time(lambda: subprocess.run(["pdftotext", "-q", f"{work}/doc.pdf", "/dev/null"],
                                          check=True), 7)
print(f"upload of the PDF over HTTP: {ours*1000:.1f} ms vs pdftotext {base*1000:.1f} ms, "
      f"ratio {ours/base:.2f} (target <= 3)")
call("DELETE", "/knowledge/" + json.loads(data)["id"], full)

# About `fragments` fragments of about 1,000 characters in one text upload.
random.seed(7)
stems = ["factur", "client", "contrat", "plaz", "pag", "tarif", "proyect", "inform", "riesg",
         "venta", "cuenta", "mercad", "precio", "envío", "almacén", "pedido", "garantí",
         "seguro", "impuest", "nómina"]
ends = ["a", "o", "os", "as", "ación", "amiento", "ero", "al", "ista", "ura"]
words = [s + e for s in stems for e in ends]
paragraphs = []
for _ in range(fragments):
    paragraphs.append(" ".join(random.choice(words) for _ in range(120)) + ".")
text = "\n\n".join(paragraphs).encode()
status, data = upload("/knowledge/upload", full, "corpus.txt", text)
assert status == 201, data
stored = json.loads(data)["chunks_added"]


def first_event(token, chat):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    question = " ".join(random.choice(words) for _ in range(12))
    t = time.perf_counter()
    c.request("POST", f"/sessions/{chat}/stream",
              body=json.dumps({"content": question, "model": "ruvo-offline"}),
              headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    r = c.getresponse()
    while not r.readline().startswith(b"data:"):
        pass
    elapsed = time.perf_counter() - t
    r.read()
    c.close()
    return elapsed


def chat_of(token):
    status, data = call("POST", "/sessions", token, {})
    return json.loads(data)["id"]


full_chat, empty_chat = chat_of(full), chat_of(empty)
with_them, without = [], []
for _ in range(15):  # interleaved, so both see the same machine
    with_them.append(first_event(full, full_chat))
    without.append(first_event(empty, empty_chat))
a, b = statistics.median(with_them), statistics.median(without)
print(f"first streamed event with {stored} fragments: {a*1000:.1f} ms vs none {b*1000:.1f} ms, "
      f"ratio {a/b:.2f} (target <= 1.5)")
