# A loopback HTTP server for remote-input tests: serves the files of a folder with
# byte ranges (HEAD and GET), answers 404 for any other name, and ignores credentials.
# Usage: range_server.py <port> <folder>
import http.server
import os
import sys

root = sys.argv[2]


class Ranges(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def send_body(self, head):
        path = os.path.join(root, os.path.basename(self.path.split("?")[0]))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        data = open(path, "rb").read()
        start, end = 0, len(data) - 1
        r = self.headers.get("Range")
        if r and r.startswith("bytes="):
            a, _, b = r[6:].partition("-")
            start = int(a) if a else 0
            end = min(int(b), len(data) - 1) if b else len(data) - 1
            self.send_response(206)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(end - start + 1))
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        if not head:
            self.wfile.write(data[start:end + 1])

    def do_GET(self):
        self.send_body(False)

    def do_HEAD(self):
        self.send_body(True)


http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Ranges).serve_forever()
