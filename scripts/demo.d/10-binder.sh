# Binder: the servicemanager, the test service and the `service` shell tool, each its own
# process, talking over the sockets in a fresh binder directory.
set -euo pipefail

export ZJX_BINDER_DIR=$WORK/binder
mkdir -p "$ZJX_BINDER_DIR"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

# The socket file appears only once its owner accepts calls: wait for it, bounded.
wait_for() { for _ in $(seq 250); do [ -S "$1" ] && return 0; sleep 0.02; done; echo "no $1"; return 1; }
svc=$OUT/sim/service

"$OUT/sim/servicemanager" 2>"$WORK/servicemanager.log" &
pids+=($!)
wait_for "$ZJX_BINDER_DIR/servicemanager"
echo "-- servicemanager is up"
"$svc" list

"$OUT/sim/binder_test_service" test.service 2>"$WORK/service.log" &
pids+=($!)
for _ in $(seq 250); do "$svc" check test.service >/dev/null 2>&1 && break; sleep 0.02; done
echo "-- the test service has registered"
"$svc" list
echo "-- call ECHO (1) with \"hi\" and the array [3, 4]: \"echo:hi\", [6, 8], then the caller's pid and uid"
"$svc" call test.service 1 s16 hi i32 2 i32 3 i32 4 | tee "$WORK/echo.out"
grep -q "'.*e.c.h.o.:.h.i" "$WORK/echo.out"
echo "-- an unknown transaction code"
if "$svc" call test.service 4242 | tee "$WORK/unknown.out"; then exit 1; fi

echo "-- the service dies; the service manager forgets it"
kill "${pids[1]}"; wait "${pids[1]}" 2>/dev/null || true
for _ in $(seq 250); do "$svc" check test.service >/dev/null 2>&1 || break; sleep 0.02; done
"$svc" check test.service | tee "$WORK/gone.out" || true
! "$svc" check test.service >/dev/null

# The reply parcel decoded here on its own (32-bit words, strings as a length and UTF-16 units
# padded to 4 bytes), against what the call sent.
/usr/bin/python3 - "$(dirname "$0")/lib" "$WORK" "$REPORT" "$$" <<'PY'
import re, struct, sys
lib, work, report_dir, shell = sys.argv[1:5]
sys.path.insert(0, lib)
import report
words = [int(w, 16) for w in re.search(r"Parcel\(([0-9a-f ]+?) '", open(f"{work}/echo.out").read()).group(1).split()]
data = b"".join(struct.pack("<I", w) for w in words)
status, n = struct.unpack_from("<iI", data, 0)
text = data[8:8 + 2 * n].decode("utf-16-le")
at = 8 + ((2 * (n + 1) + 3) & ~3)
count, = struct.unpack_from("<I", data, at)
values = list(struct.unpack_from(f"<{count}i", data, at + 4))
pid, uid = struct.unpack_from("<ii", data, at + 4 + 4 * count)
rows = [["call", "reply (decoded here)", "expected", "as expected"],
        ["ECHO (1): string \"hi\", array [3, 4]", f"status {status}, \"{text}\", {values}, caller pid {pid}, uid {uid}",
         "status 0, \"echo:hi\", [6, 8], the service tool's pid, this user's uid",
         "yes" if (status, text, values) == (0, "echo:hi", [6, 8]) else "NO"]]
unknown = open(f"{work}/unknown.out").read().strip()
rows.append(["code 4242 (unknown)", unknown, "an error (-74: EBADMSG, Bad message)",
             "yes" if "error -74" in unknown else "NO"])
rows.append(["check after the service died", open(f"{work}/gone.out").read().strip(), "not found",
             "yes" if "not found" in open(f"{work}/gone.out").read() else "NO"])
import os
rows[1][3] = rows[1][3] if uid == os.getuid() else "NO"
report.write_section(
    report_dir, "Binder: servicemanager, a test service and the service tool, each a process",
    text=["The servicemanager, the test service and the `service` shell tool run as their own "
          "processes and talk binder over the sockets of a fresh binder directory. The reply "
          "parcel is decoded here on its own (little-endian 32-bit words; a string is its "
          "length and UTF-16 units with a 0, padded to 4 bytes) and held against what was "
          "sent; the caller's uid must be this user's."],
    table=rows)
if any(r[3] != "yes" for r in rows[1:]):
    raise SystemExit("binder: " + "; ".join(r[0] for r in rows[1:] if r[3] != "yes"))
PY
