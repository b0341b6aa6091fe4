#!/usr/bin/env bash
# The DLNA controller against Debian's minidlna in a private network (its own namespace, the
# loopback its only link, multicast routed over it, so no SSDP leaves): minidlna shares a
# scratch folder with a song (sox, FLAC with tags), a clip (ffmpeg) and a picture (ffmpeg); once
# its scan has finished, sim/dlna_browse_demo starts the controller, discovers the server,
# browses its content directory from the root and prints the tree. The picture and the clip
# are then fetched from the resource URLs the controller found and compared with the files.
set -euo pipefail
lib=$(cd "$(dirname "$0")/lib" && pwd)
for tool in minidlnad:minidlna sox:sox ffmpeg:ffmpeg ip:iproute2 unshare:util-linux; do
  command -v "${tool%%:*}" >/dev/null \
    || { echo "error: needs ${tool%%:*} (Debian package ${tool#*:})"; exit 1; }
done
exec unshare --net /usr/bin/python3 - "$OUT/sim/dlna_browse_demo" "$WORK" "$REPORT" "$lib" <<'PY'
import os, select, signal, subprocess, sys, threading, time, urllib.request
tool, work, report_dir, lib = sys.argv[1:5]
sys.path.insert(0, lib)
import pictures, report

PORT = 28310
NAME = "Demo Media Server"


def sh(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)


def wait_for_line(stream, text, seconds, log):
    """Reads the server's output into log until a line holds text; False at the deadline."""
    deadline = time.monotonic() + seconds
    pending = b""
    while (left := deadline - time.monotonic()) > 0:
        if not select.select([stream], [], [], left)[0]:
            break
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            break
        log.write(chunk)
        pending += chunk
        if text.encode() in pending:
            return True
        pending = pending[-len(text) * 2:]
    return False


