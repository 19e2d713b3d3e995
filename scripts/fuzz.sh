#!/usr/bin/env bash
# Builds the linux-sanitize preset and runs each fuzz target in turn (one core
# each) on a working copy of its seed corpus, with the format's dictionary:
#   fuzz_keyvalues       the key-value parser and writer
#   fuzz_registrystore   the registry store's reader, with a round trip
#   fuzz_installscript   a whole install and uninstall in a throw-away folder
# Inputs that crash, leak or hang are kept in build-sanitize/fuzz-findings/;
# add each one to the target's corpus in fuzz/ once fixed, where ctest
# replays it on every linux build. Each target's line ends with its runs,
# coverage (edges and features) and corpus size. Exits non-zero when any
# target found something.
#   fuzz.sh [--long] [--merge] [--no-dict] [--bytes-only] [SECONDS] [TARGET...]
#     --long        ten minutes each (the default is SECONDS, else 60)
#     --merge       add what each run found (inputs that reach new coverage) to
#                   the target's corpus in fuzz/, minimised by libFuzzer's merge
#     --no-dict     without the dictionary, to measure what it brings
#     --bytes-only  the install fuzzer without its mutations that keep a
#                   script's structure, to measure what they bring
# Every throw-away folder a run makes lives in a TMPDIR of the run's own,
# removed at the end.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
merge=no
use_dict=yes
targets=()
for argument in "$@"; do
  case "$argument" in
    --long) seconds=600 ;;
    --merge) merge=yes ;;
    --no-dict) use_dict=no ;;
    --bytes-only) export KORVA_FUZZ_BYTES_ONLY=1 ;;
    [0-9]*) seconds="$argument" ;;
    keyvalues | registrystore | installscript) targets+=("$argument") ;;
    *) echo "fuzz.sh: unknown argument '$argument'" >&2; exit 2 ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(keyvalues registrystore installscript)

"$root/scripts/install-deps.sh" build clang || exit 1
(cd "$root" && cmake --preset linux-sanitize >/dev/null &&
  cmake --build --preset linux-sanitize --target $(printf 'fuzz_%s ' "${targets[@]}")) || exit 1

findings="$root/build-sanitize/fuzz-findings"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
status=0
# Prefixes each line with the seconds since the run began.
stamp() {
  local start=$SECONDS line
  while IFS= read -r line; do printf '%4d s %s\n' $((SECONDS - start)) "$line"; done
}
for target in "${targets[@]}"; do
  case "$target" in
    keyvalues) corpus=corpus; dict=keyvalues.dict ;;
    *) corpus="corpus-$target"; dict="$target.dict" ;;
  esac
  dict_option=()
  [ "$use_dict" = yes ] && [ -f "$root/fuzz/$dict" ] && dict_option=(-dict="$root/fuzz/$dict")
  mkdir -p "$work/$target" "$work/tmp-$target"
  cp "$root/fuzz/$corpus"/* "$work/$target"/
  echo "==> fuzz_$target for $seconds s"
  if TMPDIR="$work/tmp-$target" "$root/build-sanitize/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 "${dict_option[@]}" -artifact_prefix="$findings/$target-" \
       "$work/$target" 2>&1 | stamp >"$work/$target.log"; then
    grep -E "^ *[0-9]+ s #[0-9]+[[:space:]]+DONE" "$work/$target.log" | tail -n 1
    # The coverage (edges and features) after one minute, five and ten, and
    # when it last grew.
    awk '/[[:space:]]cov:[[:space:]]/ { t = $1
           for (i = 1; i <= NF; ++i) { if ($i == "cov:") c = $(i + 1); if ($i == "ft:") f = $(i + 1) }
           if (t <= 60) { c1 = c; f1 = f } if (t <= 300) { c5 = c; f5 = f } if (t <= 600) { c10 = c; f10 = f } }
         /[[:space:]]NEW[[:space:]]/ { last = $1 }
         END { printf "    edges/features: %s/%s after 1 min, %s/%s after 5, %s/%s after 10; last grew at %s s\n",
                      c1, f1, c5, f5, c10, f10, last }' "$work/$target.log"
    grep -E "stat::(number_of_executed_units|peak_rss_mb)" "$work/$target.log"
  else
    echo "fuzz_$target found a problem; the input is in $findings:"
    tail -n 60 "$work/$target.log"
    status=1
  fi
  if [ "$merge" = yes ]; then
    before=$(ls "$root/fuzz/$corpus" | wc -l)
    TMPDIR="$work/tmp-$target" "$root/build-sanitize/bin/fuzz_$target" -merge=1 -timeout=10 -rss_limit_mb=2048 \
      "$root/fuzz/$corpus" "$work/$target" >"$work/$target-merge.log" 2>&1 || status=1
    echo "    corpus fuzz/$corpus: $before -> $(ls "$root/fuzz/$corpus" | wc -l) inputs"
  fi
done
exit "$status"
