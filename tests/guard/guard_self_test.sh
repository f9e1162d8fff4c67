#!/usr/bin/env bash
# Checks tools/guard-host-layer itself: runs it on a tree whose one test is guard_probe, and
# checks that it fails and names each stray address and script, and nothing that is allowed.
# Usage: guard_self_test.sh GUARD PROBE REPO_DIR
set -u
guard=$1 probe=$2 repo=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$probe" "$dir/guard_probe"
printf 'add_test(probe "%s" "%s")\n' "$dir/guard_probe" "$repo" >"$dir/CTestTestfile.cmake"

out=$("$guard" "$dir" 2>&1)
rc=$?
fail=0
if [ $rc -eq 0 ]; then echo "the guard passed the probe"; fail=1; fi
for want in '"10.0.0.1"' '"0.0.0.0"' '"2001:db8::1"' '"192.0.2.1"' '"::"' '"-c", "pass"' '"/tmp/guard-probe-stray.py"'; do
  grep -qF -- "$want" <<<"$out" || { echo "not flagged: $want"; fail=1; }
done
for allowed in '"127.0.0.1"' '"::1"' '"::ffff:127.0.0.1"' 'absent_oracle.py' 'suite failed'; do
  grep -qF -- "$allowed" <<<"$out" && { echo "flagged though allowed: $allowed"; fail=1; }
done
[ $fail -eq 0 ] || { echo "--- guard output:"; echo "$out"; }
exit $fail
