"""Sends compact-binary references whose blob is missing, one more than
the server may hold waiting, and prints how many it took to wait for their
blobs and its answer to the one over the limit."""

import http.client
import os
import subprocess
import sys
import tempfile

port = int(sys.argv[1])
most = int(sys.argv[2])


def io_hashes(blobs):
    """One b3sum for them all: a program started per blob is slow."""
    with tempfile.TemporaryDirectory() as folder:
        names = []
        for n, data in enumerate(blobs):
            names.append(os.path.join(folder, str(n)))
            with open(names[-1], "wb") as f:
                f.write(data)
        out = subprocess.run(["b3sum", "--no-names"] + names, capture_output=True, check=True).stdout.decode()
    return [line[:40] for line in out.split()]


def reference(n):
    # One named binary attachment that no one ever puts.
    missing = n.to_bytes(20, "big")
    field = b"\x8f\x01a" + missing
    return b"\x02" + bytes([len(field)]) + field


objects = [reference(n) for n in range(most + 1)]
hashes = io_hashes(objects)
connection = http.client.HTTPConnection("localhost", port, timeout=30)
answers = []
for n, body in enumerate(objects):
    key = "%040x" % (n + 1)
    connection.request("PUT", "/api/v1/refs/ns/b/" + key, body=body,
                       headers={"Content-Type": "application/x-ue-cb", "X-Jupiter-IoHash": hashes[n]})
    answer = connection.getresponse()
    answers.append((answer.status, answer.read().decode().strip()))
print(sum(1 for status, text in answers[:-1] if status == 200 and text.startswith('{"needs":["')), "waiting")
print(*answers[-1])
