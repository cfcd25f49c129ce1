#!/usr/bin/env python3
"""Opens N connections to a server and sends each request one byte at a time, slowly, so
every connection stays open and unfinished. Runs until killed; prints "ready" once all
connections are open."""
import socket
import sys
import time

port, count = int(sys.argv[1]), int(sys.argv[2])
request = f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: " + "a" * 4000
conns = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    conns.append([s, 0])
print("ready", flush=True)
while True:
    for c in conns:
        s, sent = c
        if sent < len(request):
            try:
                s.send(request[sent].encode())
                c[1] += 1
            except OSError:
                pass
    time.sleep(1.0)
