#!/usr/bin/env bash
# Builds the linux-sanitize preset and runs each fuzz target in turn for a
# while (default 600 s each) on a working copy of its seed corpus:
#   fuzz_keyvalues       the key-value parser and writer
#   fuzz_registrystore   the registry store's reader, with a round trip
#   fuzz_installscript   a whole install and uninstall in a throw-away folder
# Inputs that crash, leak or hang are kept in build-sanitize/fuzz-findings/;
# add each one to the target's corpus in fuzz/ once fixed, where ctest
# replays it on every linux build. Exits non-zero when any target found one.
#   fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(keyvalues registrystore installscript)

"$root/scripts/install-deps.sh" build clang || exit 1
(cd "$root" && cmake --preset linux-sanitize >/dev/null &&
  cmake --build --preset linux-sanitize --target $(printf 'fuzz_%s ' "${targets[@]}")) || exit 1

findings="$root/build-sanitize/fuzz-findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
status=0
for target in "${targets[@]}"; do
  case "$target" in
    keyvalues) corpus=corpus ;;
    *) corpus="corpus-$target" ;;
  esac
  mkdir -p "$work/$target"
  cp "$root/fuzz/$corpus"/* "$work/$target"/
  echo "==> fuzz_$target for $seconds s"
  if "$root/build-sanitize/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work/$target" >"$work/$target.log" 2>&1; then
    grep -E "^Done|stat::(number_of_executed_units|peak_rss_mb)" "$work/$target.log"
  else
    echo "fuzz_$target found a problem; the input is in $findings:"
    tail -n 60 "$work/$target.log"
    status=1
  fi
done
exit "$status"
