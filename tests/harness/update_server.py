#!/usr/bin/env python3
"""A loopback HTTP server for the update tests.

Serves the files under ROOT by their path, with an ETag of their content and
range requests (If-Range honoured). ROOT/routes.json, read at each request,
may change what a path does:

  {"/x/setup.exe": {"drop_after": 65536, "drops": 1},   # cut the body after
                                                        # so many bytes, the
                                                        # first `drops` times
   "/y/feed.json": {"status": 500},                     # answer an error
   "/z/setup.exe": {"redirect": "http://..."}}          # answer 302 there

It listens on 127.0.0.1 only (on a free port, written to PORT_FILE), logs one
JSON line per request to LOG, serves at most MAX requests and stops by itself
after IDLE seconds without one.

  update_server.py ROOT PORT_FILE LOG [--max-requests MAX] [--idle-seconds IDLE]
"""
import argparse
import hashlib
import http.server
import json
import os
import socketserver
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("port_file")
    parser.add_argument("log")
    parser.add_argument("--max-requests", type=int, default=400)
    parser.add_argument("--idle-seconds", type=float, default=120)
    options = parser.parse_args()
    root = os.path.realpath(options.root)
    state = {"requests": 0, "last": time.monotonic(), "drops": {}}
    lock = threading.Lock()

    def routes():
        try:
            with open(os.path.join(root, "routes.json"), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def log(self, status, sent):
            entry = {"path": self.path, "range": self.headers.get("Range"),
                     "if_range": self.headers.get("If-Range"), "status": status, "sent": sent}
            with lock, open(options.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def do_GET(self):
            with lock:
                state["requests"] += 1
                state["last"] = time.monotonic()
                too_many = state["requests"] > options.max_requests
            if too_many:
                self.send_error(503)
                server.shutdown_soon()
                return
            route = routes().get(self.path, {})
            if "status" in route:
                self.send_response(route["status"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return self.log(route["status"], 0)
            if "redirect" in route:
                self.send_response(302)
                self.send_header("Location", route["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return self.log(302, 0)
            path = os.path.realpath(os.path.join(root, self.path.lstrip("/")))
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return self.log(404, 0)
            with open(path, "rb") as f:
                body = f.read()
            etag = '"%s"' % hashlib.sha256(body).hexdigest()[:32]
            start = 0
            status = 200
            wanted = self.headers.get("Range")
            if_range = self.headers.get("If-Range")
            if wanted and wanted.startswith("bytes=") and wanted.endswith("-") and \
                    (if_range is None or if_range == etag):
                start = int(wanted[len("bytes="):-1])
                if start >= len(body):
                    self.send_response(416)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return self.log(416, 0)
                status = 206
            part = body[start:]
            self.send_response(status)
            self.send_header("ETag", etag)
            self.send_header("Content-Length", str(len(part)))
            if status == 206:
                self.send_header("Content-Range",
                                 "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
            self.end_headers()
            drop_after = route.get("drop_after")
            with lock:
                dropped = state["drops"].get(self.path, 0)
                drop = drop_after is not None and dropped < route.get("drops", 1)
                if drop:
                    state["drops"][self.path] = dropped + 1
            if drop:
                self.wfile.write(part[:drop_after])
                self.wfile.flush()
                self.log(status, min(drop_after, len(part)))
                self.close_connection = True
                return
            self.wfile.write(part)
            self.log(status, len(part))

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            # A client that closes its connection early is no error here.
            if not isinstance(sys.exc_info()[1], (ConnectionResetError, BrokenPipeError)):
                super().handle_error(request, client_address)

        def shutdown_soon(self):
            threading.Thread(target=self.shutdown, daemon=True).start()

    server = Server(("127.0.0.1", 0), Handler)

    def watch_idle():
        while True:
            time.sleep(0.5)
            with lock:
                idle = time.monotonic() - state["last"]
            if idle > options.idle_seconds:
                server.shutdown()
                return

    threading.Thread(target=watch_idle, daemon=True).start()
    with open(options.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(options.port_file + ".tmp", options.port_file)
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
