#!/usr/bin/env bash
# zjrvqd: a simulated 480x800 framebuffer and a pty standing for the USB serial port; a script
# plays the core (one capture over the local sockets) and the PC (one packet each way).
set -euo pipefail
head -c 1536000 /dev/urandom > "$WORK/fb.raw"
mkdir -p "$WORK/zjrvq"
/usr/bin/python3 - "$WORK" "$OUT" <<'PY'
import os, subprocess, sys
work, out = sys.argv[1], sys.argv[2]
master, slave = os.openpty()
env = dict(os.environ, LD_PRELOAD=f"{out}/sim/libzjx_devsim.so", ZJRVQ_SOCKET_DIR=f"{work}/zjrvq",
           ZJX_DEVSIM=f"/dev/graphics/fb0=fb:480x800x32:{work}/fb.raw;/dev/ttyGS1=file:{os.ttyname(slave)}")
daemon = subprocess.Popen([f"{out}/bin/zjrvqd"], env=env, stderr=subprocess.DEVNULL)
try:
    subprocess.run([sys.executable, f"{out}/sim/rvq_demo_core.py", f"{work}/zjrvq", str(master)],
                   pass_fds=[master], check=True, timeout=60)
finally:
    daemon.kill()
    daemon.wait()
PY
