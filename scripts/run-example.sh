#!/usr/bin/env bash
# Builds the linux build and runs the example install script through
# installscript-host, as the client would: install, the script's languages and
# one of its texts, then uninstall. Shows the install folder before and after.
#   run-example.sh [EXAMPLE]     EXAMPLE: a folder under examples/ (default hello)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
example="${1:-hello}"
[ -f "$root/examples/$example/installscript.kv" ] || { echo "run-example: no examples/$example/installscript.kv" >&2; exit 2; }

"$root/scripts/install-deps.sh" build
(cd "$root" && cmake --preset linux >/dev/null && cmake --build --preset linux --target installscript-host)

host="$root/build/bin/installscript-host"
app_id=9001

# The example runs in a scratch copy, since the script writes into its install
# folder, and with a registry store of its own.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
install_dir="$work/$example"
cp -r "$root/examples/$example" "$install_dir"
export KORVA_REGISTRY_FILE="$work/registry.reg"
script="$install_dir/installscript.kv"

show_folder() {
  echo "--- $1: $install_dir"
  (cd "$install_dir" && find . -mindepth 1 | sort | sed 's/^\.\//    /')
}

cd "$work"
show_folder "install folder before"
echo
echo "--- install"
"$host" install --app-id "$app_id" --install-dir "$install_dir" --script "$script" --timeout 10 || true
echo
show_folder "install folder after install"
echo
echo "--- languages"
"$host" languages --script "$script" || true
echo
echo "--- string"
"$host" string --app-id "$app_id" --install-dir "$install_dir" --script "$script" --section Strings --key title || true
echo
echo "--- uninstall"
"$host" uninstall --app-id "$app_id" --install-dir "$install_dir" --script "$script" --timeout 10 || true
echo
show_folder "install folder after uninstall"
