"""Drives the Unreal routes of a running cache server with Python's own
HTTP client, from one table: method, path, headers, body, and the status,
content type and body expected back. Prints each row that answered
otherwise, and "ok" when none did."""

import http.client
import struct
import subprocess
import sys

port = int(sys.argv[1])


def io_hash(data):
    if data == b"abc":
        return sys.argv[2]  # as the test worked it out on its own
    return subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True,
                          check=True).stdout.decode()[:40]


def number(n):
    """The compact format's variable-length number, shortest form."""
    p = n.bit_length() - 1 if n else 0
    if p >= 56:
        return b"\xff" + n.to_bytes(8, "big")
    further = p // 7
    lead = (0xFF00 >> further) & 0xFF
    return bytes([lead | (n >> (8 * further))]) + (n & ((1 << (8 * further)) - 1)).to_bytes(further, "big")


def field(kind, name, value):
    return bytes([kind | 0x80]) + number(len(name)) + name + value


def obj(fields):
    return b"\x02" + number(len(fields)) + fields


def nested(depth):
    inner = number(0)
    for _ in range(depth):
        f = b"\x82\x00" + inner
        inner = number(len(f)) + f
    return b"\x02" + inner


def compressed_buffer(content, named=None, method=0):
    """A buffer whose content follows its 64-byte header as it is."""
    header = bytes([0xB7, 0x75, 0x63, 0x62]) + b"\0" * 4 + bytes([method]) + b"\0" * 7
    header += struct.pack(">QQ", len(content), 64 + len(content))
    header += bytes.fromhex(named or io_hash(content)) + b"\0" * 12
    return header + content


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

CB = "application/x-ue-cb"
COMP = "application/x-ue-comp"
SHADER = b"shader code " * 50
SHADER_HASH = io_hash(SHADER)
STORED = compressed_buffer(SHADER)
PAYLOAD = b"payload of a reference"
PAYLOAD_HASH = io_hash(PAYLOAD)
REF = obj(field(15, b"payload", bytes.fromhex(PAYLOAD_HASH)) + field(8, b"size", number(len(PAYLOAD))))
REF_HASH = io_hash(REF)
DEEP = nested(65)  # 66 objects in all
KEY = "1" * 40
OTHER_KEY = "2" * 40
ref = "/api/v1/refs/ns/Bucket/"
needs_none = b'{"needs":[]}'


def needs_of(*hashes):
    return ('{"needs":[%s]}' % ",".join('"%s"' % h for h in hashes)).encode()


