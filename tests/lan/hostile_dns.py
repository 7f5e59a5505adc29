"""Hostile mDNS packets, built with dnspython.

Usage: hostile_dns.py write FOLDER      writes each packet as FOLDER/<case>.bin
       hostile_dns.py send ADDR         sends each to ADDR:5353, then asks
                                        properly and prints "answered" when
                                        the beacon still answers
"""
import os
import socket
import struct
import sys

import dns.message
import dns.rdatatype

SERVICE = "_tarnel-cas._tcp.local."


def head(qd, an=0, ns=0, ar=0, flags=0):
    return struct.pack(">HHHHHH", 0, flags, qd, an, ns, ar)


def name(*labels):
    return b"".join(bytes([len(l)]) + l for l in labels) + b"\0"


def good_query():
    return dns.message.make_query(SERVICE, dns.rdatatype.PTR).to_wire()


def cases():
    base = good_query()
    out = {}
    out["self-pointer"] = head(1) + b"\xc0\x0c" + b"\0\x0c\0\x01"
    out["forward-pointer"] = head(1) + b"\xc0\x0e\0" + b"\0\x0c\0\x01"
    # Each question's name points at the one before; the 18th follows 17.
    chained = head(18) + name(b"a") + b"\0\x0c\0\x01"
    before = 12
    for _ in range(17):
        here = len(chained)
        chained += bytes([0xC0, before]) + b"\0\x0c\0\x01"
        before = here
    out["seventeen-pointers"] = chained
    out["label-64"] = head(1) + bytes([64]) + b"a" * 64 + b"\0" + b"\0\x0c\0\x01"
    out["labels-129"] = head(1) + b"\x01a" * 129 + b"\0" + b"\0\x0c\0\x01"
    out["records-257"] = head(200, 57) + base[12:]
    out["bytes-9001"] = base + b"\0" * (9001 - len(base))
    out["short-srv"] = head(0, 1, flags=0x8400) + name(b"x") + b"\0\x21\0\x01\0\0\0\x78\0\x04" + b"\0" * 4
    out["short-a"] = head(0, 1, flags=0x8400) + name(b"x") + b"\0\x01\0\x01\0\0\0\x78\0\x03" + b"\1\2\3"
    return out


if sys.argv[1] == "write":
    for case, data in cases().items():
        with open(os.path.join(sys.argv[2], case + ".bin"), "wb") as f:
            f.write(data)
elif sys.argv[1] == "send":
    target = (sys.argv[2], 5353)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(3)
    for data in cases().values():
        s.sendto(data, target)
    s.sendto(good_query(), target)
    try:
        reply, _ = s.recvfrom(9000)
        answer = dns.message.from_wire(reply)
        names = [str(rr.name) for rr in answer.answer]
        print("answered" if SERVICE in names else "other " + " ".join(names), flush=True)
    except socket.timeout:
        print("silent", flush=True)
