#!/usr/bin/env python3
"""Plays the remote-screen core and the PC beside a running zjrvqd: asks for one capture on the
core's sockets and shows its size, then sends a data packet from the PC side of the
USB pty and shows it arriving on the core's data socket, and a core record arriving at the PC.

Usage: rvq_demo_core.py SOCKET_DIR PTY_MASTER_FD [FRAME_FILE]
(FRAME_FILE: where the captured frame's bytes are kept)
"""
import os
import select
import socket
import sys
import time


def receiver(path):
    if os.path.exists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(path)
    return s


def wait_for(sock, seconds=10.0):
    ready, _, _ = select.select([sock], [], [], seconds)
    if not ready:
        sys.exit("demo: nothing arrived in time")
    return sock.recv(70000)


def main():
    folder, master = sys.argv[1], int(sys.argv[2])
    deadline = time.monotonic() + 10
    while not os.path.exists(os.path.join(folder, "ipc_capture")):
        if time.monotonic() > deadline:
            sys.exit("demo: zjrvqd made no sockets")
        time.sleep(0.05)
    grab = receiver(os.path.join(folder, "ipc_gr"))
    data = receiver(os.path.join(folder, "ipc_usbdata"))
    core = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    core.sendto(bytes([0]), os.path.join(folder, "ipc_capture"))
    notice = wait_for(grab)
    frame = b""
    while len(frame) < 144000:
        frame += wait_for(grab)
    print(f"core: notice {notice[0]}, frame of {len(frame)} bytes "
          f"(luma 240x400, chroma 120x200 x2), first luma sample {frame[0]}")
    if len(sys.argv) > 3:
        with open(sys.argv[3], "wb") as f:
            f.write(frame)
    os.write(master, bytes([0xFE, 0x00, 0x06, 0x0C, 0x00, 0x03]))
    print(f"core: PC data packet payload {wait_for(data).hex()}")
    core.sendto(bytes([0x0D, 0x00, 0x03]), os.path.join(folder, "ipc_diag"))
    select.select([master], [], [], 10)
    print(f"PC: phone record {os.read(master, 64).hex()}")


if __name__ == "__main__":
    main()
