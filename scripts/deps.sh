#!/usr/bin/env bash
# Checks the Debian packages the build needs and installs the missing ones when we may.
set -u
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in g++ cmake make pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev tmux clang libclang-rt-dev; do
  have "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0
echo "bprom build: missing packages: ${need[*]}"
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" && exit 0
  echo "bprom build: could not install ${need[*]}" >&2
  exit 1
fi
echo "bprom build: install them with: sudo apt-get install ${need[*]}" >&2
exit 1
