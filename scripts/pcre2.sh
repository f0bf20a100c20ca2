#!/usr/bin/env bash
# Builds the PCRE2 that Trawlix links to, once, into build/deps/pcre2 (or
# TRAWLIX_DEPS/pcre2): Debian 13's PCRE2 10.46 with its security fixes, as
# static 8-bit and 16-bit libraries with JIT. Run by setup.sh; safe to run
# again (nothing happens when a 10.46 is built; remove build/deps/pcre2 to
# take a newer Debian revision).
#
# Why not Debian 12's libpcre2 (10.42): its JIT compiler misses matches that
# its interpreter finds, for ordinary expressions such as (aa|a)x*a on "aa"
# or (-|)\d*- on "-", and for repeated back references to unset groups; those
# faults were mended upstream in 10.43.
#
# Where the sources come from: the Debian archives that this machine's apt
# sources name (a mirror or a proxy as well), or those given in
# TRAWLIX_DEBIAN_ARCHIVES (addresses of folders that hold dists/ and pool/,
# file:// for a local copy), tried first. Debian's security updates replace
# a revision in the archive with the next, so no revision is written here:
# the signed source indexes of trixie-security and trixie name the newest
# 10.46 revision and its checksums, as apt reads them (signature checked
# against Debian's archive keys, then the index against the signed
# listing), and every file is checked before anything of it is built. The
# upstream tarball must in addition be the 10.46 release below.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${TRAWLIX_DEPS:-$root/build/deps}"
prefix="$deps/pcre2"
upstream=10.46
# --unpack DIR: only fetch and check the sources and unpack them into DIR,
# Debian's changes applied, for a build of another kind (scripts/windows.sh
# cross-builds them for Windows).
unpack=""
if [[ "${1:-}" == --unpack ]]; then unpack=${2:?--unpack needs a folder}; fi
# The stamp names the Debian revision built; any revision of 10.46 will do,
# so that a set-up that worked keeps working without the network.
for built in "$prefix/.trawlix-$upstream-"*; do
  [[ -z "$unpack" && -f "$built" ]] && exit 0
done

say() { printf 'trawlix setup: %s\n' "$*" >&2; }

# The two TRAWLIX_TEST_ variables are for tests/scripts/Pcre2FetchTest.sh
# alone, which brings an archive, apt folder and upstream tarball of its own.
orig="pcre2_$upstream.orig.tar.gz"
orig_sha="${TRAWLIX_TEST_UPSTREAM_SHA256:-8d28d7f2c3b970c3a4bf3776bcbb5adfc923183ce74bc8df1ebaad8c1985bd07}"
suites=(trixie-security trixie)
apt_etc="${TRAWLIX_TEST_APT_ETC:-/etc/apt}"
setting=TRAWLIX_DEBIAN_ARCHIVES
log="$deps/pcre2${unpack:+-unpack}.log"
work="${unpack:-$deps/pcre2-src}"
mkdir -p "$deps/downloads"
: >"$log"
tmp="$(mktemp -d "$deps/pcre2-index.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

# What to do when nothing could be fetched: one line, then stop.
give_up() {
  say "cannot fetch PCRE2 $upstream's sources (details: $log): set $setting to the" \
      "addresses of a Debian archive and of its security archive (folders with dists/" \
      "and pool/, file:///path for a local copy), then run this again"
  exit 1
}

# ---- The keys that may sign an index ----------------------------------------

# Debian's archive keys only: the removed ones are no longer trusted, and a
# key that another vendor's repository added must not vouch for Debian's
# index. Armoured keys (apt's .asc) are unpacked, as gpgv reads only binary.
keyrings=()
find_keyrings() {
  local ring
  for ring in /usr/share/keyrings/debian-archive-*.gpg "$apt_etc"/trusted.gpg.d/debian-archive-*.gpg; do
    [[ -f "$ring" && "$ring" != *-removed-keys.gpg ]] && keyrings+=("$ring")
  done
  for ring in "$apt_etc"/trusted.gpg.d/debian-archive-*.asc; do
    [[ -f "$ring" && "$ring" != *-removed-keys.asc ]] || continue
    awk '/^-----BEGIN PGP PUBLIC KEY BLOCK-----/ { block = 1; head = 1; next }
         /^-----END PGP PUBLIC KEY BLOCK-----/ { block = 0; next }
         block && head { if ($0 ~ /^[ \t]*$/) head = 0; next }
         block && !/^=/' "$ring" | base64 -d >"$tmp/${#keyrings[@]}.gpg" 2>/dev/null &&
      keyrings+=("$tmp/${#keyrings[@]}.gpg")
  done
  return 0
}

# ---- Where the archives are --------------------------------------------------

