#!/usr/bin/env bash
# Builds the PCRE2 that Trawlix links to, once, into build/deps/pcre2 (or
# TRAWLIX_DEPS/pcre2): Debian 13's PCRE2 10.46 with its security fixes, as
# static 8-bit and 16-bit libraries with JIT. Run by setup.sh; safe to run
# again (nothing happens when it is built).
#
# Why not Debian 12's libpcre2 (10.42): its JIT compiler misses matches that
# its interpreter finds, for ordinary expressions such as (aa|a)x*a on "aa"
# or (-|)\d*- on "-", and for repeated back references to unset groups; those
# faults were mended upstream in 10.43. The sources come from Debian's archive
# and are checked against the checksums below (the ones Debian's signed
# source index lists) before anything of them is built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${TRAWLIX_DEPS:-$root/build/deps}"
prefix="$deps/pcre2"
version="10.46-1~deb13u3"
stamp="$prefix/.trawlix-$version"
# --unpack DIR: only fetch, check and patch the sources, into DIR, for a build
# of another kind (scripts/windows.sh cross-builds them for Windows).
unpack=""
if [[ "${1:-}" == --unpack ]]; then unpack=${2:?--unpack needs a folder}; fi
[[ -z "$unpack" && -f "$stamp" ]] && exit 0

say() { printf 'trawlix setup: %s\n' "$*" >&2; }

orig=pcre2_10.46.orig.tar.gz
orig_sha=8d28d7f2c3b970c3a4bf3776bcbb5adfc923183ce74bc8df1ebaad8c1985bd07
diff="pcre2_${version}.diff.gz"
diff_sha=28734c85365f431a4494c2efe2cdb42ed432673f962e421826f3c3b7aa76c4cf
# Where each file may be: the security archive while the update is new, the
# main archive once a point release has taken it in; deb.debian.org first,
# the host that Debian's own apt sources name.
mirrors=(
  http://deb.debian.org/debian-security/pool/updates/main/p/pcre2
  http://deb.debian.org/debian/pool/main/p/pcre2
  http://security.debian.org/debian-security/pool/updates/main/p/pcre2
)

work="${unpack:-$deps/pcre2-src}"
log="$deps/pcre2${unpack:+-unpack}.log"
mkdir -p "$deps/downloads"
: >"$log"

fetch() {  # file, sha256
  local file=$1 sha=$2 target="$deps/downloads/$1"
  if [[ -f "$target" ]] && echo "$sha  $target" | sha256sum -c --status; then return 0; fi
  rm -f "$target"
  for mirror in "${mirrors[@]}"; do
    if curl -fsSL --retry 3 -m 300 -o "$target.part" "$mirror/$file" >>"$log" 2>&1; then
      if echo "$sha  $target.part" | sha256sum -c --status; then
        mv "$target.part" "$target"
        return 0
      fi
      say "$file from $mirror does not have the expected checksum; not used"
    fi
    rm -f "$target.part"
  done
  say "cannot download $file (tried: ${mirrors[*]}); the end of $log:"
  tail -n 5 "$log" | sed 's/^/    /' >&2
  exit 1
}

[[ -n "$unpack" ]] || say "building PCRE2 $version (log: $log)"
fetch "$orig" "$orig_sha"
fetch "$diff" "$diff_sha"

rm -rf "$work"
[[ -n "$unpack" ]] || rm -rf "$prefix"
mkdir -p "$work"
tar -xzf "$deps/downloads/$orig" -C "$work" --strip-components=1
# Debian's changes: its packaging (unused here) and the upstream fixes.
(cd "$work" && zcat "$deps/downloads/$diff" | patch -p1 -s) >>"$log" 2>&1 || {
  say "applying Debian's changes to PCRE2 failed; the end of $log:"
  tail -n 15 "$log" | sed 's/^/    /' >&2
  exit 1
}
[[ -z "$unpack" ]] || exit 0

jobs=$(nproc 2>/dev/null || echo 2)
if ! { cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
         -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON \
         -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=ON -DPCRE2_BUILD_PCRE2_32=OFF \
         -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
         -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_LIBBZ2=OFF -DPCRE2_SUPPORT_LIBZ=OFF \
         -DPCRE2_SUPPORT_LIBEDIT=OFF -DPCRE2_SUPPORT_LIBREADLINE=OFF &&
       cmake --build "$work/build" -j "$jobs" &&
       cmake --install "$work/build"; } >>"$log" 2>&1; then
  say "building PCRE2 failed; the end of $log:"
  tail -n 15 "$log" | sed 's/^/    /' >&2
  exit 1
fi
rm -rf "$work"
touch "$stamp"
