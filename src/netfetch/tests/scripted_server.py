#!/usr/bin/env python3
"""Scripted loopback server for replies real servers will not give.

usage: scripted_server.py PORT [ftp]

HTTP paths:
  /continue    PUT/POST: answers "100 Continue", reads the body, replies with
               its length and SHA-256
  /trickle     200 with Content-Length 100000, one byte every 50 ms
  /slowput     PUT/POST: reads the body 64 KiB every 20 ms, replies with the
               number of bytes read
  /longheader  200 with about 6000 bytes of header lines
  /noreason    "HTTP/1.1 200" without reason phrase
  /noreason404 "HTTP/1.1 404" without reason phrase and an HTML body
ftp mode: greets, and answers AUTH with "500 AUTH not understood".
"""
import hashlib
import socket
import socketserver
import sys
import time


def read_headers(f):
    lines = []
    while True:
        line = f.readline(65536)
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            return lines
        lines.append(line.decode("latin-1").rstrip("\r\n"))


def send(conn, data):
    try:
        conn.sendall(data)
    except OSError:
        pass


class Http(socketserver.StreamRequestHandler):
    def handle(self):
        f = self.rfile
        request = f.readline(65536)
        if not request:
            return
        method, path = request.decode("latin-1").split()[:2]
        path = path.split("?")[0]
        headers = read_headers(f) or []
        hmap = {}
        for h in headers:
            k, _, v = h.partition(":")
            hmap[k.strip().lower()] = v.strip()
        c = self.connection
        if path == "/continue":
            if hmap.get("expect", "").lower() != "100-continue":
                body = b"no expect header"
                send(c, b"HTTP/1.1 417 Expectation Failed\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                return
            send(c, b"HTTP/1.1 100 Continue\r\n\r\n")
            n = int(hmap.get("content-length", "0"))
            data = f.read(n)
            body = b"%d %s" % (len(data), hashlib.sha256(data).hexdigest().encode())
            send(c, b"HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                    b"Connection: close\r\n\r\n" % len(body) + body)
        elif path == "/trickle":
            send(c, b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nContent-Type: application/octet-stream\r\n\r\n")
            for _ in range(100000):
                try:
                    c.sendall(b"x")
                except OSError:
                    return
                time.sleep(0.05)
        elif path == "/slowput":
            n = int(hmap.get("content-length", "0"))
            if hmap.get("expect", "").lower() == "100-continue":
                send(c, b"HTTP/1.1 100 Continue\r\n\r\n")
            got = 0
            while got < n:
                part = f.read(min(65536, n - got))
                if not part:
                    return
                got += len(part)
                time.sleep(0.02)
            body = b"%d" % got
            send(c, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                    b"Connection: close\r\n\r\n" % len(body) + body)
        elif path == "/longheader":
            pad = b"".join(b"X-Pad-%03d: %s\r\n" % (i, b"p" * 50) for i in range(100))
            send(c, b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + pad + b"Content-Length: 2\r\n\r\nok")
        elif path == "/noreason":
            send(c, b"HTTP/1.1 200\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/noreason404":
            body = b"<html><body>gone</body></html>"
            send(c, b"HTTP/1.1 404\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        else:
            send(c, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


class Ftp(socketserver.StreamRequestHandler):
    def handle(self):
        c = self.connection
        send(c, b"220 scripted ftp\r\n")
        while True:
            line = self.rfile.readline(4096)
            if not line:
                return
            cmd = line.decode("latin-1").strip().upper()
            if cmd.startswith("AUTH"):
                send(c, b"500 AUTH not understood\r\n")
            elif cmd.startswith("QUIT"):
                send(c, b"221 bye\r\n")
                return
            else:
                send(c, b"530 Please login\r\n")


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    port = int(sys.argv[1])
    handler = Ftp if len(sys.argv) > 2 and sys.argv[2] == "ftp" else Http
    with Server(("127.0.0.1", port), handler) as srv:
        srv.serve_forever()


if __name__ == "__main__":
    main()
