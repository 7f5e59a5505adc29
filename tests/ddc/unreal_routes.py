"""Drives the Unreal routes of a running cache server with Python's own
HTTP client, from one table: method, path, headers, body, and the status,
content type and body expected back. Prints each row that answered
otherwise, and "ok" when none did."""

import hashlib
import http.client
import json
import sys

port = int(sys.argv[1])


def io_hash(data):
    try:
        from blake3 import blake3  # not always installed
        return blake3(data).hexdigest()[:40]
    except ImportError:
        return sys.argv[2] if data == b"abc" else None


ABC = io_hash(b"abc")
ZERO = "0" * 40
JSON = "application/json; charset=utf-8"
TEXT = "text/plain; charset=utf-8"

ROWS = [
    ("GET", "/healthz", {}, None, 200, "text/plain", b"Healthy"),
    ("HEAD", "/health/ready", {}, None, 200, "text/plain", b""),
    ("POST", "/health/live", {}, b"", 404, TEXT, b"nothing is called that here\n"),
    ("GET", "/api/v1/status", {}, None, 200, JSON,
     b'{"version":"0.10.0","serverVersion":"0.10.0","capabilities":["ddc"]}'),
    ("PUT", "/api/v1/status", {}, b"", 404, TEXT, b"nothing is called that here\n"),
    ("GET", "/api/v1/blobs/ns", {}, None, 405, TEXT, b"that cannot be done with what is there\n"),
    ("GET", "/api/v1/blobs/ns/nothex", {}, None, 400, TEXT, b"that is no IoHash\n"),
    ("PUT", "/api/v1/blobs/ns/" + ABC, {}, b"abc", 200, JSON, ('{"identifier":"%s"}' % ABC).encode()),
    ("PUT", "/api/v1/blobs/ns/" + ZERO, {}, b"abc", 400, TEXT, b"its bytes are not the ones its hash is of\n"),
    ("GET", "/api/v1/blobs/ns/" + ABC, {}, None, 200, "application/octet-stream", b"abc"),
    ("GET", "/api/v1/blobs/other/" + ABC, {}, None, 404, TEXT, b"nothing is kept there\n"),
    ("DELETE", "/api/v1/blobs/ns/" + ABC, {}, None, 405, TEXT, b"that cannot be done with what is there\n"),
    ("POST", "/api/v1/blobs/ns", {}, b"abc", 200, JSON, ('{"identifier":"%s"}' % ABC).encode()),
    ("GET", "/api/v1/blobs/ns/exists?id=%s&id=%s" % (ABC, ZERO), {}, None, 200, JSON,
     ('{"needs":["%s"]}' % ZERO).encode()),
    ("GET", "/api/v1/blobs/ns/exists?id=nothex", {}, None, 400, TEXT,
     b"ask for up to 256 blobs, each by its IoHash\n"),
    # A target is at most 2,048 bytes, so no query reaches 256 ids.
    ("GET", "/api/v1/blobs/ns/exists?" + "&".join(["id=" + ZERO] * 47), {}, None, 414, TEXT,
     b"that is too long to be asked for\n"),
    ("PUT", "/api/v1/blobs/ns/exists", {}, b"", 400, TEXT, b"that is no IoHash\n"),
    ("PUT", "/api/v1/ddc/bucket/key", {"Content-Type": "text/x-a"}, b"abc", 200, JSON,
     ('{"transactionId":"%s"}' % ABC).encode()),
    ("PUT", "/api/v1/ddc/bucket/bad", {"X-Jupiter-IoHash": ZERO}, b"abc", 400, TEXT,
     b"its bytes are not the ones its hash is of\n"),
    ("PUT", "/api/v1/ddc/bucket/bad", {"X-Jupiter-IoHash": "zz"}, b"abc", 400, TEXT, b"that is no IoHash\n"),
    ("GET", "/api/v1/ddc/bucket/key", {}, None, 200, "text/x-a", b"abc"),
    ("GET", "/api/v1/ddc/Bucket/key", {}, None, 404, TEXT, b"nothing is kept there\n"),
    ("PATCH", "/api/v1/ddc/bucket/key", {}, b"", 405, TEXT, b"that cannot be done with what is there\n"),
    ("PUT", "/api/v1/c/ddc/ns/Bucket/k.raw", {}, b"abc", 200, JSON, ('{"transactionId":"%s"}' % ABC).encode()),
    ("GET", "/api/v1/c/ddc/ns/bucket/k", {}, None, 200, "application/octet-stream", b"abc"),
    ("PUT", "/z$/ns/b/" + ABC, {"Content-Type": "application/x-thing"}, b"abc", 201, None, b""),
    ("GET", "/z$/ns/B/" + ABC, {}, None, 200, "application/x-thing", b"abc"),
    ("GET", "/z$/ns/b/" + ABC, {"Accept": "text/html"}, None, 404, TEXT, b"nothing is kept there\n"),
    ("GET", "/z$/ns/b/" + ABC, {"Accept": "text/html, */*"}, None, 200, "application/x-thing", b"abc"),
    ("GET", "/z$/ns/b/notahash", {}, None, 400, TEXT, b"a record's key is an IoHash\n"),
    ("GET", "/nothing/here", {}, None, 404, TEXT, b"nothing is called that here\n"),
]

failures = 0
for method, path, headers, body, status, content_type, expected in ROWS:
    connection = http.client.HTTPConnection("localhost", port, timeout=10)
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    got = answer.read()
    problems = []
    if answer.status != status:
        problems.append("status %d" % answer.status)
    if answer.getheader("Content-Type") != content_type:
        problems.append("content type %r" % answer.getheader("Content-Type"))
    if got != expected:
        problems.append("body %r" % got[:200])
    for name, value in (("X-Content-Type-Options", "nosniff"), ("Cache-Control", "no-store"),
                        ("Cross-Origin-Resource-Policy", "same-origin")):
        if answer.getheader(name) != value:
            problems.append("%s %r" % (name, answer.getheader(name)))
    if problems:
        failures += 1
        print(method, path[:80], "; ".join(problems))
    connection.close()
print("ok" if failures == 0 else "%d failed" % failures)
