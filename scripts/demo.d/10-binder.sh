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
if "$svc" call test.service 4242; then exit 1; fi

echo "-- the service dies; the service manager forgets it"
kill "${pids[1]}"; wait "${pids[1]}" 2>/dev/null || true
for _ in $(seq 250); do "$svc" check test.service >/dev/null 2>&1 || break; sleep 0.02; done
"$svc" check test.service || true
! "$svc" check test.service >/dev/null
