#!/usr/bin/env bash
# Installs the Debian packages a job needs and that the machine lacks.
#   install-deps.sh build      compilers, CMake, Ninja, GoogleTest, Google Benchmark, the locale
#                              sources the tests build a decimal-comma locale from, nlohmann::json
#                              (installscript-host's JSON output) and CLI11 (its command line)
#   install-deps.sh windows    the mingw-w64 cross compilers and Wine, with the i386 Wine
#                              (wine32:i386, which brings the i386 architecture into dpkg)
#                              for the 32-bit programs; where the kernel does not execute
#                              i386 programs itself, qemu's i386 emulator, registered as
#                              their handler (binfmt_misc)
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

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
updated=""

# Installs those of the packages named that the machine lacks.
install_missing() {
  local missing=() package arch
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "install-deps.sh: installing ${missing[*]}"
  # Packages of another architecture (name:arch) install only once dpkg knows it.
  for package in "${missing[@]}"; do
    arch="${package#*:}"
    if [ "$arch" != "$package" ] && [ "$arch" != "$(dpkg --print-architecture)" ] &&
       ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch"
      updated=""
    fi
  done
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq
    updated=yes
  fi
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# The major version of the installed qemu-i386-static; empty when there is none.
qemu_major() {
  { qemu-i386-static --version 2>/dev/null || true; } | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p'
}

# 32-bit Wine is an i386 program. A kernel without IA-32 emulation refuses
# to execute it; there qemu's i386 emulator is registered as the kernel's
# handler of i386 programs, which from then on start through it, Wine's own
# restarts of itself included. Wine places its memory with
# MAP_FIXED_NOREPLACE, which qemu 7.2 (Debian 12's) takes for a mere hint,
# so that Wine cannot start; qemu 10 (Debian 12's backports) runs it, so an
# older qemu is replaced by the one of the release's backports. The
# registration lasts until the machine restarts, so it is checked on every
# run.
run_i386_programs() {
  local probe=/usr/lib/wine/wine misc=/proc/sys/fs/binfmt_misc
  if [ ! -e "$misc/qemu-i386" ] && "$probe" --version >/dev/null 2>&1; then
    return 0 # the kernel runs them itself
  fi
  local before version
  before="$(qemu_major)"
  install_missing qemu-user-static
  version="$(qemu_major)"
  if [ -n "$version" ] && [ "$version" -lt 10 ]; then
    local codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    echo "install-deps.sh: qemu-user-static $version cannot run Wine; installing the one of ${codename}-backports"
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$codename" | $sudo tee /etc/apt/sources.list.d/installscript-backports.sources >/dev/null
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq -t "${codename}-backports" qemu-user-static >/dev/null
    version="$(qemu_major)"
  fi
  if [ -z "$version" ] || [ "$version" -lt 10 ]; then
    echo "install-deps.sh: no qemu-user-static of version 10 or later to be had" >&2
    return 1
  fi
  if [ ! -e "$misc/register" ]; then
    $sudo mount -t binfmt_misc binfmt_misc "$misc"
  fi
  # A registration keeps the emulator it opened: one made before qemu was
  # replaced goes.
  if [ -e "$misc/qemu-i386" ] && [ "$before" != "$version" ]; then
    echo -1 | $sudo tee "$misc/qemu-i386" >/dev/null
  fi
  if [ ! -e "$misc/qemu-i386" ]; then
    # An i386 executable or shared object (ELF class 32, machine 3); F: the
    # emulator is opened now, so it is found from any folder or namespace.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      $sudo tee "$misc/register" >/dev/null
  fi
  if ! "$probe" --version >/dev/null 2>&1; then
    echo "install-deps.sh: i386 programs do not run here, not even through qemu-i386-static" >&2
    return 1
  fi
  echo "install-deps.sh: i386 programs run through qemu-i386-static $version"
}

install_missing "${packages[@]}"
for group in "$@"; do
  if [ "$group" = windows ]; then
    run_i386_programs
  fi
done
