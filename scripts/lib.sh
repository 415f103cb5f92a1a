# SPDX-License-Identifier: MIT
# Shared by the scripts: the Debian packages the project needs, installed when missing.
# shellcheck shell=bash

KYNEMA_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev libtbb-dev
    clang clang-format libclang-rt-14-dev
    libsdl2-dev libgl-dev libgl1-mesa-dri libegl1 libegl-mesa0
    zlib1g-dev libpng-dev libfreetype-dev fonts-dejavu-core
    imagemagick netpbm
    libassimp-dev libstb-dev assimp-testmodels assimp-utils
    emscripten chromium
    libimgui-dev
)

# Installs the packages of KYNEMA_PACKAGES that are not installed yet.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${KYNEMA_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Number of parallel jobs for builds and tests (KYNEMA_JOBS overrides the core count).
jobs() {
    if [ -n "${KYNEMA_JOBS:-}" ]; then
        echo "$KYNEMA_JOBS"
    else
        nproc 2>/dev/null || echo 2
    fi
}
