#!/usr/bin/env bash
# Checks the release file (default dist/morlix-installer) with readelf: its needed libraries are
# only the C library's own, no C library symbol newer than 2.31 is used, it is stripped and at
# most 13 MiB (it carries the artwork at three densities, about 3 MB). Prints what it found; exit status 1 names each rule broken.
#
#   bash scripts/check-release.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
file=${1:-dist/morlix-installer}
max_glibc=2.31
max_bytes=$((13 * 1024 * 1024))
allowed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|librt\.so\.1|ld-linux-x86-64\.so\.2)$'

[[ -f $file ]] || {
  echo "check-release: $file is missing (bash scripts/build-release.sh makes it)" >&2
  exit 1
}

failed=0
fail() {
  echo "check-release: FAIL: $*" >&2
  failed=1
}

needed=$(readelf -dW "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needed libraries: $(echo "$needed" | tr '\n' ' ')"
while read -r lib; do
  [[ -z $lib || $lib =~ $allowed ]] || fail "needs $lib, which is not part of the C library"
done <<<"$needed"

# Every symbol version the file asks of the libraries it needs.
versions=$(readelf -VW "$file" | sed -n 's/.*Name: \([A-Za-z_]*_[0-9][0-9.]*\).*/\1/p' | sort -u)
newest=$(echo "$versions" | sed -n 's/^GLIBC_//p' | sort -V | tail -1)
echo "newest C library symbol version: GLIBC_$newest"
if [[ $(printf '%s\n%s\n' "$newest" "$max_glibc" | sort -V | tail -1) != "$max_glibc" ]]; then
  fail "uses GLIBC_$newest, newer than GLIBC_$max_glibc: $(readelf -sW --dyn-syms "$file" |
    grep -o "[A-Za-z0-9_]*@GLIBC_$newest" | sort -u | tr '\n' ' ')"
fi
other=$(echo "$versions" | grep -v '^GLIBC_' || true)
[[ -z $other ]] || fail "asks for symbol versions of other libraries: $(echo "$other" | tr '\n' ' ')"

bytes=$(stat -c %s "$file")
echo "size: $bytes bytes"
((bytes <= max_bytes)) || fail "$bytes bytes, more than 13 MiB"
if readelf -SW "$file" | grep -q ' \.symtab '; then fail "not stripped (.symtab present)"; fi

if ((failed)); then exit 1; fi
echo "check-release: ok"
