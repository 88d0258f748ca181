#!/usr/bin/env bash
# Two launches of the program in one session give one running instance: the
# second hands its command line over and exits 0, the first logs and raises.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'kill "$first" 2>/dev/null || true; rm -rf "$work"' EXIT

"$program" >"$work/first.log" 2>&1 &
first=$!

owned=false
for _ in $(seq 1 100); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner co.velmarin.chat 2>/dev/null | grep -q true; then
    owned=true; break
  fi
  sleep 0.1
done
[ "$owned" = true ] || { echo "first launch never registered"; cat "$work/first.log"; exit 1; }

"$program" "velmarin-chat://pair?x=1" >"$work/second.log" 2>&1
echo "second launch exited with status $?"

for _ in $(seq 1 50); do
  grep -q "a second launch handed its command line over; raising" "$work/first.log" && break
  sleep 0.1
done
grep -q "a second launch handed its command line over; raising" "$work/first.log" || {
  echo "the first instance did not log the handover"; cat "$work/first.log"; exit 1; }
kill -0 "$first" || { echo "the first instance died"; exit 1; }
echo "one instance: passed"