# "address suite" for every deb and deb-src source of apt, one-line
# (sources.list, *.list) and deb822 (*.sources) forms.
apt_sources() {
  local file
  for file in "$apt_etc/sources.list" "$apt_etc/sources.list.d/"*.list; do
    [[ -f "$file" ]] || continue
    awk '{ sub(/#.*/, "") }
         $1 == "deb" || $1 == "deb-src" {
           i = 2
           if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
           if (i < NF) print $i, $(i + 1) }' "$file"
  done
  for file in "$apt_etc/sources.list.d/"*.sources; do
    [[ -f "$file" ]] || continue
    awk 'function flush(   n, m, u, s, i, j) {
           if (types ~ /(^|[ \t])deb(-src)?([ \t]|$)/ && enabled !~ /^[ \t]*[Nn][Oo][ \t]*$/) {
             n = split(uris, u); m = split(suites, s)
             for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j]
           }
           types = uris = suites = enabled = field = ""
         }
         /^[ \t]*$/ { flush(); next }
         /^#/ { next }
         /^[ \t]/ { if (field == "uris") uris = uris " " $0
                    else if (field == "suites") suites = suites " " $0
                    next }
         { field = tolower(substr($0, 1, index($0, ":") - 1))
           value = substr($0, index($0, ":") + 1)
           if (field == "types") types = value
           else if (field == "uris") uris = value
           else if (field == "suites") suites = value
           else if (field == "enabled") enabled = value }
         END { flush() }' "$file"
  done
}

# The addresses to read SUITE from, best first: the setting, then apt's
# sources of the same kind (security or not), then the others.
archives_for() {  # suite
  local suite=$1 address source_suite rank
  {
    local given=()
    read -r -a given <<<"${TRAWLIX_DEBIAN_ARCHIVES:-}"
    for address in "${given[@]}"; do echo "0 $address"; done
    apt_sources | while read -r address source_suite; do
      rank=2
      [[ "$suite" == *-security && "$source_suite" == *-security ]] && rank=1
      [[ "$suite" != *-security && "$source_suite" != *-security ]] && rank=1
      echo "$rank $address"
    done
  } | while read -r rank address; do
    address="${address%/}"
    [[ "$address" == file:/[!/]* ]] && address="file://${address#file:}"
    [[ "$address" =~ ^(https?|file):// ]] && echo "$rank $address"
  done | sort -s -n -k1,1 | awk '!seen[$2]++ { print $2 }'
}

# ---- Downloads -----------------------------------------------------------------

get() {  # url, target
  curl -fsSL --proto '=http,https,file' --proto-redir '=http,https' --retry 2 \
       --connect-timeout 20 -m 900 -o "$2" "$1" >>"$log" 2>&1 </dev/null
}

matches() {  # file, sha256, size
  [[ -f "$1" && "$(stat -c %s "$1")" == "$3" ]] && echo "$2  $1" | sha256sum -c --status
}

# Fetches the first URL whose content has the checksum into TARGET; fails
# when none has it, saying so for content that differs (not for absence).
get_checked() {  # target, sha256, size, url...
  local target=$1 sha=$2 size=$3 url
  shift 3
  matches "$target" "$sha" "$size" && return 0
  for url in "$@"; do
    rm -f "$target.part"
    get "$url" "$target.part" || continue
    if matches "$target.part" "$sha" "$size"; then mv "$target.part" "$target"; return 0; fi
    say "$url does not have the checksum that Debian's signed index gives; not used"
  done
  rm -f "$target.part"
  return 1
}

# ---- The signed index ----------------------------------------------------------

# Checks DIR/InRelease and leaves the text that the signature covers in
# DIR/Release. One signed message and nothing around it, so that no unsigned
# text can pass for part of the index; at least one good signature by a
# trusted key and no bad one (a key newer than this machine's keyring may
# sign beside a known one).
verify_release() {  # dir, address, suite
  local dir=$1 what="the index of $3 at $2"
  if [[ "$(head -n 1 "$dir/InRelease")" != "-----BEGIN PGP SIGNED MESSAGE-----" ||
        "$(grep -c '^-----BEGIN PGP ' "$dir/InRelease")" != 2 ||
        "$(grep -v '^[[:space:]]*$' "$dir/InRelease" | tail -n 1)" != "-----END PGP SIGNATURE-----" ]]; then
    say "$what is not one signed message; not used"
    return 1
  fi
  local args=() ring
  for ring in "${keyrings[@]}"; do args+=(--keyring "$ring"); done
  gpgv "${args[@]}" --status-fd 3 --output "$dir/Release" "$dir/InRelease" \
       3>"$dir/status" >>"$log" 2>&1 || true
  if ! grep -q '^\[GNUPG:\] GOODSIG ' "$dir/status" || grep -q '^\[GNUPG:\] BADSIG ' "$dir/status"; then
    say "$what is not signed by a Debian archive key; not used"
    return 1
  fi
}

# The release must be the one asked for and still current: a copy of
# another suite's index, or an old one that a mirror keeps serving, would
# pass the signature.
check_release() {  # release file, address, suite
  local what="the index of $3 at $2" codename valid expires
  codename="$(sed -n 's/^Codename: *//p' "$1" | head -n 1)"
  if [[ "$codename" != "$3" ]]; then
    say "$what is the one of '$codename'; not used"
    return 1
  fi
  valid="$(sed -n 's/^Valid-Until: *//p' "$1" | head -n 1)"
  [[ -z "$valid" ]] && return 0
  expires="$(date -u -d "$valid" +%s 2>/dev/null || echo 0)"
  if ((expires <= $(date -u +%s))); then
    say "$what expired on $valid (an old copy); not used"
    return 1
  fi
}

# "sha256 size" of PATH in the release's SHA256 list.
listed() {  # release file, path
  awk -v path="$2" '/^[^ ]/ { sect = ($0 == "SHA256:"); next }
                    sect && $3 == path { print $1, $2; exit }' "$1"
}

# The pcre2 entries of upstream 10.46 in the main source index of SUITE at
# ADDRESS, into DIR/entries as "version format directory" lines, each
# followed by its files as "sha256 size name" lines and a blank line.
read_index() {  # dir, address, suite
  local dir=$1 base="$2/dists/$3" suite=$3 name unpack sha size urls
  mkdir -p "$dir"
  get "$base/InRelease" "$dir/InRelease" || { echo "no $base/InRelease" >>"$log"; return 1; }
  verify_release "$dir" "$2" "$suite" && check_release "$dir/Release" "$2" "$suite" || return 1
  for name in Sources.xz Sources.gz Sources; do
    case $name in
      *.xz) unpack=(xz -dc) ;;
      *.gz) unpack=(gzip -dc) ;;
      *) unpack=(cat) ;;
    esac
    command -v "${unpack[0]}" >/dev/null || continue
    read -r sha size < <(listed "$dir/Release" "main/source/$name") || continue
    [[ "$sha" =~ ^[0-9a-f]{64}$ && "$size" =~ ^[0-9]+$ ]] || continue
    urls=("$base/main/source/$name")
    grep -qi '^Acquire-By-Hash: *yes' "$dir/Release" &&
      urls=("$base/main/source/by-hash/SHA256/$sha" "${urls[@]}")
    get_checked "$dir/$name" "$sha" "$size" "${urls[@]}" || return 1
    "${unpack[@]}" "$dir/$name" | pcre2_entries >"$dir/entries"
    return 0
  done
  say "the index of $suite at $2 lists no source index; not used"
  return 1
}

