#!/usr/bin/python3
"""A small HTTP server for tests of the network sources. It serves the files
of a folder with byte ranges, and misbehaves on purpose by path prefix:
  /notfound/...  404 with an HTML body
  /forbidden/... 403 with an HTML body
  /error/...     500 with a body
  /norange/f     200 with the whole file, whatever Range says
  /slownorange/f as /norange/, at 256 KB/s
  /lower/f       header names in lower case (ranges honoured)
  /cut/f         without Range: announces the whole length, sends half, closes
  /slow/f        headers at once, the first body byte after 12 s
  /auth/f        asks for Basic credentials user "u" password "s3cretPw"
  /bearer/f      401 asking for a Bearer token (a scheme no client here
                 answers), with an HTML body
  /chunked/f     the file in chunks, without a Content-Length (ranges honoured)
  /shifted/f     a range from byte N>0 answered 206 from byte N-1000 on
  /nobody/f      without Range: announces the whole length, sends nothing of
                 it and closes
  /away/f        307 to /auth/f on this server by the name "localhost" (to a
                 client that asked 127.0.0.1, another server)
  /gate/f        a recording (.kvz, .avi, .mkv, .mp4; side files are served
                 whole) without Range: sends the first three quarters, then the rest
                 only once the file GATEFILE exists (a test opens it when ready),
                 at 256 KB/s
  /head/f        as /gate/, but holds all after the first 4 KB (the stream's
                 header, before its first frames)
  /cut60/f       a recording without Range: announces the whole length, sends
                 60 %, then closes the connection
  /stall60/f     as /cut60/, but then sends nothing more and keeps the
                 connection open (until the client goes, at most GATE_LIMIT_S)
  /reset60/f     as /cut60/, but then breaks the connection off (a reset)
  /gzip/f        the whole file gzip-compressed (Content-Encoding: gzip,
                 Range ignored) unless the request's Accept-Encoding leaves
                 gzip out, as a server compressing what it may does
  /gzipped/f     the whole file gzip-compressed whatever the request says
  /noversion/f   the file without Last-Modified (every other file answer
                 gives its modification time)
  /holdrange/f   a range: sends its first half, logs "HELD PATH", and the
                 rest once GATEFILE exists (whole-file requests: as /)
  /chunkshort/f  the first whole-file request as /, every later one the
                 first half of the file in chunks, without a length, ended
                 properly (a file that got shorter, told only by its end)
  /sidefail/f    a recording (.kvz, .avi, .mkv, .mp4) as /; a side file
                 beside it refused: ".xml" answered 500, any other (".vtt",
                 ".idx") with its whole length announced, half of it sent and
                 the connection closed
Every request is logged to the log file as: METHOD PATH RANGE AUTH(0/1).
Usage: faultserver.py ROOT PORT LOGFILE [GATEFILE]"""
import email.utils
import gzip
import os
import socket
import socketserver
import struct
import sys
import time

ROOT, PORT, LOG = sys.argv[1], int(sys.argv[2]), sys.argv[3]
GATE = sys.argv[4] if len(sys.argv) > 4 else None
GATE_LIMIT_S = 240
GATE_PACE_BYTES = 32 * 1024  # every 1/8 s: 256 KB/s
HEAD_BYTES = 4096
WHOLE_REQUESTS = {}  # path: whole-file requests seen (/chunkshort/)


def log(line):
    with open(LOG, "a") as f:
        f.write(line + "\n")


