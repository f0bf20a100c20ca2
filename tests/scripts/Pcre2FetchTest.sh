#!/usr/bin/env bash
# scripts/pcre2.sh against a Debian archive of its own in a temporary folder
# (file:// addresses in apt sources of its own), signed with a key made here
# that apt's folder of the test trusts:
# a security update that replaced the revision it used to know, the newest
# revision across suites, indexes and files altered on the way, nothing to
# fetch. The upstream tarball is a small CMake project that installs one
# file, which Debian's part changes, so the whole run takes seconds.
# Usage: Pcre2FetchTest.sh path/to/pcre2.sh
set -uo pipefail
script=$1
work=$(mktemp -d)
export GNUPGHOME=$work/gnupg
cleanup() { gpgconf --kill all >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
mkdir -m 700 "$GNUPGHOME"
for key in trusted other; do
  gpg --batch --quiet --passphrase '' --quick-gen-key "$key archive key <$key@archive.invalid>" \
      ed25519 sign never 2>/dev/null || { echo "cannot make a test key"; exit 1; }
done

# apt's folder of a machine that trusts the test key as a Debian archive key
# (armoured, as apt keeps them), and has the other one as another vendor's
# key and among the removed keys.
fresh_etc() {
  rm -rf "${work:?}/etc" && mkdir -p "$work/etc/sources.list.d" "$work/etc/trusted.gpg.d"
  gpg --batch --armor --export trusted@archive.invalid >"$work/etc/trusted.gpg.d/debian-archive-test.asc"
  gpg --batch --export other@archive.invalid >"$work/etc/trusted.gpg.d/vendor.gpg"
  gpg --batch --armor --export other@archive.invalid >"$work/etc/trusted.gpg.d/debian-archive-removed-keys.asc"
}

# The upstream release: installs share/marker.txt.
mkdir -p "$work/up/pcre2-10.46" "$work/up-evil/pcre2-10.46"
cat >"$work/up/pcre2-10.46/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.13)
project(upstream NONE)
install(FILES marker.txt DESTINATION share)
EOF
cp "$work/up/pcre2-10.46/CMakeLists.txt" "$work/up-evil/pcre2-10.46/"
echo "upstream 10.46" >"$work/up/pcre2-10.46/marker.txt"
echo "not upstream" >"$work/up-evil/pcre2-10.46/marker.txt"
orig=pcre2_10.46.orig.tar.gz
tar -C "$work/up" -czf "$work/$orig" pcre2-10.46
tar -C "$work/up-evil" -czf "$work/evil-$orig" pcre2-10.46
orig_sha=$(sha256sum "$work/$orig" | cut -d' ' -f1)

# debian_part FOLDER VERSION FORMAT: writes the Debian part of VERSION into
# FOLDER (it appends "debian VERSION" to the marker) and prints its name.
debian_part() {
  local out=$1 version=$2 format=$3 tree=$work/tree
  rm -rf "$tree" && mkdir -p "$tree"
  cp -r "$work/up/pcre2-10.46" "$tree/a"
  cp -r "$work/up/pcre2-10.46" "$tree/b"
  printf 'debian %s\n' "$version" >>"$tree/b/marker.txt"
  if [[ $format == 1.0 ]]; then
    mkdir -p "$tree/b/debian" && echo "pcre2 ($version) trixie-security" >"$tree/b/debian/changelog"
    (cd "$tree" && diff -Nru a b | gzip -n >"$out/pcre2_$version.diff.gz")
    echo "pcre2_$version.diff.gz"
  else
    mkdir -p "$tree/debian/patches"
    (cd "$tree" && diff -u a/marker.txt b/marker.txt >debian/patches/marker.patch)
    printf '# applied in order\nmarker.patch\n' >"$tree/debian/patches/series"
    tar -C "$tree" -cJf "$out/pcre2_$version.debian.tar.xz" debian
    echo "pcre2_$version.debian.tar.xz"
  fi
}

# package ARCHIVE DIRECTORY VERSION FORMAT [ORIG]: puts a source package in
# the pool (the upstream tarball only when ORIG is given) and adds its entry
# to the suite's index that add_to names.
package() {
  local archive=$1 directory=$2 version=$3 format=$4 orig_file=${5:-} part file
  mkdir -p "$archive/$directory"
  part=$(debian_part "$archive/$directory" "$version" "$format")
  echo "Format: $format" >"$archive/$directory/pcre2_$version.dsc"
  [[ -n "$orig_file" ]] && cp "$orig_file" "$archive/$directory/$orig"
  {
    printf 'Package: pcre2\nBinary: libpcre2-dev\nVersion: %s\nFormat: %s\nChecksums-Sha256:\n' \
      "$version" "$format"
    for file in "pcre2_$version.dsc" "$orig" "$part"; do
      local at="$archive/$directory/$file"
      [[ -f "$at" ]] || at="${orig_file:-$work/$orig}"
      printf ' %s %s %s\n' "$(sha256sum "$at" | cut -d' ' -f1)" "$(stat -c %s "$at")" "$file"
    done
    printf 'Directory: %s\nSection: misc\n\n' "$directory"
  } >>"$add_to"
}

# sign ARCHIVE SUITE: compresses the suite's index, lists it in a Release
# and signs that as InRelease. KEY, VALID_UNTIL and CODENAME change what
# is signed.
sign() {
  local dists=$1/dists/$2 sha size
  mkdir -p "$dists/main/source"
  {
    printf 'Package: pcre2-doc\nVersion: 1\nDirectory: pool/main/p/pcre2-doc\n\n'
    cat "$dists/main/source/Sources" 2>/dev/null
    printf 'Package: zlib\nVersion: 1:1.3\nDirectory: pool/main/z/zlib\n'
  } | xz >"$dists/main/source/Sources.xz"
  rm -f "$dists/main/source/Sources"
  sha=$(sha256sum "$dists/main/source/Sources.xz" | cut -d' ' -f1)
  size=$(stat -c %s "$dists/main/source/Sources.xz")
  mkdir -p "$dists/main/source/by-hash/SHA256"
  cp "$dists/main/source/Sources.xz" "$dists/main/source/by-hash/SHA256/$sha"
  {
    printf 'Origin: Debian\nCodename: %s\nDate: %s\n' "${CODENAME:-$2}" "$(date -u -R)"
    [[ -n "${VALID_UNTIL:-}" ]] && printf 'Valid-Until: %s\n' "$VALID_UNTIL"
    printf 'Acquire-By-Hash: yes\nMD5Sum:\n %s %s main/source/Sources.xz\n' \
      "$(md5sum "$dists/main/source/Sources.xz" | cut -d' ' -f1)" "$size"
    printf 'SHA256:\n %s %s main/source/Sources.xz\n' "$sha" "$size"
  } >"$dists/Release"
  gpg --batch --yes --quiet --local-user "${KEY:-trusted}@archive.invalid" --digest-algo SHA256 \
      --clearsign -o "$dists/InRelease" "$dists/Release"
  rm "$dists/Release"
}

main=$work/archive/debian
security=$work/archive/debian-security
future=$(date -u -R -d '+7 days')

# The archive as Debian has it after a security update: the security suite
# lists 10.46-1~deb13u4 (its pool without the upstream tarball), the main
# suite the 10.46-1~deb13u3 of the last point release.
standard_archive() {
  rm -rf "$work/archive"
  add_to=$security/dists/trixie-security/main/source/Sources && mkdir -p "${add_to%/*}"
  package "$security" pool/updates/main/p/pcre2 10.46-1~deb13u4 1.0
  VALID_UNTIL=$future sign "$security" trixie-security
  add_to=$main/dists/trixie/main/source/Sources && mkdir -p "${add_to%/*}"
  package "$main" pool/main/p/pcre2 10.46-1~deb13u3 1.0 "$work/$orig"
  sign "$main" trixie
}

# apt's sources as on a Debian 12 machine, deb822 form.
deb822_sources() {
  fresh_etc
  cat >"$work/etc/sources.list.d/debian.sources" <<EOF
Types: deb
# a snapshot would do as well
URIs: file://$main
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: file://$security/
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGNoIdoBEADL5ohqdRF1yl1AwAyu2Q0N
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: file://$work/elsewhere
Suites: bookworm
Components: main
Enabled: no
EOF
}

failures=0
fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }

