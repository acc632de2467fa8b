#!/usr/bin/python3
"""Signs requests with botocore's S3 Signature V4 signer under a frozen clock.

Reads a JSON list of cases from the file named on the command line and prints one
Authorization header value per case, in order. Used by the signer tests and by the
loopback S3 stub to check our requests against an independent implementation.
"""
import datetime
import json
import sys

import botocore.auth
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def freeze_at(fixed):
    """Makes botocore's signer see `fixed` (a naive UTC datetime) as the current time."""
    if hasattr(botocore.auth, "get_current_datetime"):
        botocore.auth.get_current_datetime = lambda *a, **k: fixed

    class Frozen(datetime.datetime):
        @classmethod
        def utcnow(cls):
            return fixed

    class Module:
        pass

    Module.datetime = Frozen
    Module.timezone = datetime.timezone
    botocore.auth.datetime = Module


def freeze(epoch):
    freeze_at(datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).replace(tzinfo=None))


def authorization(case):
    freeze(case["time"])
    creds = Credentials(case["access"], case["secret"], case.get("token") or None)
    req = AWSRequest(method=case["method"], url=case["url"], data=case.get("body", "").encode(),
                     headers=case.get("headers", {}))
    S3SigV4Auth(creds, case.get("service", "s3"), case["region"]).add_auth(req)
    return req.headers["Authorization"]


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    for case in cases:
        print(authorization(case))


if __name__ == "__main__":
    main()