# The entries of pcre2 10.46 in a Sources index, in read_index's form. Only
# plain names and pool folders pass, as they become paths and addresses.
pcre2_entries() {
  awk -v RS= -v FS='\n' -v up="$upstream" '
    {
      pkg = ver = fmt = dir = ""; files = ""; ok = 1; sums = 0
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Package: /) pkg = substr($i, 10)
        else if ($i ~ /^Version: /) ver = substr($i, 10)
        else if ($i ~ /^Format: /) fmt = substr($i, 9)
        else if ($i ~ /^Directory: /) dir = substr($i, 12)
        else if ($i ~ /^Checksums-Sha256:/) sums = 1
        else if (sums && $i ~ /^ /) {
          split(substr($i, 2), f, " ")
          if (f[1] !~ /^[0-9a-f]+$/ || length(f[1]) != 64 || f[2] !~ /^[0-9]+$/ ||
              f[3] !~ /^pcre2_[A-Za-z0-9.+~-]+$/) ok = 0
          files = files f[1] " " f[2] " " f[3] "\n"
        } else sums = 0
      }
      if (pkg != "pcre2" || index(ver, up "-") != 1 || ver !~ /^[0-9.]+-[A-Za-z0-9.+~]+$/) next
      if (!ok || dir !~ /^pool\/[A-Za-z0-9._+\/-]+$/ || dir ~ /\.\./) next
      gsub(/ /, "_", fmt)
      printf "%s %s %s\n%s\n", ver, fmt, dir, files
    }'
}

# ---- Choosing and fetching a revision ------------------------------------------

# Every entry of every suite as a file of its own (the archive and suite,
# then its lines), listed with its version in $tmp/candidates in the order
# of suites (security first); every pool folder they name in $tmp/places.
collect() {
  local suite address n=0 dir
  : >"$tmp/candidates"
  : >"$tmp/places"
  for suite in "${suites[@]}"; do
    while read -r address; do
      dir="$tmp/index-$n"
      n=$((n + 1))
      read_index "$dir" "$address" "$suite" || continue
      awk -v RS= -v out="$dir/entry-" -v base="$address" -v suite="$suite" '
        { f = out NR; print base, suite > f; print > f; close(f); split($0, h, " "); print f, h[1] }' \
        "$dir/entries" >>"$tmp/candidates"
      awk -v RS= -v base="$address" '{ split($0, h, " "); print base "/" h[3] }' "$dir/entries" >>"$tmp/places"
      break
    done < <(archives_for "$suite")
  done
}