deps=$work/deps
log=$deps/pcre2.log
# run NAME [VAR=VALUE...]: pcre2.sh into a fresh deps folder unless KEEP_DEPS.
run() {
  name=$1
  shift
  [[ -n "${KEEP_DEPS:-}" ]] || rm -rf "$deps"
  env -i PATH="$PATH" HOME="$work" TRAWLIX_DEPS="$deps" TRAWLIX_TEST_APT_ETC="$work/etc" \
    TRAWLIX_TEST_UPSTREAM_SHA256="$orig_sha" "$@" \
    bash "$script" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  err=$(cat "$work/err")
  [[ ! -s "$work/out" ]] || fail "standard output is not empty: $(cat "$work/out")"
}

expect() {  # description, actual, expected
  [[ "$2" == "$3" ]] || fail "$1:
--- got:
$2
--- expected:
$3"
}

# built REVISION: the build of that revision, and nothing else, is there.
built() {
  expect status "$status" 0
  local stamps=("$deps"/pcre2/.trawlix-*)
  expect stamp "${stamps[*]##*/}" ".trawlix-$1"
  expect "installed marker" "$(cat "$deps/pcre2/share/marker.txt" 2>/dev/null)" "upstream 10.46
debian $1"
  [[ ! -e "$deps/pcre2-src" ]] || fail "the source tree was left behind"
}

