# Shared by scripts/test, scripts/run and scripts/bench: the Debian packages the build needs,
# installed only when missing.
# chromium and python3 run the browser test of the cache; the cache suite's test needs npm,
# which comes with the machine's Node.js. The Debian package is built with dpkg-dev (its
# dependencies read off the programs, which needs file) and its units are checked with
# systemd's systemd-analyze.
TZ_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libgtest-dev
             libgmock-dev nettle-dev clang-format libx11-dev xvfb libcap2-bin nftables
             python3 chromium fonts-liberation dpkg-dev file binutils systemd)

tz_root() { cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd; }

tz_install_packages() {
  local missing=()
  local p
  for p in "${TZ_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q || { echo "apt-get update failed" >&2; return 1; }
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    { echo "apt-get install failed: ${missing[*]}" >&2; return 1; }
}

tz_jobs() { nproc 2>/dev/null || echo 4; }

# Gives the built engine host HOST the right to bind ports below 1024, so that an ordinary
# user's engine can listen on its default ports (80 and 913). Says what it runs before it runs
# it, through sudo when not root. The right lives in the file's extended attributes: a
# filesystem without them, or mounted nosuid, cannot keep it, and this says so. 0 when the
# host holds the right afterwards.
tz_grant_low_ports() {
  local host=$1
  local setcap getcap
  setcap=$(PATH="$PATH:/usr/sbin:/sbin" command -v setcap) || { echo "setcap is missing (libcap2-bin)" >&2; return 1; }
  getcap=$(PATH="$PATH:/usr/sbin:/sbin" command -v getcap) || { echo "getcap is missing (libcap2-bin)" >&2; return 1; }
  if "$getcap" "$host" 2>/dev/null | grep -q cap_net_bind_service; then return 0; fi
  if findmnt -no OPTIONS --target "$host" 2>/dev/null | tr ',' '\n' | grep -qx nosuid; then
    echo "$host lies on a filesystem mounted nosuid, where the right has no effect:" \
         "run the engine as root, or set ports from 1024 up." >&2
    return 1
  fi
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Giving the engine host the right to bind ports below 1024:" \
       "${sudo[*]}${sudo[*]:+ }setcap cap_net_bind_service=+ep $host"
  if ! "${sudo[@]}" "$setcap" cap_net_bind_service=+ep "$host" ||
     ! "$getcap" "$host" 2>/dev/null | grep -q cap_net_bind_service; then
    echo "Could not give $host that right (does its filesystem keep extended attributes?):" \
         "run the engine as root, or set ports from 1024 up." >&2
    return 1
  fi
}
