#!/usr/bin/env bash
# Fetches Debian's "glew" source package and unpacks its upstream tarball outside the repository,
# for the Windows build (which compiles src/glew.c into the DLL). Prints the unpacked tree
# (the folder holding src/glew.c) as the last line of stdout; progress goes to stderr.
#
#   scripts/fetch-glew.sh            # into ${QEL_CACHE_DIR:-$HOME/.cache/qel-florrin}/glew
#
# A second run reuses the unpacked tree and touches neither apt nor the network.
set -euo pipefail
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib.sh"

CACHE_DIR="${QEL_CACHE_DIR:-$HOME/.cache/qel-florrin}"
GLEW_DIR="$CACHE_DIR/glew"
SRC_LIST=/etc/apt/sources.list.d/qel-deb-src.sources

log() { echo "fetch-glew: $*" >&2; }
die() { echo "fetch-glew: ERROR: $*" >&2; exit 1; }


find_unpacked() {
  local d
  for d in "$GLEW_DIR"/glew-*/; do
    if [ -f "$d/src/glew.c" ] && [ -f "$d/include/GL/glew.h" ] && [ -f "$d/include/GL/wglew.h" ]; then
      (cd "$d" && pwd)
      return 0
    fi
  done
  return 1
}

if tree="$(find_unpacked)"; then
  log "reusing $tree"
  echo "$tree"
  exit 0
fi

# --- a deb-src entry mirroring the machine's Debian archive entry ------------------------------

# shellcheck source=/dev/null
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$codename" ] || die "cannot tell the Debian release from /etc/os-release"

# Prints "URI<TAB>SIGNED-BY" of the machine's main Debian archive (the entry that carries the
# release suite itself, not -security or -updates), from deb822 files or one-line lists.
debian_entry() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    [ "$f" = "$SRC_LIST" ] && continue
    awk -v suite="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "") {
          split(uris, u, " "); print u[1] "\t" signed; found = 1; exit
        }
        types = ""; uris = ""; suites = ""; signed = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]*#/ { next }
      tolower($1) == "types:"     { $1 = ""; types = substr($0, 2) }
      tolower($1) == "uris:"      { $1 = ""; uris = substr($0, 2) }
      tolower($1) == "suites:"    { $1 = ""; suites = substr($0, 2) }
      tolower($1) == "signed-by:" { $1 = ""; signed = substr($0, 2) }
      END { if (!found) flush() }
    ' "$f" | head -n1 | grep . && return 0
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$codename" '
      $1 == "deb" {
        opts = ""; i = 2
        if ($2 ~ /^\[/) { while (i <= NF) { opts = opts " " $i; if ($i ~ /\]$/) { i++; break } i++ } }
        if ($(i + 1) == suite) {
          signed = ""
          if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
          print $i "\t" signed; exit
        }
      }' "$f" | head -n1 | grep . && return 0
  done
  return 1
}

if [ ! -f "$SRC_LIST" ]; then
  entry="$(debian_entry)" || die "no Debian '$codename' entry found in apt's sources"
  uri="${entry%%$'\t'*}"
  signed="${entry#*$'\t'}"
  [ -n "$signed" ] || signed=/usr/share/keyrings/debian-archive-keyring.gpg
  log "adding $SRC_LIST (deb-src $uri $codename main)"
  qel_as_root tee "$SRC_LIST" >/dev/null <<SRC
# Source packages for the Windows build of Qel Florrin (scripts/fetch-glew.sh).
Types: deb-src
URIs: $uri
Suites: $codename
Components: main
Signed-By: $signed
SRC
fi

# Refresh only our own deb-src list, and only when apt does not know the package yet.
if ! apt-cache showsrc glew 2>/dev/null | grep -q '^Package: glew$'; then
  log "apt-get update (deb-src only)"
  qel_as_root apt-get update -qq \
    -o Dir::Etc::sourcelist="$SRC_LIST" -o Dir::Etc::sourceparts=- -o APT::Get::List-Cleanup=0 >&2
  apt-cache showsrc glew 2>/dev/null | grep -q '^Package: glew$' \
    || die "apt still knows no source package 'glew' after the update"
fi

# --- download and unpack -----------------------------------------------------------------------

mkdir -p "$GLEW_DIR/download"
# apt downloads as the unprivileged _apt user when it can; let it write here.
chmod 0777 "$GLEW_DIR/download" 2>/dev/null || true
orig_tarball() {
  local f
  for f in "$GLEW_DIR"/download/glew_*.orig.tar.*; do
    [ -f "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}
if ! orig="$(orig_tarball)"; then
  log "apt-get source --download-only glew"
  (cd "$GLEW_DIR/download" && apt-get source -qq --download-only glew >&2)
  orig="$(orig_tarball)" || die "no glew_*.orig.tar.* downloaded into $GLEW_DIR/download"
fi

log "unpacking $(basename "$orig")"
tmp="$(mktemp -d "$GLEW_DIR/unpack.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
tar -xf "$orig" -C "$tmp"
for d in "$tmp"/*/; do
  name="$(basename "$d")"
  rm -rf "${GLEW_DIR:?}/$name"
  mv "$d" "$GLEW_DIR/$name"
done

tree="$(find_unpacked)" || die "the unpacked tarball holds no src/glew.c, include/GL/glew.h, include/GL/wglew.h"
log "unpacked into $tree"
echo "$tree"
