#!/usr/bin/env bash
# Checks the Debian packages that one kind of work needs and installs the missing ones when we
# may. Usage: deps.sh build|test|fuzz|package|bench ...
# build: the program itself (make, make run, make install); test: the tests, the man page
# check and the package test; fuzz: the libFuzzer build; package: the Debian package and its
# check with lintian; bench: the benchmarks (srec_cat, which bench_cli_check runs side by side
# with bprom check).
set -u
build=(g++ cmake make pkg-config libncurses-dev zlib1g-dev nettle-dev libexpat1-dev)
# dpkg-dev and file let CPack read the package's run-time libraries off the binary.
cpack=(dpkg-dev file)
package=("${cpack[@]}" lintian)
# groff-base renders the man page; jq parses the production log; rsvg-convert (librsvg2-bin)
# draws the fuse map's SVG picture; the package test builds the package, but lintian is no test.
test=(libgtest-dev libgmock-dev tmux groff-base jq librsvg2-bin "${cpack[@]}")
fuzz=(clang libclang-rt-dev)
bench=(srecord)

wanted=("${build[@]}")
for group in "$@"; do
  case "$group" in
    build) ;;
    test) wanted+=("${test[@]}") ;;
    fuzz) wanted+=("${fuzz[@]}") ;;
    package) wanted+=("${package[@]}") ;;
    bench) wanted+=("${bench[@]}") ;;
    *) echo "deps.sh: unknown group $group (build, test, fuzz, package or bench)" >&2; exit 2 ;;
  esac
done

need=()
declare -A seen=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in "${wanted[@]}"; do
  [ -n "${seen[$pkg]:-}" ] && continue
  seen[$pkg]=1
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
