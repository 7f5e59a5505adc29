"""Hostile peer messages against a running peer server.

Usage: hostile_tlan.py HOST PORT KEYHEX DRIVER
Proves the key through `DRIVER prove` for each connection and reads the
server's proof, sends one hostile message per connection, sealed through
`DRIVER seal` as the first record of the connection, and prints
"closed <case>" when the server closed it without an answer,
"answered <case>" otherwise.
"""
import socket
import struct
import subprocess
import sys

host, port, key, driver = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]


def read_exactly(s, count, what):
    got = b""
    while len(got) < count:
        more = s.recv(count - len(got))
        if not more:
            raise SystemExit("no " + what)
        got += more
    return got


def connect():
    s = socket.create_connection((host, port), timeout=15)
    nonce = read_exactly(s, 16, "nonce")
    proof = subprocess.check_output([driver, "prove", "--key", key, "--nonce", nonce.hex()]).strip()
    s.sendall(bytes.fromhex(proof.decode()))
    read_exactly(s, 32, "proof of the server")
    return s, nonce


def sealed(nonce, data):
    record = subprocess.check_output(
        [driver, "seal", "--key", key, "--nonce", nonce.hex(), "--number", "0", "--data", data.hex()]).strip()
    return bytes.fromhex(record.decode())


def header(kind, length, magic=b"TLAN", version=1, reserved=0):
    return magic + bytes([version, kind]) + struct.pack("<HI", reserved, length)


def want(size, offset, length, ident=b"\x11" * 32):
    return ident + struct.pack("<III", size, offset, length)


def ask(wants):
    payload = struct.pack("<H", len(wants)) + b"".join(wants)
    return header(1, len(payload)) + payload


many = [want(16777216, 0, 8192) for _ in range(1024)]
many_plus = list(many)
many_plus[0] = want(16777216, 0, 8193)
cases = {
    "not-a-message": header(1, 2, magic=b"HTTP") + b"\0\0",
    "other-version": header(1, 2, version=2) + b"\0\0",
    "not-laid-out": header(1, 2, reserved=1) + b"\0\0",
    "longer-than-any": header(1, 16777217),
    "unknown-kind": header(5, 2) + b"\0\0",
    "cut-short": header(1, 1) + b"\0",
    "asks-too-much-count": header(3, 34) + struct.pack("<H", 2) + b"\0" * 32,
    "asks-too-much-bytes": ask(many_plus),
    "outside-chunk": ask([want(16777216, 0xFFFFFFFF, 1)]),
    "question-too-long": header(1, 45059),
}
for name, data in cases.items():
    s, nonce = connect()
    try:
        s.sendall(sealed(nonce, data))
    except OSError:
        pass
    try:
        got = s.recv(1)
        print(("answered " if got else "closed ") + name, flush=True)
    except (ConnectionResetError, socket.timeout):
        print("closed " + name, flush=True)
    s.close()

# A good question whose sealed record had one byte changed on the way.
s, nonce = connect()
record = bytearray(sealed(nonce, ask([want(16777216, 0, 1)])))
record[4 + 5] ^= 0x01
s.sendall(bytes(record))
try:
    print(("answered " if s.recv(1) else "closed ") + "changed-on-the-way", flush=True)
except (ConnectionResetError, socket.timeout):
    print("closed changed-on-the-way", flush=True)
s.close()

# A whole good question still gets its answer afterwards.
s, nonce = connect()
s.sendall(sealed(nonce, ask([want(16777216, 0, 1)])))
# The answer is sealed: a record's length, then its ciphertext and tag.
head = read_exactly(s, 4, "answer")
print("answered good" if struct.unpack("<I", head)[0] > 0 else "closed good", flush=True)
