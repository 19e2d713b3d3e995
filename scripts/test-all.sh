#!/usr/bin/env bash
# Builds the three builds and runs every test:
#   linux            g++, tests natively, and the example from end to end
#                    under valgrind's memcheck
#   linux-sanitize   clang with AddressSanitizer and UndefinedBehaviorSanitizer,
#                    tests natively, and a short run of the parser fuzzer
#   linux-tsan       clang with ThreadSanitizer, the threaded tests
#   win64            mingw-w64, tests under Wine
#   win32            mingw-w64, the shipped 32-bit DLL: its export table, machine
#                    and SSE2 scans are checked, and every test runs under 32-bit Wine
# and the packages of the linux, win64 and win32 builds (cpack), in each
# build's packages/ folder; their tests are among the ctest runs.
# Installs what is missing first. Ends with a summary line and a non-zero exit
# status when anything failed.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
log_dir="$root/build-logs"
mkdir -p "$log_dir"

"$root/scripts/install-deps.sh" build windows clang bench check package || { echo "test-all: could not install the tools"; exit 1; }

passed=0
failed=0
results=()

# Records one step: its name, and whether the command succeeded.
step() {
  local name="$1"; shift
  local log="$log_dir/$name.log"
  local start=$SECONDS
  echo "==> $name"
  if "$@" >"$log" 2>&1; then
    results+=("PASS  $name ($((SECONDS - start)) s)")
    return 0
  else
    results+=("FAIL  $name ($((SECONDS - start)) s, log: build-logs/$name.log)")
    tail -n 40 "$log"
    return 1
  fi
}

# Adds the counts of a ctest run from its log to the totals.
count_ctest() {
  local log="$log_dir/$1.log"
  local line total bad
  line=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$log" | tail -n 1)
  if [ -n "$line" ]; then
    bad=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    failed=$((failed + 1))
  fi
}

# Counts a step that is a check of its own rather than a test run.
count_step() {
  if [ "$1" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

build_preset() {
  cmake --preset "$1" && cmake --build --preset "$1"
}

# every C and C++ file as the tree's .clang-format lays it out
step format "$root/scripts/format.sh" --check
count_step $?

# linux
if step build-linux build_preset linux; then
  step test-linux ctest --preset linux; count_ctest test-linux
  step valgrind-host env KORVA_BUILD_DIR="$root/build" "$root/scripts/valgrind-example.sh"
  count_step $?
  step package-linux cpack --preset linux
  count_step $?
else
  count_step 1
fi

# linux under the sanitizers, and the fuzzer
if step build-linux-sanitize build_preset linux-sanitize; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  step test-linux-sanitize ctest --preset linux-sanitize; count_ctest test-linux-sanitize
  fuzz_corpus="$(mktemp -d)"
  cp "$root"/fuzz/corpus/* "$fuzz_corpus"/ 2>/dev/null
  step fuzz-parser "$root/build-sanitize/bin/fuzz_keyvalues" -max_total_time=60 -timeout=10 -dict="$root/fuzz/keyvalues.dict" "$fuzz_corpus"
  count_step $?
  rm -rf "$fuzz_corpus"
else
  count_step 1
fi

# the threaded tests under ThreadSanitizer
if step build-linux-tsan build_preset linux-tsan; then
  step test-linux-tsan ctest --preset linux-tsan; count_ctest test-linux-tsan
else
  count_step 1
fi

# win64 under Wine (the tests make their Wine prefix first)
if step build-win64 build_preset win64; then
  step test-win64 ctest --preset win64; count_ctest test-win64
  step package-win64 cpack --preset win64
  count_step $?
else
  count_step 1
fi

# win32, the shipped DLL: the build itself checks the DLL's export table; show
# it too, check that it is i386 code, and run every test under 32-bit Wine.
if step build-win32 build_preset win32; then
  step exports-win32 cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$root/build-win32/bin/installscript.dll" \
       -DEXPECTED="$root/installscript/installscript.def" -P "$root/cmake/check-exports.cmake"
  count_step $?
  step machine-win32 sh -c "i686-w64-mingw32-objdump -f '$root/build-win32/bin/installscript.dll' | grep -q 'file format pei-i386'"
  count_step $?
  # SSE2 is the 32-bit build's baseline: the text scans compare sixteen bytes
  # at a time (pcmpeqb, and pmovmskb for the mask of the bytes found).
  step sse2-win32 sh -c "i686-w64-mingw32-objdump -d '$root/build-win32/bin/installscript.dll' | grep -q 'pmovmskb'"
  count_step $?
  step test-win32 ctest --preset win32; count_ctest test-win32
  step package-win32 cpack --preset win32
  count_step $?
else
  count_step 1
fi

echo
echo "==================== summary ===================="
printf '%s\n' "${results[@]}"
echo "================================================="
echo "test-all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
