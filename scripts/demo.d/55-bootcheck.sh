#!/usr/bin/env bash
# bootcheck, always under the reboot watcher (this machine would really restart otherwise):
# with dev.bootcomplete "0" it asks for a restart into recovery, with "1" it does nothing.
set -uo pipefail
mkdir -p "$WORK/properties"
failed=0
for value in 0 1; do
  printf '%s' "$value" > "$WORK/properties/dev.bootcomplete"
  ZJX_PROPERTY_DIR="$WORK/properties" "$OUT/sim/syscall_watch" --record "$WORK/calls" -- "$OUT/bin/bootcheck"
  status=$?
  calls=$(cat "$WORK/calls")
  echo "dev.bootcomplete=\"$value\": exit status $status"
  echo "  observed: ${calls:-no reboot call}"
  expected=""
  [ "$value" = 0 ] && expected='reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, "recovery") = -1 EPERM'
  if [ "$status" -ne 237 ] || [ "$calls" != "$expected" ]; then
    echo "  unexpected: wanted status 237 and ${expected:-no call}"
    failed=1
  fi
done
exit $failed
