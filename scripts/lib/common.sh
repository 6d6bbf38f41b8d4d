# Shared by scripts/test, scripts/run and scripts/bench: the Debian packages the build needs,
# installed only when missing.
TZ_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libgtest-dev
             libgmock-dev nettle-dev clang-format libx11-dev xvfb)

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
