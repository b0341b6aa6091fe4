#!/usr/bin/python3
"""RTSP test server for the streaming client's tests: serves one media file over RTP (UDP and
interleaved TCP) at rtsp://127.0.0.1:PORT/stream on a free loop-back port, prints the port on
its first line, and ends when its standard input closes (so a test that dies takes it along).

    rtsp_server.py MEDIA_FILE [--mount /stream] [--codec mpeg4|h264|h263|aac|aacsmall|latm|amr] [--streams N]
                   [--setups FILE]

The file's first video track is sent as MPEG-4 visual (payload MP4V-ES), as H.264 (single NAL
units, STAP-A and FU-A as the payloader chooses) or as H.263 (H263-1998, from a 3GP file), or its first audio track as AAC
(mpeg4-generic, AAC-hbr; the encoding name written in lower case; with "aacsmall" in packets
smaller than a frame, so that each frame comes in fragments) or as LATM (MP4A-LATM, in
small packets, so that an element spans several), or an AMR file (".amr",
octet-aligned AMR), payload type 96. With --streams N an AMR file is served as N streams of
one presentation (each a copy of the file, payload types 96 and up). With --setups FILE each
SETUP's Transport header is appended to FILE as the server's own parser reads it: a line
"client_port=RTP-RTCP" (the two numbers of the range, 0 where a number is missing) or
"interleaved=RTP-RTCP".
"""
import argparse
import socket
import sys
import threading

try:
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    gi.require_version("GstRtsp", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer
except (ImportError, ValueError) as err:
    sys.stderr.write(
        "rtsp_server: needs python3-gi and gir1.2-gst-rtsp-server-1.0 with "
        "gstreamer1.0-plugins-base and gstreamer1.0-plugins-good (scripts/setup-debian.sh): %s\n"
        % err)
    sys.exit(2)


def lower_case_proxy(server_port):
    """The payloader names the AAC encoding in capitals; a relay in front of the server writes it
    in the description as RFC 3640 registers it (and as the client compares it), "mpeg4-generic"
    (same length, so the Content-Length holds). Returns the relay's port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def pump(source, sink, rewrite):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data.replace(b"MPEG4-GENERIC", b"mpeg4-generic") if rewrite else data)
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def accept():
        while True:
            client, _ = listener.accept()
            upstream = socket.create_connection(("127.0.0.1", server_port))
            threading.Thread(target=pump, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=pump, args=(upstream, client, True), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("media")
    parser.add_argument("--mount", default="/stream")
    parser.add_argument("--codec", choices=["mpeg4", "h264", "h263", "aac", "aacsmall", "latm", "amr",
                                                 "amr3gp"],
                        default="mpeg4")
    parser.add_argument("--streams", type=int, default=1)
    parser.add_argument("--setups")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    # The video of an MP4 file, payload type 96.
    track, payloader = {
        "mpeg4": ("video_0", "mpeg4videoparse ! rtpmp4vpay pt=96 config-interval=1 name=pay0"),
        "h264": ("video_0", "h264parse ! rtph264pay pt=96 name=pay0"),
        # The payloader wants the bitstream version named, which the demuxer leaves out.
        "h263": ("video_0", "capssetter caps=\"video/x-h263,h263version=(string)h263\" "
                 "! rtph263ppay pt=96 name=pay0"),
        "aac": ("audio_0", "aacparse ! rtpmp4gpay pt=96 name=pay0"),
        # Packets smaller than a frame: each frame's fragments in packets of one time stamp.
        "aacsmall": ("audio_0", "aacparse ! rtpmp4gpay pt=96 mtu=90 name=pay0"),
        "latm": ("audio_0", "aacparse ! rtpmp4apay pt=96 mtu=120 perfect-rtptime=true name=pay0"),
        # AMR in a 3GP file: the session then has a known length.
        "amr3gp": ("audio_0", "rtpamrpay pt=96 name=pay0"),
        "amr": (None, None),
    }[args.codec]
    location = args.media.replace('"', '')
    if args.codec == "amr" and args.streams > 1:
        factory.set_launch(
            "( filesrc location=\"%s\" ! amrparse ! tee name=t %s )"
            % (location, " ".join("t. ! queue ! rtpamrpay pt=%d name=pay%d" % (96 + n, n)
                                  for n in range(args.streams))))
    elif args.codec == "amr":
        factory.set_launch(
            "( filesrc location=\"%s\" ! amrparse ! rtpamrpay pt=96 name=pay0 )" % location)
    else:
        factory.set_launch(
            "( filesrc location=\"%s\" ! qtdemux name=d d.%s ! queue ! %s )"
            % (location, track, payloader))
    factory.set_shared(False)
    server.get_mount_points().add_factory(args.mount, factory)
    if server.attach(None) == 0:
        sys.stderr.write("rtsp_server: cannot listen\n")
        sys.exit(1)
    if args.setups:
        def setup_request(_client, context):
            result, text = context.request.get_header(GstRtsp.RTSPHeaderField.TRANSPORT, 0)
            line = "no transport"
            if result == GstRtsp.RTSPResult.OK:
                parsed, transport = GstRtsp.rtsp_transport_parse(text)
                if parsed == GstRtsp.RTSPResult.OK:
                    tcp = transport.lower_transport == GstRtsp.RTSPLowerTrans.TCP
                    ports = transport.interleaved if tcp else transport.client_port
                    line = "%s=%d-%d" % ("interleaved" if tcp else "client_port",
                                         max(ports.min, 0), max(ports.max, 0))
            with open(args.setups, "a") as log:
                log.write(line + "\n")

        server.connect("client-connected",
                       lambda _server, client: client.connect("setup-request", setup_request))
    port = server.get_bound_port()
    print(lower_case_proxy(port) if args.codec in ("aac", "aacsmall") else port, flush=True)

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR,
                      lambda *_: (loop.quit(), False)[1])
    loop.run()


if __name__ == "__main__":
    main()
