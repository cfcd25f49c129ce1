#!/usr/bin/env python3
"""Opens N connections to a server and sends each request one byte a second, so every
connection stays open and unfinished. Runs until killed; prints "ready" once all
connections are open.

The bytes are spread evenly over each second (a few connections every 20 ms) rather than
sent to all N at once: a synchronised burst wakes N server threads together once a second
and the measuring client's requests queue behind that burst, which measures the burst's
shape (and this script's own CPU spike) rather than what slow clients cost the server.

usage: trickle.py PORT COUNT [SOURCE_ADDRESS]"""
import socket
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
source = sys.argv[3] if len(sys.argv) > 3 else None
request = f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: " + "a" * 4000
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port),
                                 source_address=(source, 0) if source else None)
    conns.append([s, 0])
print("ready", flush=True)

tick = 0.02
per_tick = max(1, round(count * tick))
next_at = time.monotonic()
i = 0
while True:
    for _ in range(per_tick):
        c = conns[i]
        i = (i + 1) % count
        s, sent = c
        if sent < len(request):
            try:
                s.send(request[sent].encode())
                c[1] += 1
            except OSError:
                c[1] = len(request)  # cut by the server: nothing more to send
    next_at += tick
    delay = next_at - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    else:
        next_at = time.monotonic()
