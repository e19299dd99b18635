#!/usr/bin/env python3
# Serves one file, whatever the path asked for, in chunked transfer coding (1 MiB chunks), so
# that bench/fetch.sh can measure a body without an announced length. Prints its port, then
# serves until it is stopped.
#   bench/chunked_server.py FILE
import http.server
import sys

path = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        with open(path, "rb") as source:
            while chunk := source.read(1 << 20):
                self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
