"""One machine announcing many instances of the service by mDNS.

Usage: mdns_flood.py ADDRESS COUNT FIRST_PORT
Answers every question for the service, from ADDRESS, with COUNT instances
at ports FIRST_PORT onwards, where nothing of the game listens. Prints
"flooding" once it listens, and "answered" for every question it answers.
"""
import socket
import struct
import sys

import dns.flags
import dns.message
import dns.name
import dns.rdataclass
import dns.rdatatype
import dns.rrset

SERVICE = "_tarnel-cas._tcp.local."
address, count, first_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def answer():
    reply = dns.message.Message()
    reply.flags = dns.flags.QR | dns.flags.AA
    for i in range(count):
        instance = "tarnel-%012x.%s" % (0xF10D00000000 + i, SERVICE)
        target = "tarnel-%012x.local." % (0xF10D00000000 + i)
        reply.answer.append(dns.rrset.from_text(SERVICE, 120, "IN", "PTR", instance))
        reply.additional.append(dns.rrset.from_text(instance, 120, "IN", "SRV", "0 0 %d %s" % (first_port + i, target)))
        reply.additional.append(dns.rrset.from_text(instance, 120, "IN", "TXT", '"tarnel=v2"'))
    return reply.to_wire()


hearing = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
hearing.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
hearing.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
hearing.bind(("0.0.0.0", 5353))
group = socket.inet_aton("224.0.0.251") + socket.inet_aton(address)
hearing.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, group)
speaking = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
speaking.bind((address, 0))
speaking.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
speaking.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
packet = answer()
print("flooding", flush=True)
while True:
    data, sender = hearing.recvfrom(9000)
    try:
        question = dns.message.from_wire(data)
    except Exception:
        continue
    if question.flags & dns.flags.QR:
        continue
    if any(str(q.name) == SERVICE for q in question.question):
        speaking.sendto(packet, ("224.0.0.251", 5353))
        if sender[1] != 5353:
            speaking.sendto(packet, sender)
        print("answered", flush=True)
