#!/usr/bin/env bash
# bootcheck, always under the reboot watcher (this machine would really restart otherwise):
# with dev.bootcomplete "0" it asks for a restart into recovery, with "1" it does nothing.
set -uo pipefail
mkdir -p "$WORK/properties"
failed=0
printf 'dev.bootcomplete\texit status\treboot call observed\texpected\tas expected\n' > "$WORK/table.tsv"
for value in 0 1; do
  printf '%s' "$value" > "$WORK/properties/dev.bootcomplete"
  ZJX_PROPERTY_DIR="$WORK/properties" "$OUT/sim/syscall_watch" --record "$WORK/calls" -- "$OUT/bin/bootcheck"
  status=$?
  calls=$(cat "$WORK/calls")
  echo "dev.bootcomplete=\"$value\": exit status $status"
  echo "  observed: ${calls:-no reboot call}"
  expected=""
  [ "$value" = 0 ] && expected='reboot(LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_RESTART2, "recovery") = -1 EPERM'
  ok=yes
  if [ "$status" -ne 237 ] || [ "$calls" != "$expected" ]; then
    echo "  unexpected: wanted status 237 and ${expected:-no call}"
    failed=1
    ok=NO
  fi
  printf '"%s"\t%s\t%s\t%s\t%s\n' "$value" "$status" "${calls:-none}" "${expected:-none}" "$ok" >> "$WORK/table.tsv"
done
echo "(exit status 237 is bootcheck's own ending in both cases; the watcher refuses the reboot"
echo " with EPERM, so nothing restarts)"
/usr/bin/python3 "$(dirname "$0")/lib/report.py" section "$REPORT" \
  --title "bootcheck: a restart into recovery only while the boot is not complete" \
  --text "bootcheck runs under the reboot watcher (syscall_watch), which records the reboot system call and refuses it (EPERM), so that this machine never restarts. With the property dev.bootcomplete \"0\" bootcheck must ask for a restart into recovery (reboot with LINUX_REBOOT_CMD_RESTART2 and \"recovery\", as reboot(2) defines it); with \"1\" it must make no call." \
  --text "Exit status 237 is bootcheck's own ending in both cases." \
  --table "$WORK/table.tsv"
exit $failed
