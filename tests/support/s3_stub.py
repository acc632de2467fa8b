#!/usr/bin/python3
"""A loopback object store for the remote-input tests.

Serves files under ROOT as path-style objects /<bucket>/<key> with HEAD and ranged GET,
and accepts a request only when its Authorization header equals the one botocore's
S3 Signature V4 signer computes for the same method, URL, signed headers and date
with the given keys. Every verdict is appended to LOG ("ok" or "bad <reason>").

Usage: s3_stub.py ROOT PORTFILE LOG ACCESS_KEY SECRET_KEY REGION
The chosen port is written to PORTFILE once the server listens.
"""
import datetime
import email.utils
import os
import re
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import botocore.auth
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

from sigv4_botocore import freeze_at

ROOT, PORTFILE, LOG, ACCESS, SECRET, REGION = sys.argv[1:7]
lock = threading.Lock()
sign_lock = threading.Lock()  # the frozen clock is process-wide


def log(line):
    with lock, open(LOG, "a") as f:
        f.write(line + "\n")


def expected_authorization(handler, amz_date, signed):
    freeze_at(datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ"))
    headers = {name: handler.headers[name] for name in signed
               if name not in ("x-amz-date", "x-amz-content-sha256") and handler.headers.get(name) is not None}
    token = handler.headers.get("x-amz-security-token")
    headers.pop("x-amz-security-token", None)
    req = AWSRequest(method=handler.command, url="http://%s%s" % (handler.headers["host"], handler.path),
                     headers=headers, data=b"")
    S3SigV4Auth(Credentials(ACCESS, SECRET, token), "s3", REGION).add_auth(req)
    return req.headers["Authorization"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def verify(self):
        auth = self.headers.get("authorization", "")
        m = re.search(r"SignedHeaders=([^,]+)", auth)
        date = self.headers.get("x-amz-date")
        if not m or not date:
            return "missing signature"
        signed = m.group(1).split(";")
        if "range" in signed or "connection" in signed:
            return "unexpected signed header"
        with sign_lock:
            want = expected_authorization(self, date, signed)
        return None if want == auth else "mismatch: got %r want %r" % (auth, want)

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self):
        problem = self.verify()
        if problem:
            log("bad " + problem)
            return self.answer(403, b"<Error><Code>SignatureDoesNotMatch</Code></Error>")
        log("ok")
        path = os.path.join(ROOT, urllib.parse.unquote(self.path.lstrip("/")))
        if not os.path.isfile(path):
            return self.answer(404, b"<Error><Code>NoSuchKey</Code></Error>")
        size = os.path.getsize(path)
        modified = email.utils.formatdate(os.path.getmtime(path), usegmt=True)
        if self.command == "HEAD":
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Last-Modified", modified)
            self.end_headers()
            return
        m = re.fullmatch(r"bytes=(\d+)-(\d+)", self.headers.get("range", ""))
        with open(path, "rb") as f:
            if not m:
                return self.answer(200, f.read())
            first, last = int(m.group(1)), min(int(m.group(2)), size - 1)
            f.seek(first)
            body = f.read(last - first + 1)
        self.answer(206, body, [("Content-Range", "bytes %d-%d/%d" % (first, last, size))])

    do_GET = serve
    do_HEAD = serve


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()
