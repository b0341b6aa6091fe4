# ActiveSync engine: a Java host drives libmailsync through an initial synchronisation, the
# calendar, contacts and tasks classes, a mail sync after a change on the server, a calendar sync
# that uploads a change made on the phone and a search of the global address list, against the
# loopback ActiveSync server; the session files live in the scratch directory (device
# simulator), the item stores and sync queue in the scratch directory's SQLite database, and
# the stores show what the email application would keep.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
demo=$WORK/activesync
mkdir -p "$demo/classes"

server=""
cleanup() { if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi; }
trap cleanup EXIT

python3 "$OUT/sim/eas_loopback_server.py" --port-file "$demo/port" --mail 3 >/dev/null 2>"$demo/server.log" &
server=$!
for _ in $(seq 250); do [ -s "$demo/port" ] && break; sleep 0.02; done
[ -s "$demo/port" ] || { echo "loopback server did not start"; cat "$demo/server.log"; exit 1; }
echo "-- loopback ActiveSync server on 127.0.0.1:$(cat "$demo/port") (protocols 2.5, 12.0, 12.1)"

javac -d "$demo/classes" "$repo/activesync/sim/java/DemoHost.java"
devsim="/data/data/com.zjx.email/EAS_SESSION.EAS=file:$demo/session.eas;/data/data/com.zjx.email/EAS_UICONFIG.EAS=file:$demo/uiconfig.eas;/data/data/com.zjx.email/EASPkg.dat=file:$demo/pkg.dat"
rm -f "$demo/letterbase.db" # the application's stores and sync queue (SQLite) of a last run
ZJX_DEVSIM=$devsim LD_PRELOAD=$OUT/sim/libzjx_devsim.so LETTERBASE_DATA_DIR=$demo \
  java -Djava.library.path="$OUT/lib" -cp "$demo/classes" DemoHost "127.0.0.1:$(cat "$demo/port")" "$demo/store.txt" \
  2>"$demo/engine.log" | tee "$demo/host.out" | sed 's/^/   /'
echo "-- what the stores hold:"
sed 's/^/   /' "$demo/store.txt"
echo "-- session file: $(stat -c %s "$demo/session.eas") bytes, UI file: $(stat -c %s "$demo/uiconfig.eas") bytes"
if command -v sqlite3 >/dev/null; then
  echo "-- SQLite: $(sqlite3 "$demo/letterbase.db" 'SELECT COUNT(*) FROM pim_items') PIM items, $(sqlite3 "$demo/letterbase.db" 'SELECT COUNT(*) FROM sync_queue') queued changes"
fi

/usr/bin/python3 - "$(dirname "$0")/lib" "$demo" "$REPORT" <<'PY'
import base64, json, re, sys
lib, demo, report_dir = sys.argv[1:4]
sys.path.insert(0, lib)
import report
host = open(f"{demo}/host.out").read()
store = open(f"{demo}/store.txt").read()
rows = [["step", "result (items in the stores afterwards)"]]
rows += [[m.group(1).strip(), m.group(2)] for m in re.finditer(r"^(.*?) +-> (.*)$", host, re.M)]
server = re.search(r'server now holds: "8:1": (\{.*\})', host)
held = json.loads(server.group(1) + ("}" if server.group(1).count("{") > server.group(1).count("}") else "")) if server else {}
tz = base64.b64decode(held.get("TimeZone", "")) if held else b""
checks = [
    ("the phone's change reached the server: meeting 8:1 in Room 12 (the loopback server's own record)",
     held.get("Location") == "Room 12"),
    ("the meeting's time zone is the 172-byte TIME_ZONE_INFORMATION blob of the ActiveSync data types",
     len(tz) == 172),
    ("the server's new mail 5:9 is in the phone's store", "Email 5:9" in store),
    ("the server's read mark on 5:1 is in the phone's store", re.search(r"Email 5:1 .*Read=1", store) is not None),
    ("the contact the server holds is in the phone's store", "FirstName=Carol" in store),
    ("the task the server holds is in the phone's store, once tasks are switched on",
     re.search(r"Tasks 10:1 .*Subject=Renew passport", store) is not None),
    ("the GAL search for \"smith\" found the server's two matching entries in its order",
     re.search(r"GAL search .* -> done \(2 found: Ann Smith <ann.smith@example.com>, "
               r"Bob Smithers <bob@example.com>\)", host) is not None),
]
rows += [[what, "yes" if ok else "NO"] for what, ok in checks]
report.write_section(
    report_dir, "ActiveSync: libmailsync against a loopback ActiveSync server",
    text=["A Java host drives libmailsync as the email application does: an initial "
          "synchronisation, the calendar, contacts and tasks classes, a mail sync after the server "
          "adds a message and marks another read, and a calendar sync that uploads a change "
          "made on the phone, then a search of the global address list. The loopback server "
          "(protocols 2.5, 12.0, 12.1) is the outside "
          "party: what it holds at the end and what the phone's stores hold are compared."],
    table=rows, pre=store)
if not all(ok for _, ok in checks):
    raise SystemExit("activesync: " + "; ".join(w for w, ok in checks if not ok))
PY