# refused: nothing built, and the last line says what to do.
hint="trawlix setup: cannot fetch PCRE2 10.46's sources (details: $log): set TRAWLIX_DEBIAN_ARCHIVES to the addresses of a Debian archive and of its security archive (folders with dists/ and pool/, file:///path for a local copy), then run this again"
refused() {
  expect status "$status" 1
  [[ ! -e "$deps/pcre2" ]] || fail "something was built: $(ls -A "$deps/pcre2")"
  expect "last line" "${err##*$'\n'}" "$hint"
}

contains() {  # text
  [[ "$err" == *"$1"* ]] || fail "stderr lacks '$1':
$err"
}

deb822_sources
standard_archive

run "the revision it used to know is gone: the security suite's newer one"
built 10.46-1~deb13u4
expect stderr "$err" "trawlix setup: building PCRE2 10.46-1~deb13u4 (log: $log)"
KEEP_DEPS=1 run "built once: nothing to do, no archive needed" TRAWLIX_TEST_APT_ETC=/nonexistent
expect status "$status" 0
expect stderr "$err" ""

mkdir -p "$deps/pcre2"
rm -rf "$deps"/pcre2/* "$deps"/pcre2/.trawlix-*
touch "$deps/pcre2/.trawlix-10.46-1~deb13u3"
KEEP_DEPS=1 run "a build of the former pinned revision is kept" TRAWLIX_TEST_APT_ETC=/nonexistent
expect status "$status" 0
expect stderr "$err" ""
[[ -f "$deps/pcre2/.trawlix-10.46-1~deb13u3" ]] || fail "the former build was touched"

# A newer revision in the main suite (a point release's) is taken over the
# security suite's, here as "3.0 (quilt)", read through one-line sources.
rm -rf "$main/dists/trixie" && add_to=$main/dists/trixie/main/source/Sources && mkdir -p "${add_to%/*}"
package "$main" pool/main/p/pcre2 10.46-1+deb13u1 "3.0 (quilt)" "$work/$orig"
sign "$main" trixie
fresh_etc
printf 'deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] file://%s bookworm main # main\n' \
  "$main" >"$work/etc/sources.list"
printf '# deb file://%s/nowhere bookworm main\ndeb-src [arch=amd64] file:%s bookworm-security main\n' \
  "$work" "$security" >"$work/etc/sources.list.d/security.list"
run "the newest revision of either suite, one-line sources"
built 10.46-1+deb13u1

# Whatever is wrong with the security suite's index, it is not used, and the
# main suite's revision is built.
# flip FILE: one byte changed, the size kept.
flip() {
  local byte
  byte=$(od -An -tu1 -j 20 -N 1 "$1" | tr -d ' ')
  printf "%b" "\\0$(printf %03o $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek=20 conv=notrunc 2>/dev/null
}
tamper_index() {
  local f
  for f in "$security/dists/trixie-security/main/source/Sources.xz" \
           "$security"/dists/trixie-security/main/source/by-hash/SHA256/*; do
    flip "$f"
  done
}
tamper_release() { sed -i 's/^Codename: trixie-security/Codename: trixie-security\nLabel: x/' \
                     "$security/dists/trixie-security/InRelease"; }
unsigned_text() { printf '\nSHA256:\n 00 1 main/source/Sources.xz\n' >>"$security/dists/trixie-security/InRelease"; }
untrusted_key() { KEY=other VALID_UNTIL=$future sign "$security" trixie-security; }
expired() { VALID_UNTIL=$(date -u -R -d '-1 day') sign "$security" trixie-security; }
other_suite() { CODENAME=bookworm-security VALID_UNTIL=$future sign "$security" trixie-security; }
tamper_diff() { flip "$security/pool/updates/main/p/pcre2/pcre2_10.46-1~deb13u4.diff.gz"; }
# rows: tamper step | what stderr says
while IFS='|' read -r step says; do
  deb822_sources
  standard_archive
  mkdir -p "$security/dists/trixie-security/main/source"
  $step
  run "security index: $step"
  built 10.46-1~deb13u3
  contains "$says"
done <<EOF
tamper_index|main/source/by-hash/SHA256/
tamper_index|main/source/Sources.xz does not have the checksum that Debian's signed index gives; not used
tamper_release|the index of trixie-security at file://$security is not signed by a Debian archive key; not used
unsigned_text|the index of trixie-security at file://$security is not one signed message; not used
untrusted_key|the index of trixie-security at file://$security is not signed by a Debian archive key; not used
expired|the index of trixie-security at file://$security expired on
other_suite|the index of trixie-security at file://$security is the one of 'bookworm-security'; not used
tamper_diff|pcre2_10.46-1~deb13u4.diff.gz does not have the checksum that Debian's signed index gives; not used
EOF

# Only the security suite: what is wrong stops the build.
security_only() { rm -rf "$main"; }
tamper_orig() { flip "$main/pool/main/p/pcre2/$orig"; }
other_orig() {
  rm -rf "$security" && add_to=$security/dists/trixie-security/main/source/Sources && mkdir -p "${add_to%/*}"
  package "$security" pool/updates/main/p/pcre2 10.46-1~deb13u4 1.0 "$work/evil-$orig"
  VALID_UNTIL=$future sign "$security" trixie-security
}
while IFS='|' read -r steps says; do
  deb822_sources
  standard_archive
  for step in $steps; do $step; done
  run "refused: $steps"
  refused
  [[ -z "$says" ]] || contains "$says"
done <<EOF
tamper_orig|$orig does not have the checksum that Debian's signed index gives; not used
other_orig security_only|trixie-security at file://$security lists $orig with another checksum than PCRE2 10.46's; not used
tamper_index security_only|main/source/by-hash/SHA256/
EOF

# Nothing to reach: only the hint.
rm -rf "$work/archive"
run "nothing to fetch: one line that says what to do"
refused
expect stderr "$err" "$hint"

# A machine whose apt names no Debian archive: the setting of the hint.
standard_archive
fresh_etc && echo "deb file://$work/ubuntu jammy main" >"$work/etc/sources.list"
run "no Debian archive in apt's sources"
refused
run "the setting that the hint names" TRAWLIX_DEBIAN_ARCHIVES="file://$main file://$security"
built 10.46-1~deb13u4

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "pcre2.sh: all cases passed"
