#!/usr/bin/env bash
# Builds the linux build and runs an example install script from end to end
# through installscript-host, as the client would: install (the service runs
# the programs the script defers), install again (the run-once records make
# it skip what was done), the script's languages and one of its texts, then
# uninstall. After each step it shows what changed in the install folder and
# in the registry store. Exits 0 when every step did what it should, else 1.
#   run-example.sh [EXAMPLE]     EXAMPLE: a folder under examples/ (default hello)
# KORVA_BUILD_DIR names the build folder (default: build/ of this tree).
# KORVA_HOST_WRAPPER, when set, is a command line the host runs under (such as
# a memory checker); the host's exit status is then the wrapper's.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
example="${1:-hello}"
[ -f "$root/examples/$example/installscript.kv" ] || { echo "run-example: no examples/$example/installscript.kv" >&2; exit 2; }
build="${KORVA_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh" build
(cd "$root" && cmake --preset linux -B "$build" >/dev/null &&
  cmake --build "$build" --target installscript-host --target KorvaService)

host="$build/bin/installscript-host"
read -r -a host_wrapper <<<"${KORVA_HOST_WRAPPER:-}"
app_id=9001

# The example runs in a scratch copy, since the script writes into its install
# folder, and with a registry store of its own. The client folder, from which
# the library launches bin/KorvaService, is the build folder.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install_dir="$work/$example"
cp -r "$root/examples/$example" "$install_dir"
export KORVA_REGISTRY_FILE="$work/registry.reg"
script="$install_dir/installscript.kv"
run=(--app-id "$app_id" --install-dir "$install_dir" --script "$script")

failures=0
fail() {
  echo "run-example: $*" >&2
  failures=$((failures + 1))
}

# The install folder's files and the whole registry store, one line each.
snapshot() {
  (cd "$install_dir" && find . -mindepth 1 | sort | sed 's/^\.\//file  /')
  "$host" registry 2>/dev/null |
    awk '/^\[.*\]$/ { key = substr($0, 2, length($0) - 2); print "key   " key; next }
         /^  / { print "value " key ": " substr($0, 3) }' || true
}

# Shows the lines that a step added (+) and removed (-).
show_changes() {
  snapshot >"$work/after"
  echo "--- changes ($1):"
  if diff "$work/before" "$work/after" >"$work/diff"; then
    echo "    (none)"
  else
    sed -n 's/^> /  + /p; s/^< /  - /p' "$work/diff"
  fi
  mv "$work/after" "$work/before"
  echo
}

# Runs the host, showing its output; true when it exited with 0.
step() {
  local name="$1"
  shift
  echo "=== $name"
  if "${host_wrapper[@]}" "$host" "$@" 2>&1 | tee "$work/out"; then
    echo
    return 0
  fi
  echo
  fail "'$name' failed"
  return 1
}

cd "$work"
snapshot >"$work/before"
echo "--- install folder: $install_dir"
sed -n 's/^file  /    /p' "$work/before"
echo

step install install "${run[@]}" --timeout 60 || true
deferred=no
grep -q "runprocess.kvt was written" "$work/out" && deferred=yes
if [ "$deferred" = yes ] && ! grep -q "removed the file: every item was done" "$work/out"; then
  fail "the deferred run of the install did not end with every item done"
fi
show_changes "install"

step "install again" install "${run[@]}" --timeout 60 || true
if [ "$deferred" = yes ] && ! grep -q "nothing was deferred" "$work/out"; then
  fail "the second install deferred its programs again instead of skipping them"
fi
show_changes "install again: entries done before are skipped"

step languages languages --script "$script" || true
if grep -q '"Strings"' "$script"; then
  step string string "${run[@]}" --section Strings --key title || true
fi

step uninstall uninstall "${run[@]}" --timeout 60 || true
show_changes "uninstall"

if [ "$failures" -ne 0 ]; then
  echo "run-example: $failures step(s) went wrong" >&2
  exit 1
fi
echo "run-example: every step of examples/$example did what it should"
