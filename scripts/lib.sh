# Shared by scripts/run and scripts/test.

packages=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev libpng-dev
    libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xtest0-dev
    libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-dejavu-core
    xvfb tigervnc-standalone-server x11-xserver-utils
    libwayland-dev libwayland-bin wayland-protocols librust-wayland-protocols-dev sway grim
    dpkg-dev file lintian)

# install_packages [package...]: the packages above and any named here.
install_packages() {
    local missing=()
    for package in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages: ${missing[*]} (run as root, or install them)" >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# configure_and_build dir [cmake option...]: later options win over the defaults here. The
# prefix is the Debian packages' (/usr), so that the library folder is the multiarch one; an
# install elsewhere names its prefix: cmake --install build --prefix DIR.
configure_and_build() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELK_WITH_X11=ON \
        -DNELK_WITH_WAYLAND=ON -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}
