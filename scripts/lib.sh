# shellcheck shell=bash
# Shared by the scripts (sourced): running as root and installing missing Debian packages.

# Runs a command as root: directly when we are root, else through sudo.
qel_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "need root for: $*" >&2; return 1; fi
}

# Installs the Debian packages named as arguments that are not installed yet; refreshes the
# package lists only when an install without it fails. Non-zero when they cannot be installed.
qel_ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  qel_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2 \
    || { qel_as_root apt-get update -qq >&2 &&
         qel_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2; }
}