def body():
    # The private network: the loopback up, multicast (SSDP) routed over it.
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "route", "add", "224.0.0.0/4", "dev", "lo")

    media = os.path.join(work, "media")
    os.makedirs(os.path.join(media, "Music"))
    os.makedirs(os.path.join(media, "Clips"))
    os.makedirs(os.path.join(media, "Pictures"))
    os.makedirs(os.path.join(work, "db"))
    song = os.path.join(media, "Music", "chord.flac")
    clip = os.path.join(media, "Clips", "bars.mp4")
    picture = os.path.join(media, "Pictures", "pattern.jpg")
    # Three tones on three channels, mixed into both channels of the song.
    sh("sox", "-r", "44100", "-c", "3", "-n", "-b", "16", "-c", "2", "--comment",
       "TITLE=A major chord", "--add-comment", "ARTIST=The Demo Band", "--add-comment",
       "ALBUM=Made by sox", "--add-comment", "GENRE=Test tones", song, "synth", "3", "sine", "440",
       "sine", "554.37", "sine", "659.25", "remix", "1-3", "1-3", "gain", "-3")
    sh("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "2",
       "-pix_fmt", "yuv420p", clip)
    sh("ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1",
       picture)
    conf = os.path.join(work, "minidlna.conf")
    with open(conf, "w") as f:
        f.write(f"media_dir={media}\ndb_dir={work}/db\nlog_dir={work}/db\nnetwork_interface=lo\n"
                f"port={PORT}\ninotify=no\nfriendly_name={NAME}\nnotify_interval=30\n")

    log = open(os.path.join(work, "minidlna.log"), "wb")
    server = subprocess.Popen(["minidlnad", "-f", conf, "-P", os.path.join(work, "pid"), "-R",
                               "-d"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    drain = None
    try:
        if not wait_for_line(server.stdout, f"Scanning {media} finished", 30, log):
            raise RuntimeError("minidlna did not finish scanning its folder in 30 s:\n"
                               + open(log.name, errors="replace").read()[-2000:])
        print(f"minidlna serves {media} on 127.0.0.1:{PORT} as \"{NAME}\" (scan finished)")
        # The server keeps talking (debug output): keep reading, so it never blocks on the pipe.
        drain = threading.Thread(target=lambda: [log.write(c) for c in iter(
            lambda: os.read(server.stdout.fileno(), 65536), b"")], daemon=True)
        drain.start()

        tsv = os.path.join(work, "tree.tsv")
        try:
            done = subprocess.run([tool, "127.0.0.1", NAME, "3", "30", tsv], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            raise RuntimeError("dlna_browse_demo did not end in 60 s")
        print(done.stdout, end="")
        if done.returncode != 0:
            raise RuntimeError(f"dlna_browse_demo ended with {done.returncode}")
        rows = [line.rstrip("\n").split("\t") for line in open(tsv, encoding="utf-8")]

        # The resource URLs the controller found serve the very files shared.
        fetched = {}
        # (The song's title is its tag, the others' their file name.)
        for path, title in ((picture, "pattern"), (clip, "bars"), (song, "A major chord")):
            base = os.path.basename(path)
            urls = [r[9] for r in rows if r[9] and r[4] == title]
            if not urls:
                raise RuntimeError(f"the browsed tree has no record of {base}")
            with urllib.request.urlopen(urls[0], timeout=10) as answer:
                data = answer.read()
            same = data == open(path, "rb").read()
            print(f"{base}: {len(data)} bytes fetched from {urls[0]}, "
                  f"{'the same as the shared file' if same else 'NOT the shared file'}")
            if not same:
                raise RuntimeError(f"{urls[0]} does not serve {base}")
            fetched[path] = data
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)
        if drain is not None:
            drain.join(timeout=5)
        log.close()
    print("minidlna stopped")

    os.makedirs(report_dir, exist_ok=True)
    with open(os.path.join(report_dir, "pattern.jpg"), "wb") as f:
        f.write(fetched[picture])
    fetched_clip = os.path.join(work, "fetched.mp4")
    with open(fetched_clip, "wb") as f:
        f.write(fetched[clip])
    sh("ffmpeg", "-v", "error", "-ss", "1", "-i", fetched_clip, "-frames:v", "1",
       os.path.join(report_dir, "clip-frame.png"))
    fetched_song = os.path.join(work, "fetched.flac")
    with open(fetched_song, "wb") as f:
        f.write(fetched[song])
    sh("sox", fetched_song, "-n", "remix", "1", "rate", "4k", "spectrogram", "-x", "480", "-y",
       "200", "-t", "the song as fetched", "-o", os.path.join(report_dir, "song-spectrogram.png"))

    table = [["object", "class", "MIME type", "size (bytes)", "duration (s)", "resolution"]]
    for depth, oid, _parent, cls, title, mime, size, duration, resolution, _url in rows:
        is_item = cls.startswith("object.item")
        table.append(["\u00a0\u00a0" * int(depth) + ("" if is_item else "\u25b8 ")
                      + f"{title} ({oid})", cls.replace("object.", ""), mime,
                      size if is_item and size != "-1" else "",
                      duration if is_item and int(duration) > 0 else "", resolution])
    report.write_section(
        report_dir, "DLNA controller: a media server discovered and browsed",
        text=["Debian's minidlna shares a scratch folder (a song made with sox, a clip and a "
              "picture made with ffmpeg) inside a private network namespace. sim/dlna_browse_demo "
              "plays the media-sharing application below the Java bridge: it starts the "
              "controller, which discovers the server through SSDP, and browses its content "
              "directory from the root, page by page. The table is the tree it browsed.",
              "The pictures below were fetched from the resource URLs the controller found; each "
              "file fetched is byte for byte the file shared."],
        figures=[("pattern.jpg", "pattern.jpg as fetched from its browsed URL"),
                 ("clip-frame.png", "bars.mp4 as fetched: the frame at 1 s"),
                 ("song-spectrogram.png", "chord.flac as fetched: its spectrogram up to 2 kHz "
                  "(sox), the chord's three tones at 440, 554 and 659 Hz")],
        table=table)


pictures.main_guard(body)
PY
