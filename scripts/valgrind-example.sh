#!/usr/bin/env bash
# Runs an example install script from end to end (scripts/run-example.sh) with
# installscript-host and every program it starts from the build (the service)
# under valgrind's memcheck. Exits 0 only when every step did what it should
# and every checked process ended with no memory error and no lost block
# (definitely, indirectly or possibly lost). Blocks still reachable at exit are
# the process-lifetime tables of the runtime libraries and are not counted.
#   valgrind-example.sh [EXAMPLE]     EXAMPLE: a folder under examples/ (default hello)
# KORVA_BUILD_DIR names the build folder, as for run-example.sh.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" build check || exit 1

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# System programs (the example's own shell scripts run by /bin/sh) are not
# ours to check; everything else the host starts is followed.
export KORVA_HOST_WRAPPER="valgrind --error-exitcode=97 --leak-check=full \
--show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
--trace-children=yes --trace-children-skip=/bin/*,/usr/bin/*,*.sh --log-file=$logs/memcheck.%p.log"

status=0
"$root/scripts/run-example.sh" "$@" || status=1

# The service may still be finishing when the host has seen its work done:
# give every checked process up to 60 s to end.
for _ in $(seq 600); do
  pgrep -f -- "--log-file=$logs/" >/dev/null || break
  sleep 0.1
done

checked=0
for log in "$logs"/memcheck.*.log; do
  [ -f "$log" ] || continue
  command=$(sed -n 's/^==[0-9]*== Command: //p' "$log")
  # A child that went on to run a system program left only the header.
  if ! grep -q "ERROR SUMMARY" "$log" && [ "$(grep -c -v '^==[0-9]*== *$' "$log")" -le 5 ]; then
    continue
  fi
  checked=$((checked + 1))
  if grep -q "ERROR SUMMARY: 0 errors" "$log"; then
    echo "memcheck: clean: $command"
  else
    echo "memcheck: FAILED: $command"
    cat "$log"
    status=1
  fi
done
# The host runs five times and the service at least once (the install's deferred programs).
if [ "$checked" -lt 6 ]; then
  echo "valgrind-example: only $checked processes were checked" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "valgrind-example: $checked processes, no memory error and no lost block"
exit "$status"
