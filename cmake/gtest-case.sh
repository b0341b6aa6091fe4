#!/bin/sh
# Reports one GoogleTest case from the result file its program's run left (cmake/gtest-runner.py):
# the first line is the outcome, the rest the case's own output.
if [ ! -f "$1" ]; then
  echo "no result for this case: its program's run did not get to it (see the program's own test)"
  exit 1
fi
read -r status <"$1"
tail -n +2 "$1"
case $status in
passed) exit 0 ;;
skipped) exit 77 ;;
*) exit 1 ;;
esac
