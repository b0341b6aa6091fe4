#!/usr/bin/python3
"""Progressive-download test server: serves one 3GP/MP4 file over HTTP on a free loop-back
port, at a paced rate, as the player's two progressive-download readers ask for it; prints the
port on its first line and ends when its standard input closes (so a test that dies takes it
along).

    pdl_server.py MEDIA_FILE [--rate BYTES_PER_SECOND] [--log FILE]

Any path is answered with the file. A plain GET (the HTTP download engine's) gets a 200 answer
with the file's length and the file from its start. A GET that accepts "application/sdp" (the
progressive engine's first request) gets a session description naming the file's video and
audio tracks as "a=control:track_ID=N" (their track identifiers in the file); the next request on
the same connection (the one with a Track-List header) gets the file as multipart byte ranges:
the movie box first, then the file's start up to the media data's first byte, then the media
data, then anything after the movie box. That order needs the movie box after the media data
(ffmpeg's default, without -movflags +faststart); another file is refused with 415. The
file's bytes (the multipart headers aside) are sent at --rate bytes a second (default: 50000;
0 sends at once), in pieces of 2048 bytes. With --log each request's first line is appended
to FILE.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time


def boxes(data, start, end):
    """(type, box start, payload start, box end) of each box between start and end."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            head = 16
        elif size == 0:
            size = end - at
        if size < head or at + size > end:
            break
        yield kind.decode("latin-1"), at, at + head, at + size
        at += size


def layout(data):
    """The top-level boxes by type (the first of each), and the tracks as (id, handler)."""
    top = {}
    for kind, start, payload, end in boxes(data, 0, len(data)):
        top.setdefault(kind, (start, payload, end))
    tracks = []
    if "moov" in top:
        _, payload, end = top["moov"]
        for kind, _, tp, te in boxes(data, payload, end):
            if kind != "trak":
                continue
            track, handler = None, None
            for k, _, p, e in boxes(data, tp, te):
                if k == "tkhd":
                    version = data[p]
                    track = struct.unpack(">I", data[p + (20 if version == 1 else 12):][:4])[0]
                elif k == "mdia":
                    for k2, _, p2, _ in boxes(data, p, e):
                        if k2 == "hdlr":
                            handler = data[p2 + 8:p2 + 12].decode("latin-1")
            tracks.append((track, handler))
    return top, tracks


def description(tracks):
    lines = ["v=0", "o=- 1 1 IN IP4 127.0.0.1", "s=clip", "c=IN IP4 0.0.0.0", "t=0 0"]
    for track, handler in tracks:
        if handler == "vide":
            lines += ["m=video 0 RTP/AVP 96", "a=rtpmap:96 H263-2000/90000"]
        elif handler == "soun":
            lines += ["m=audio 0 RTP/AVP 97", "a=rtpmap:97 mpeg4-generic/8000"]
        else:
            continue
        lines.append("a=control:track_ID=%d" % track)
    return ("\r\n".join(lines) + "\r\n").encode()


class Pacer:
    """Sends bytes no faster than the rate (bytes a second)."""

    def __init__(self, sock, rate):
        self.sock, self.rate, self.sent, self.start = sock, rate, 0, time.monotonic()

    def data(self, chunk):
        for at in range(0, len(chunk), 2048):
            piece = chunk[at:at + 2048]
            if self.rate > 0:
                due = self.start + self.sent / self.rate
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            self.sock.sendall(piece)
            self.sent += len(piece)

    def text(self, text):
        self.sock.sendall(text)


def read_request(sock, pending):
    """One request head from the connection (bytes kept across calls in pending), or None."""
    while b"\r\n\r\n" not in pending[0]:
        chunk = sock.recv(65536)
        if not chunk:
            return None
        pending[0] += chunk
    head, _, rest = pending[0].partition(b"\r\n\r\n")
    pending[0] = rest
    return head.decode("latin-1")


def serve(sock, data, top, tracks, rate, log):
    pending = [b""]
    try:
        head = read_request(sock, pending)
        if head is None:
            return
        if log:
            with open(log, "a") as f:
                f.write(head.split("\r\n")[0] + "\n")
        if "application/sdp" not in head:
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/3gpp\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(data))
            Pacer(sock, rate).data(data)
            return
        if "moov" not in top or "mdat" not in top or top["moov"][0] < top["mdat"][2]:
            sock.sendall(b"HTTP/1.1 415 Unsupported Media Type\r\nContent-Length: 0\r\n\r\n")
            return
        sdp = description(tracks)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n"
                     b"\r\n" % len(sdp) + sdp)
        head = read_request(sock, pending)
        if head is None:
            return
        if log:
            with open(log, "a") as f:
                f.write(head.split("\r\n")[0] + "\n")
        moov, mdat = top["moov"], top["mdat"]
        ranges = [(moov[0], moov[2]), (0, mdat[1]), (mdat[1], mdat[2])]
        if mdat[2] < moov[0]:
            ranges.append((mdat[2], moov[0]))
        if moov[2] < len(data):
            ranges.append((moov[2], len(data)))
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: multipart/byteranges; boundary=BOUNDARY"
                     b"\r\nContent-Length: %d\r\n\r\n" % len(data))
        pacer = Pacer(sock, rate)
        for first, end in ranges:
            pacer.text(b"\r\n--BOUNDARY\r\nContent-Type: video/3gpp\r\nContent-Range: bytes "
                       b"%d-%d/%d\r\n\r\n" % (first, end - 1, len(data)))
            pacer.data(data[first:end])
        pacer.text(b"\r\n--BOUNDARY--\r\n")
    except OSError:
        pass
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def main():
    parser = argparse.ArgumentParser(description="progressive-download test server")
    parser.add_argument("media")
    parser.add_argument("--rate", type=int, default=50000)
    parser.add_argument("--log")
    args = parser.parse_args()
    with open(args.media, "rb") as f:
        data = f.read()
    top, tracks = layout(data)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(sock, data, top, tracks, args.rate, args.log),
                             daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    while sys.stdin.buffer.read(4096):
        pass
    listener.close()
    os._exit(0)


if __name__ == "__main__":
    main()
