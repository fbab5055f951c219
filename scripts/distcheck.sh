#!/usr/bin/env bash
# Checks the source release that `make dist` wrote into BUILD_DIR (default build): unpacked in
# an empty folder, with no git, `make test` passes there and `make package` builds a package
# with the same files and the same control fields as the one of the checkout; `make dist`
# there says that it needs a checkout. The checkout's package is built first, and its
# maintainer is the one given to the unpacked tree.
# Usage: distcheck.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
cd "$top"
version=$(sed -n 's/^project(bprom VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
tarball="$build/bprom-$version.tar.gz"
[ -f "$tarball" ] || { echo "distcheck: $tarball is missing; make dist writes it" >&2; exit 1; }
(cd "$build" && sha256sum --quiet -c "bprom-$version.tar.gz.sha256")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$tarball" -C "$work"
src="$work/bprom-$version"
[ "$(ls -A "$work")" = "bprom-$version" ] || { echo "distcheck: the tarball holds more than bprom-$version/" >&2; exit 1; }
[ ! -e "$src/.git" ] || { echo "distcheck: the tarball holds .git" >&2; exit 1; }

echo "== distcheck: the package of the checkout"
make --no-print-directory BUILD="$build" package
deb=$(ls "$build"/bprom_"$version"_*.deb)
contact=$(sed -n 's/^BPROM_PACKAGE_CONTACT:STRING=//p' "$build/CMakeCache.txt")

echo "== distcheck: make test in $src"
# A first configure takes the maintainer from DEBEMAIL, as Debian's tools do.
(cd "$src" && DEBEMAIL="$contact" make --no-print-directory test)
echo "== distcheck: make package in $src"
(cd "$src" && make --no-print-directory package)
unpacked_deb=$(ls "$src"/build/bprom_"$version"_*.deb)

# The file list without sizes and times; the control fields whole.
files() { dpkg-deb -c "$1" | awk '{ $3 = $4 = $5 = ""; print }'; }
status=0
if ! diff -u <(files "$deb") <(files "$unpacked_deb"); then
  echo "distcheck: the package from the tarball holds other files" >&2
  status=1
fi
if ! diff -u <(dpkg-deb -f "$deb") <(dpkg-deb -f "$unpacked_deb"); then
  echo "distcheck: the package from the tarball has other control fields" >&2
  status=1
fi

if (cd "$src" && make --no-print-directory dist >"$work/dist.out" 2>&1); then
  echo "distcheck: make dist in the unpacked tree did not refuse" >&2
  status=1
elif ! grep -q 'not a git checkout' "$work/dist.out"; then
  echo "distcheck: make dist in the unpacked tree failed without saying why:" >&2
  cat "$work/dist.out" >&2
  status=1
fi
[ $status -eq 0 ] && echo "distcheck: $tarball is ready"
exit $status
