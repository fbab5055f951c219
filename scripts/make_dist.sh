#!/usr/bin/env bash
# The source release: OUTPUT_DIR/bprom-VERSION.tar.gz (default build/) of exactly the files
# under version control, below bprom-VERSION/, with bprom-VERSION.tar.gz.sha256 beside it.
# Made the same from the same commit, wherever and whenever: the files in name order, owner
# and group 0, every time stamp the last commit's date, no name or time in the gzip header.
# Usage: make_dist.sh [OUTPUT_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build}
cd "$top"

# An unpacked release is no checkout: what belongs to the release is known only to git.
if ! command -v git >/dev/null; then
  echo "make dist: git is not installed; a source release is made from a git checkout" >&2
  exit 1
fi
toplevel=$(git rev-parse --show-toplevel 2>/dev/null || true)
if [ -z "$toplevel" ] || [ "$(cd "$toplevel" && pwd -P)" != "$(pwd -P)" ]; then
  echo "make dist: $top is not a git checkout (an unpacked release?); a source release is made" \
       "from a git checkout, of the files under version control" >&2
  exit 1
fi

version=$(sed -n 's/^project(bprom VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "make dist: no version in CMakeLists.txt's project(bprom VERSION ...)" >&2; exit 1; }
name=bprom-$version

missing=$(git ls-files --deleted)
if [ -n "$missing" ]; then
  echo "make dist: under version control but missing from the tree:" $missing >&2
  exit 1
fi
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "make dist: warning: files under version control have changes not committed; the tarball holds them" >&2
fi
epoch=$(git log -1 --format=%ct)

mkdir -p "$out"
tmp=$(mktemp "$out/.$name.tar.gz.XXXXXX")
trap 'rm -f "$tmp"' EXIT
# Modes as git keeps them: 644, or 755 for what is executable, whatever the umask was.
git ls-files -z | LC_ALL=C sort -z |
  tar --create --format=gnu --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
      --mode='a-w,u+w,a+rX' --transform="s,^,$name/," --no-recursion --null --files-from=- |
  gzip -9n >"$tmp"
chmod 644 "$tmp"
mv "$tmp" "$out/$name.tar.gz"
trap - EXIT
(cd "$out" && sha256sum "$name.tar.gz" >"$name.tar.gz.sha256")
echo "$out/$name.tar.gz: $(git ls-files | wc -l) files, sha256 $(cut -d' ' -f1 "$out/$name.tar.gz.sha256")"
