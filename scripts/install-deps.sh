#!/usr/bin/env bash
# Installs the Debian packages a job needs and that the machine lacks.
#   install-deps.sh build      compilers, CMake, Ninja, GoogleTest, Google Benchmark, the locale
#                              sources the tests build a decimal-comma locale from, nlohmann::json
#                              (installscript-host's JSON output) and CLI11 (its command line)
#   install-deps.sh windows    the mingw-w64 cross compilers and Wine, with the i386 Wine
#                              (wine32:i386, which brings the i386 architecture into dpkg)
#                              for the 32-bit programs
#   install-deps.sh clang      clang with its sanitizer and fuzzer runtimes
#   install-deps.sh check      valgrind, for the memory check of the host
#   install-deps.sh package    what making and testing the packages needs: unzip (the zips),
#                              file and dpkg-dev (dpkg-shlibdeps, for the Debian package's
#                              dependencies), pkg-config (the installed library's .pc file)
#   install-deps.sh bench      the peer parsers the benchmarks compare with (benchmarks only,
#                              never linked into the library)
# Several groups may be named at once. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=()
for group in "$@"; do
  case "$group" in
    build)   packages+=(g++ cmake ninja-build googletest libbenchmark-dev binutils locales nlohmann-json3-dev
                      libcli11-dev) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
                        binutils-mingw-w64-i686 wine wine64 wine32:i386) ;;
    clang)   packages+=(clang libclang-rt-dev) ;;
    check)   packages+=(valgrind clang-format-14) ;;
    bench)   packages+=(rapidjson-dev nlohmann-json3-dev libsimdjson-dev) ;;
    package) packages+=(unzip file dpkg-dev pkg-config) ;;
    *) echo "install-deps.sh: unknown group '$group' (build, windows, clang, check, bench, package)" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps.sh: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# Packages of another architecture (name:arch) install only once dpkg knows it.
for package in "${missing[@]}"; do
  arch="${package#*:}"
  if [ "$arch" != "$package" ] && [ "$arch" != "$(dpkg --print-architecture)" ] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    $sudo dpkg --add-architecture "$arch"
  fi
done
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
