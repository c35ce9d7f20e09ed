#!/usr/bin/env bash
# lane.sh NAME COMMAND [ARGS...]: runs one lane of the test command
# (scripts/lanes.ninja runs each), COMMAND without input and with all its
# output in build/logs/NAME.log. A lane that passes adds its name and time
# to build/logs/passed, and for a lane under Wine the starts its tests had
# to retry (tests/support/wine.h). A lane that fails adds its name to
# build/logs/failed and, when the test command runs it, signals the test
# command (SALAM_TEST_ALL, its pid), which ends the others and prints the
# end of the log.
set -uo pipefail
name=$1
shift
logs=build/logs
log=$logs/$name.log
mkdir -p "$logs"

started=$SECONDS
if "$@" </dev/null >"$log" 2>&1; then
  took="$((SECONDS - started)) s"
  case $name in
    windows-*)
      took+=", $(grep -c '^wine-retry' "build/$name/Testing/Temporary/LastTest.log" || true) retries"
      ;;
  esac
  echo "$name $took;" >>"$logs/passed"
  echo "== $name passed: $took"
  exit 0
fi
echo "== $name FAILED after $((SECONDS - started)) s: $log"
echo "$name" >>"$logs/failed"
[ -z "${SALAM_TEST_ALL:-}" ] || kill -USR1 "$SALAM_TEST_ALL"
exit 1