# The candidates newest first; at the same revision, in the order of suites.
ranked() {
  local -a files=() versions=()
  local file version i j
  while read -r file version; do files+=("$file"); versions+=("$version"); done <"$tmp/candidates"
  for ((i = 0; i < ${#files[@]}; i++)); do
    for ((j = ${#files[@]} - 1; j > i; j--)); do
      if dpkg --compare-versions "${versions[j]}" gt "${versions[j - 1]}"; then
        file=${files[j]} && files[j]=${files[j - 1]} && files[j - 1]=$file
        version=${versions[j]} && versions[j]=${versions[j - 1]} && versions[j - 1]=$version
      fi
    done
  done
  ((${#files[@]} == 0)) || printf '%s\n' "${files[@]}"
}

# Downloads what building a candidate takes, its upstream tarball and its
# Debian part (its .dsc holds nothing the Sources entry does not); sets
# version, format, debian_part. A file is looked for in the candidate's
# pool folder, then in every other that an index names for pcre2: a
# security update's upstream tarball lies in the main archive's pool.
fetch_candidate() {  # entry file
  local base suite directory sha size name has_orig=0 urls place
  { read -r base suite; read -r version format directory; } <"$1"
  debian_part=""
  while read -r sha size name; do
    if [[ "$name" == "$orig" ]]; then
      if [[ "$sha" != "$orig_sha" ]]; then
        say "$suite at $base lists $orig with another checksum than PCRE2 $upstream's; not used"
        return 1
      fi
      has_orig=1
    elif [[ "$name" == *.diff.gz || "$name" == *.debian.tar.* ]]; then
      debian_part=$name
    else
      continue
    fi
    urls=("$base/$directory/$name")
    while read -r place; do urls+=("$place/$name"); done < <(grep -vxF "$base/$directory" "$tmp/places" | awk '!seen[$0]++')
    get_checked "$deps/downloads/$name" "$sha" "$size" "${urls[@]}" || return 1
  done < <(tail -n +3 "$1")
  ((has_orig)) && [[ -n "$debian_part" ]] && return 0
  say "$suite at $base lists pcre2 $version without $orig or a Debian part; not used"
  return 1
}

# ---- Building ---------------------------------------------------------------

# Debian's changes: its packaging (unused here) and the upstream fixes, as
# one diff (format 1.0) or as a series of patches (3.0 (quilt)).
apply_debian() {
  local part="$deps/downloads/$debian_part" patch options
  case "$format" in
    1.0) zcat "$part" | patch -d "$work" -p1 -s ;;
    3.0_\(quilt\))
      tar -xf "$part" -C "$work" || return 1
      [[ -f "$work/debian/patches/series" ]] || return 0
      while read -r patch options; do
        [[ -z "$patch" || "$patch" == \#* ]] && continue
        options=${options:--p1}
        [[ "$patch" != /* && "$patch" != *..* && "$options" =~ ^-p[0-9]+$ ]] || return 1
        patch -d "$work" "$options" -s <"$work/debian/patches/$patch" || return 1
      done <"$work/debian/patches/series" ;;
    *) echo "source format $format is not known" ; return 1 ;;
  esac
}

unpack_sources() {
  rm -rf "$work"
  mkdir -p "$work"
  tar -xzf "$deps/downloads/$orig" -C "$work" --strip-components=1
  if ! apply_debian >>"$log" 2>&1; then
    say "applying Debian's changes to PCRE2 failed; the end of $log:"
    tail -n 15 "$log" | sed 's/^/    /' >&2
    exit 1
  fi
}

build() {
  rm -rf "$prefix"
  unpack_sources
  local jobs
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
  touch "$prefix/.trawlix-$version"
}

for tool in curl gpgv sha256sum dpkg; do
  command -v "$tool" >/dev/null ||
    { say "$tool is missing, which fetching PCRE2's sources needs: run scripts/setup.sh"; exit 1; }
done
find_keyrings
if ((${#keyrings[@]} == 0)); then
  say "no Debian archive keyring to check PCRE2's sources with: install the package debian-archive-keyring, then run this again"
  exit 1
fi
collect
version="" format="" debian_part=""
chosen=""
while read -r entry; do
  if fetch_candidate "$entry"; then chosen=$entry; break; fi
done < <(ranked)
[[ -n "$chosen" ]] || give_up
if [[ -n "$unpack" ]]; then
  unpack_sources
  exit 0
fi
say "building PCRE2 $version (log: $log)"
build