ROWS += [
    ("PUT", "/api/v1/compressed-blobs/ns/" + SHADER_HASH, {}, compressed_buffer(SHADER, ZERO), 400, TEXT,
     b"that is not a compressed buffer of that hash\n"),
    ("PUT", "/api/v1/compressed-blobs/ns/" + SHADER_HASH, {}, STORED[:-1], 400, TEXT,
     b"that is not a compressed buffer of that hash\n"),
    ("GET", "/api/v1/compressed-blobs/ns/exists?id=" + SHADER_HASH, {}, None, 200, JSON, needs_of(SHADER_HASH)),
    ("PUT", "/api/v1/compressed-blobs/ns/" + SHADER_HASH, {}, STORED, 200, JSON,
     ('{"identifier":"%s"}' % SHADER_HASH).encode()),
    ("GET", "/api/v1/compressed-blobs/ns/" + SHADER_HASH, {}, None, 200, COMP, STORED),
    ("HEAD", "/api/v1/compressed-blobs/ns/" + SHADER_HASH, {}, None, 200, COMP, b""),
    ("GET", "/api/v1/blobs/ns/" + SHADER_HASH, {}, None, 404, TEXT, b"nothing is kept there\n"),
    ("GET", "/z$/ns/b/%s/%s" % (KEY, SHADER_HASH), {}, None, 200, COMP, STORED),
    ("GET", "/z$/ns/b/nokey/" + SHADER_HASH, {}, None, 400, TEXT, b"a record's key is an IoHash\n"),
    ("GET", "/z$/ns/b/%s/novalue" % KEY, {}, None, 400, TEXT, b"that is no IoHash\n"),
    # Known as either kind of blob is enough; the order asked is kept.
    ("POST", "/api/v1/blobs/ns/exists?id=%s&x=1&id=%s&id=%s" % (ZERO, SHADER_HASH, ABC), {}, b"", 200, JSON,
     needs_of(ZERO)),
    ("GET", "/api/v1/compressed-blobs/ns/exists?id=" + ZERO, {"Accept": CB}, None, 200, CB,
     obj(field(5, b"needs", number(22) + number(1) + b"\x10" + bytes(20)))),
    ("GET", "/api/v1/blobs/ns/exists", {"Accept": CB}, None, 200, CB, bytes.fromhex("020a85056e65656473020010")),
    ("GET", "/api/v1/compressed-blobs/ns/exists", {}, None, 200, JSON, needs_none),
    # References.
    ("PUT", ref + KEY, {}, b"abc", 400, TEXT, b"a reference comes with its IoHash\n"),
    ("PUT", ref + KEY, {"X-Jupiter-IoHash": "xyz"}, b"abc", 400, TEXT, b"a reference comes with its IoHash\n"),
    ("PUT", ref + "notakey", {"X-Jupiter-IoHash": ABC}, b"abc", 400, TEXT, b"a reference's key is an IoHash\n"),
    ("PUT", ref + KEY, {"X-Jupiter-IoHash": ABC, "Content-Type": "text/html"}, b"abc", 415, TEXT,
     b"a reference is compact binary, or bytes\n"),
    ("PUT", ref + KEY, {"X-Jupiter-IoHash": ZERO}, b"abc", 400, TEXT, b"its bytes are not the ones its hash is of\n"),
    ("PUT", ref + KEY, {"X-Jupiter-IoHash": ABC}, b"abc", 200, JSON, needs_none),
    ("GET", ref + KEY + ".raw", {}, None, 200, "application/octet-stream", b"abc"),
    ("DELETE", ref + KEY, {}, None, 204, None, b""),
    ("GET", ref + KEY, {}, None, 404, TEXT, b"nothing is kept there\n"),
    ("PATCH", ref + KEY, {}, b"", 405, TEXT, b"that cannot be done with what is there\n"),
    ("PUT", ref + KEY, {"X-Jupiter-IoHash": io_hash(DEEP), "Content-Type": CB}, DEEP, 400, TEXT,
     b"that is not a compact object\n"),
    ("PUT", ref + KEY, {"X-Jupiter-IoHash": io_hash(b"\x02"), "Content-Type": CB}, b"\x02", 400, TEXT,
     b"that is not a compact object\n"),
    ("PUT", ref + KEY, {"X-Jupiter-IoHash": io_hash(nested(64)), "Content-Type": CB}, nested(64), 200, JSON,
     needs_none),
    # An object whose blob is missing waits for it, and is not kept until a
    # finalize finds it.
    ("PUT", ref + OTHER_KEY, {"X-Jupiter-IoHash": REF_HASH, "Content-Type": CB}, REF, 200, JSON,
     needs_of(PAYLOAD_HASH)),
    ("GET", ref + OTHER_KEY, {}, None, 404, TEXT, b"nothing is kept there\n"),
    ("PUT", "/api/v1/refs/ns/bucket/%s/finalize/%s" % (OTHER_KEY, REF_HASH), {}, b"", 200, JSON,
     needs_of(PAYLOAD_HASH)),
    ("PUT", "/api/v1/blobs/ns/" + PAYLOAD_HASH, {}, PAYLOAD, 200, JSON,
     ('{"identifier":"%s"}' % PAYLOAD_HASH).encode()),
    ("GET", "/api/v1/refs/ns/bucket/%s/finalize/%s" % (OTHER_KEY, REF_HASH), {}, None, 404, TEXT,
     b"nothing is called that here\n"),
    ("POST", "/api/v1/refs/ns/bucket/%s/finalize/%s" % (OTHER_KEY, REF_HASH), {}, b"", 200, JSON, needs_none),
    ("POST", "/api/v1/refs/ns/bucket/%s/finalize/%s" % (OTHER_KEY, REF_HASH), {}, b"", 200, JSON, needs_none),
    ("POST", "/api/v1/refs/ns/bucket/%s/finalize/%s" % (KEY, REF_HASH), {}, b"", 404, TEXT,
     b"nothing is kept there\n"),
    ("POST", "/api/v1/refs/ns/bucket/%s/finalize/nothex" % KEY, {}, b"", 400, TEXT, b"that is no IoHash\n"),
    ("GET", ref + OTHER_KEY + ".uecb", {}, None, 200, CB, REF),
    ("GET", ref + OTHER_KEY + ".raw", {}, None, 406, TEXT, b"what is kept there is an object\n"),
    ("GET", ref + OTHER_KEY, {"Accept": "application/x-jupiter-inline"}, None, 200, "application/x-jupiter-inline",
     PAYLOAD, {"X-Jupiter-InlinePayloadHash": PAYLOAD_HASH}),
    ("HEAD", ref + OTHER_KEY, {}, None, 200, CB, b"", {"Content-Length": str(len(REF)), "X-Jupiter-IoHash": REF_HASH}),
    # Structured values keep the content type they came with.
    ("PUT", "/z$/ns/b/" + KEY, {}, b"abc", 201, None, b""),
    ("GET", "/z$/ns/b/" + KEY, {"Accept": CB}, None, 404, TEXT, b"nothing is kept there\n"),
    ("GET", "/z$/ns/b/" + KEY, {}, None, 200, "application/octet-stream", b"abc"),
]

failures = 0
for method, path, headers, body, status, content_type, expected, *more in ROWS:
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
    wanted = [("X-Content-Type-Options", "nosniff"), ("Cache-Control", "no-store"),
              ("Cross-Origin-Resource-Policy", "same-origin")]
    wanted += list(more[0].items()) if more else []
    for name, value in wanted:
        if answer.getheader(name) != value:
            problems.append("%s %r" % (name, answer.getheader(name)))
    if problems:
        failures += 1
        print(method, path[:80], "; ".join(problems))
    connection.close()
print("ok" if failures == 0 else "%d failed" % failures)
