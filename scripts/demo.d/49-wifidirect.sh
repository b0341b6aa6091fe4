#!/usr/bin/env bash
# libp2plinksvc: this phone and a second simulated device on the simulated Wi-Fi Direct air
# discover each other, form a group with push-button WPS, and part; the chip maker's P2P
# library is the stand-in from sim/, and the debug switch file is mapped to a scratch file.
# The report draws the exchange as a sequence diagram and checks it against the Wi-Fi Direct
# order of things: discovery before negotiation, the higher intent as group owner.
set -euo pipefail
echo "wifidirect: PhoneA runs libp2plinksvc over the simulated P2P radio; PhoneB answers on the air"
LD_LIBRARY_PATH="$OUT/sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  LD_PRELOAD="$OUT/sim/libzjx_devsim.so" \
  ZJX_DEVSIM="/data/misc/wifi/wp2p.conf=file:$WORK/wp2p.conf.absent" \
  "$OUT/sim/wifidirect_demo" 2>"$WORK/wifidirect.log" >"$WORK/demo.out" \
  || { cat "$WORK/demo.out" "$WORK/wifidirect.log" >&2; exit 1; }
cat "$WORK/demo.out"

lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$WORK" "$REPORT" <<'PY'
import os, re, sys
lib, work, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import pictures, report
from pictures import plt

APP, LIB, PEER = 0, 1, 2
NAMES = ["application\n(wifidirect_demo on PhoneA)", "libp2plinksvc\n(PhoneA, simulated radio)",
         "PhoneB\n(simulated device on the air)"]


def body():
    os.makedirs(report_dir, exist_ok=True)
    lines = open(os.path.join(work, "demo.out")).read().splitlines()
    events = []  # (from, to, label) or (who, None, note)
    for line in lines:
        if m := re.fullmatch(r"  PhoneA <- (0x[0-9a-f]+) (.*)", line):
            events.append((LIB, APP, f"{m.group(1)} {m.group(2)}"))
        elif m := re.fullmatch(r"  PhoneB <- (.*)", line):
            events.append((LIB, PEER, m.group(1)))
        elif m := re.fullmatch(r"PhoneB: (.*)", line):
            events.append((PEER, LIB, m.group(1)))
        elif m := re.fullmatch(r"PhoneA(?: [0-9a-f:]+)?: (scanning|connecting.*|session.*)", line):
            events.append((APP, LIB, m.group(1)))
        elif m := re.fullmatch(r"PhoneA: (.*)", line):
            events.append((APP, None, m.group(1)))
    fig, ax = plt.subplots(figsize=(12, 0.36 * len(events) + 1.6))
    xs = [0, 5, 10]
    top = len(events) + 0.5
    for x, name in zip(xs, NAMES):
        ax.plot([x, x], [0, top], color="0.6", lw=1, zorder=0)
        ax.text(x, top + 0.3, name, ha="center", va="bottom", fontsize=9, weight="bold",
                bbox=dict(fc="#eef", ec="0.5"))
    for k, (a, b, label) in enumerate(events):
        y = top - 1 - k
        if b is None:
            ax.text(xs[a] - 0.1, y, label, ha="right" if a else "left", va="center", fontsize=7.5,
                    style="italic", color="0.3", bbox=dict(fc="#ffd", ec="0.8", lw=0.5))
            continue
        colour = {LIB: "tab:blue", APP: "tab:green", PEER: "tab:red"}[a]
        ax.annotate("", (xs[b], y), (xs[a], y),
                    arrowprops=dict(arrowstyle="-|>", color=colour, lw=1.2))
        ax.text((xs[a] + xs[b]) / 2, y + 0.12, label, ha="center", va="bottom", fontsize=7.5)
    ax.set_xlim(-4, 12.5)
    ax.set_ylim(-0.3, top + 1.6)
    ax.axis("off")
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "sequence.png"), dpi=90)
    plt.close(fig)

    codes = [label.split()[0] for a, b, label in events if a == LIB and b == APP]
    text = "\n".join(lines)
    def before(x, y):
        return x in codes and y in codes and codes.index(x) < codes.index(y)
    checks = [
        ("discovery: the scan starts before peers are found (0x1001 before 0x1005)",
         before("0x1001", "0x1005")),
        ("PhoneB found, named and on its channel", '"PhoneB" (channel 6)' in text),
        ("negotiation: start, acknowledgement, complete in that order",
         before("0x2201", "0x2202") and before("0x2202", "0x2204")),
        ("the group's access point is ready before the link is reported complete",
         before("0x2204", "0x3008") and before("0x3008", "0x300d")),
        ("intent 8 against 3: the higher intent, PhoneA, is group owner",
         "PhoneA is group owner" in text),
        ("group name DIRECT-xy form and PhoneB its member",
         bool(re.search(r'group "DIRECT-\w+"', text)) and 'member 02:11:22:33:44:0b "PhoneB"' in text),
        ("PhoneB's departure: station disassociated, then peer disconnected",
         before("0x300f", "0x9001")),
        ("PhoneB heard the push-button WPS of the link", "PhoneB <- push-button" in text),
    ]
    rows = [["checked against the Wi-Fi Direct order of things", "result"]]
    rows += [[what, "yes" if ok else "NO"] for what, ok in checks]
    report.write_section(
        report_dir, "Wi-Fi Direct: discovery, group formation and departure",
        text=["wifidirect_demo plays the Wi-Fi Direct application on PhoneA: it drives "
              "libp2plinksvc, whose radio is the simulated P2P air, where a second device, "
              "PhoneB, answers. Green arrows are the application's calls, blue ones the "
              "library's notifications and the frames PhoneB heard (PhoneB's air log is listed "
              "once each phase is over), red what PhoneB did; notes are what the application "
              "read back from the library."],
        figures=[("sequence.png", "The message sequence of this run")],
        table=rows)
    bad = [what for what, ok in checks if not ok]
    if bad:
        raise RuntimeError("; ".join(bad))
    print(f"  report: the sequence of {len(events)} events keeps the Wi-Fi Direct order")


pictures.main_guard(body)
PY
