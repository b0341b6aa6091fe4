# ActiveSync engine: a Java host drives libmailsync through an initial synchronisation, the
# calendar and contacts classes, a mail sync after a change on the server and a calendar sync
# that uploads a change made on the phone, against the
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
  2>"$demo/engine.log" | sed 's/^/   /'
echo "-- what the stores hold:"
sed 's/^/   /' "$demo/store.txt"
echo "-- session file: $(stat -c %s "$demo/session.eas") bytes, UI file: $(stat -c %s "$demo/uiconfig.eas") bytes"
if command -v sqlite3 >/dev/null; then
  echo "-- SQLite: $(sqlite3 "$demo/letterbase.db" 'SELECT COUNT(*) FROM pim_items') PIM items, $(sqlite3 "$demo/letterbase.db" 'SELECT COUNT(*) FROM sync_queue') queued changes"
fi
