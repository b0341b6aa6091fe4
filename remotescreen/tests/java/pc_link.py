#!/usr/bin/env python3
"""Plays zjrvqd and the PC behind it for the JVM test, on the core's local datagram sockets.

Reads commands on stdin, one a line, and answers each on stdout:
  connect          request a connection; answers the reply packet in hex
  disconnect       request the end of the connection
  send HEX         one datagram of PC bytes to the core
  next             the next datagram from the core in hex ("timeout" after 5 s)
"""
import os
import socket
import sys

folder = sys.argv[1]
diag_path = os.path.join(folder, "ipc_diag")
if os.path.exists(diag_path):
    os.unlink(diag_path)
diag = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
diag.bind(diag_path)
diag.settimeout(5.0)
out = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)


def answer(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def next_datagram():
    try:
        return diag.recv(65536).hex()
    except socket.timeout:
        return "timeout"


answer("ready")
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "connect":
        out.sendto(bytes([0xFF, 0x00, 0x04, 0x01]), os.path.join(folder, "ipc_usbctrl"))
        answer(next_datagram())
    elif words[0] == "disconnect":
        out.sendto(bytes([0xFF, 0x00, 0x04, 0x00]), os.path.join(folder, "ipc_usbctrl"))
        answer("sent")
    elif words[0] == "send":
        out.sendto(bytes.fromhex(words[1]), os.path.join(folder, "ipc_usbdata"))
        answer("sent")
    elif words[0] == "next":
        answer(next_datagram())
    else:
        answer("unknown")
