# Shared by scripts/run, scripts/test and scripts/package.

packages=(cmake g++ make pkg-config libgtest-dev libbenchmark-dev libpng-dev
    libxcb1-dev libxcb-randr0-dev libxcb-shm0-dev libxcb-xtest0-dev
    libfreetype-dev libfontconfig-dev libharfbuzz-dev fonts-dejavu-core
    xvfb tigervnc-standalone-server x11-xserver-utils
    openbox i3-wm xfwm4 xfconf dbus-daemon fluxbox icewm awesome bspwm herbstluftwm wmctrl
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

# The configuration of build/, one for scripts/run, scripts/test and scripts/package, so that
# none of them builds again what another has built. The prefix is the Debian packages' (/usr),
# so that the library folder is the multiarch one; an install elsewhere names its prefix:
# cmake --install build --prefix DIR. Warnings in our own code are errors here, as in CI; a
# cmake of your own leaves them warnings (NELK_WERROR is off unless set).
build_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNELK_WITH_X11=ON -DNELK_WITH_WAYLAND=ON
    -DCMAKE_INSTALL_PREFIX=/usr -DNELK_WERROR=ON -DNELK_SANITIZE= -DNELK_BUILD_BENCH=ON)

# configure_and_build dir [cmake option...]: build_options, then these, which win; the other
# build folders of scripts/test (build-asan/, build-clang/, ...) differ from build/ by them.
configure_and_build() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" "${build_options[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}
