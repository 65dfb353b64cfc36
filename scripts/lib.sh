# Shared by scripts/run and scripts/test: installs what is missing, then configures and builds.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# ensure_packages [LIST]: installs the packages of LIST (default scripts/packages.txt) that are
# missing; a name ending in "?" is wanted but not needed.
ensure_packages() {
  local list="${1:-$ROOT/scripts/packages.txt}"
  local wanted=() missing=() optional=() pkg
  while read -r pkg; do
    pkg="${pkg%%#*}"; pkg="${pkg// /}"
    [ -n "$pkg" ] && wanted+=("$pkg")
  done < "$list"
  for pkg in "${wanted[@]}"; do
    local name="${pkg%\?}"
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" && continue
    if [ "$name" != "$pkg" ]; then optional+=("$name"); else missing+=("$name"); fi
  done
  [ ${#missing[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]} ${optional[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Without a package list only the wanted-but-not-needed packages may go without.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq || [ ${#missing[@]} -eq 0 ]
  # Installing a server package must not start it as a system service.
  local policy="/usr/sbin/policy-rc.d" made_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod +x "$policy" && made_policy=1
  fi
  [ ${#missing[@]} -eq 0 ] \
    || $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  for pkg in "${optional[@]}"; do
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" \
      || echo "Could not install $pkg: the tests that need it skip"
  done
  [ -n "$made_policy" ] && $sudo rm -f "$policy"
  return 0
}

# configure_and_build BUILD_DIR [extra cmake arguments...]
configure_and_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# build_ergo BUILD_DIR: builds the Ergo IRCv3 server the live tests run into BUILD_DIR/ergo/ergo,
# offline from the source and its vendored modules in ../shared/servers/ergo (KELVO_ERGO_SOURCE
# overrides). Without golang-go or the source it says so and the Ergo tests skip.
build_ergo() {
  local dir="$1" src="${KELVO_ERGO_SOURCE:-$ROOT/../shared/servers/ergo}"
  if ! command -v go >/dev/null 2>&1; then
    echo "Ergo not built: golang-go is not installed (the Ergo tests skip)"; return 0
  fi
  if [ ! -f "$src/go.mod" ] || [ ! -d "$src/vendor" ]; then
    echo "Ergo not built: no source with vendored modules at $src (the Ergo tests skip)"; return 0
  fi
  mkdir -p "$dir/ergo"
  (cd "$src" && env GOFLAGS=-mod=vendor GOPROXY=off GOTOOLCHAIN=local GO111MODULE=on CGO_ENABLED=0 \
     GOCACHE="$dir/ergo/go-cache" GOPATH="$dir/ergo/go-path" \
     go build -p "$JOBS" -trimpath -o "$dir/ergo/ergo" .)
}