class Handler(socketserver.StreamRequestHandler):
    def send(self, status, headers, body=b"", lower=False):
        out = "HTTP/1.1 %s\r\n" % status
        for name, value in headers:
            out += "%s: %s\r\n" % (name.lower() if lower else name, value)
        out += "Connection: close\r\n\r\n"
        self.wfile.write(out.encode() + body)

    def handle(self):
        request = self.rfile.readline(8192).decode("latin-1").strip()
        headers = {}
        while True:
            line = self.rfile.readline(8192).decode("latin-1").strip()
            if not line:
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        parts = request.split(" ")
        if len(parts) < 2:
            return
        method, path = parts[0], parts[1]
        rng = headers.get("range", "-")
        auth = "1" if "authorization" in headers else "0"
        log("%s %s %s %s" % (method, path, rng, auth))
        kind, _, rest = path.lstrip("/").partition("/")
        if kind not in ("notfound", "forbidden", "error", "norange", "lower", "cut", "slow", "auth", "gate", "head",
                        "cut60", "stall60", "reset60", "bearer", "chunked", "shifted", "nobody", "away", "gzip",
                        "gzipped", "noversion", "holdrange", "chunkshort", "slownorange", "sidefail"):
            kind, rest = "plain", path.lstrip("/")
        if kind == "notfound":
            body = b"<html><body>404 Not Found</body></html>" * 20
            self.send("404 Not Found", [("Content-Length", len(body))], body)
            return
        if kind == "forbidden":
            body = b"<html><body>403 Forbidden</body></html>" * 20
            self.send("403 Forbidden", [("Content-Length", len(body))], body)
            return
        if kind == "error":
            body = b"<html>internal error</html>" * 10
            self.send("500 Internal Server Error", [("Content-Length", len(body))], body)
            return
        if kind == "away":
            self.send("307 Temporary Redirect", [("Location", "http://localhost:%d/auth/%s" % (PORT, rest)),
                                                 ("Content-Length", 0)])
            return
        if kind == "bearer":
            body = b"<html><body>401 Log in first</body></html>" * 20
            self.send("401 Unauthorized", [("WWW-Authenticate", 'Bearer realm="t"'), ("Content-Length", len(body))],
                      body)
            return
        if kind == "auth" and headers.get("authorization") != "Basic dTpzM2NyZXRQdw==":
            self.send("401 Unauthorized", [("WWW-Authenticate", 'Basic realm="t"'), ("Content-Length", 0)])
            return
        name = os.path.join(ROOT, os.path.basename(rest))
        if not os.path.isfile(name):
            self.send("404 Not Found", [("Content-Length", 0)])
            return
        size = os.path.getsize(name)
        start = 0
        if rng.startswith("bytes=") and kind not in ("norange", "slownorange"):
            first = rng[6:].split("-")[0]
            start = int(first) if first else 0
        if kind == "shifted" and start:
            start = max(0, start - 1000)
        with open(name, "rb") as f:
            f.seek(start)
            data = f.read()
        if start:
            status = "206 Partial Content"
            hdrs = [("Content-Length", len(data)), ("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))]
        else:
            status = "200 OK"
            hdrs = [("Content-Length", len(data))]
        if kind != "noversion":
            hdrs.append(("Last-Modified", email.utils.formatdate(os.path.getmtime(name), usegmt=True)))
        accepted = headers.get("accept-encoding")
        if kind == "gzipped" or (kind == "gzip" and (accepted is None or "gzip" in accepted.lower())):
            with open(name, "rb") as f:
                packed = gzip.compress(f.read(), compresslevel=1)
            self.send("200 OK", [("Content-Length", len(packed)), ("Content-Encoding", "gzip")],
                      b"" if method == "HEAD" else packed)
            return
        if kind == "chunkshort" and rng == "-":
            WHOLE_REQUESTS[path] = WHOLE_REQUESTS.get(path, 0) + 1
            if WHOLE_REQUESTS[path] > 1:
                kind, data = "chunked", data[: len(data) // 2]
        if kind == "chunked":
            hdrs = [h for h in hdrs if h[0] != "Content-Length"] + [("Transfer-Encoding", "chunked")]
            chunks = b"".join(b"%x\r\n%s\r\n" % (len(data[i:i + 65536]), data[i:i + 65536])
                              for i in range(0, len(data), 65536))
            try:
                self.send(status, hdrs, chunks + b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass  # a size query that read only the headers
            return
        if method == "HEAD":
            self.send(status, hdrs, lower=(kind == "lower"))
            return
        if kind == "nobody" and rng == "-":
            self.send(status, hdrs)
            return
        if kind == "cut" and rng == "-":
            self.send(status, hdrs, data[: len(data) // 2])
            return
        recording = os.path.splitext(name)[1].lower() in (".kvz", ".avi", ".mkv", ".mp4")
        if kind == "sidefail" and not recording:
            if name.lower().endswith(".xml"):
                body = b"<html>internal error</html>" * 10
                self.send("500 Internal Server Error", [("Content-Length", len(body))], body)
            else:
                self.send(status, hdrs, data[: len(data) // 2])
            return
        if kind in ("gate", "head") and rng == "-" and GATE and recording:
            held = len(data) * 3 // 4 if kind == "gate" else min(len(data), HEAD_BYTES)
            self.send(status, hdrs, data[:held])
            self.wfile.flush()
            waited = 0.0
            while not os.path.exists(GATE) and waited < GATE_LIMIT_S:
                time.sleep(0.05)
                waited += 0.05
            try:
                for start in range(held, len(data), GATE_PACE_BYTES):
                    self.wfile.write(data[start:start + GATE_PACE_BYTES])
                    self.wfile.flush()
                    time.sleep(0.125)
            except (BrokenPipeError, ConnectionResetError):
                pass  # a size query that read only the headers
            return
        if kind in ("cut60", "stall60", "reset60") and rng == "-" and recording:
            self.send(status, hdrs, data[: len(data) * 6 // 10])
            self.wfile.flush()
            if kind == "stall60":
                # Holds the connection until the client closes it.
                self.connection.settimeout(GATE_LIMIT_S)
                try:
                    self.connection.recv(1)
                except OSError:
                    pass
            elif kind == "reset60":
                # A close with a zero linger time sends a reset, not an end.
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.wfile.close()
                self.rfile.close()
                self.connection.close()
            return
        if kind == "holdrange" and rng != "-" and GATE:
            self.send(status, hdrs, data[: len(data) // 2])
            self.wfile.flush()
            log("HELD %s" % path)
            waited = 0.0
            while not os.path.exists(GATE) and waited < GATE_LIMIT_S:
                time.sleep(0.05)
                waited += 0.05
            try:
                self.wfile.write(data[len(data) // 2:])
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if kind == "slownorange":
            self.send(status, hdrs)
            self.wfile.flush()
            try:
                for start in range(0, len(data), GATE_PACE_BYTES):
                    self.wfile.write(data[start:start + GATE_PACE_BYTES])
                    self.wfile.flush()
                    time.sleep(0.125)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client had what it wanted
            return
        if kind == "slow":
            self.send(status, hdrs)
            self.wfile.flush()
            time.sleep(12)
            self.wfile.write(data)
            return
        self.send(status, hdrs, data, lower=(kind == "lower"))


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


Server(("127.0.0.1", PORT), Handler).serve_forever()
