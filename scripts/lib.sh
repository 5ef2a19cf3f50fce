# Shared by scripts/run and scripts/test: installs what is missing.
# What the two programs need to build and run.
RUN_PACKAGES=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev
              libsqlite3-dev libpq-dev mdbtools-dev libicu-dev
              fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-urw-base35 qt6-translations-l10n)
# What the tests need besides: the engines' own tools and a PostgreSQL server,
# the Jet file format's own tools,
# the locales they run under, a desktop session (X server, window manager,
# session and accessibility buses, a screen reader's library), a dark style,
# tools that read what the program wrote, and what the start-up benchmark
# watches the X server with.
TEST_PACKAGES=(sqlite3 postgresql mdbtools locales strace xclip
               xvfb openbox x11-utils xdotool dbus dbus-x11 at-spi2-core python3-pyatspi gir1.2-atspi-2.0
               adwaita-qt6 poppler-utils libxcb-xfixes0-dev libxcb-damage0-dev wmctrl libreoffice-calc-nogui
               orca speech-dispatcher)

# What scripts/package needs to build the Debian package.
PACKAGE_PACKAGES=(dpkg-dev file)
# What the package's own checks need.
PACKAGE_TEST_PACKAGES=(lintian appstream desktop-file-utils man-db)

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The locales the tests run under, generated when missing.
ensure_locales() {
    local want=(ru_RU.UTF-8 en_US.UTF-8) missing=() l
    for l in "${want[@]}"; do
        locale -a 2>/dev/null | grep -qix "${l%.UTF-8}.utf8" || missing+=("$l")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Generating locales: ${missing[*]}"
    for l in "${missing[@]}"; do
        as_root sed -i -E "s/^# *(${l} UTF-8)/\\1/" /etc/locale.gen
        grep -q "^${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    done
    as_root locale-gen >/dev/null
}

# build [target...]: configures build/ and builds the targets (all when none).
build() {
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    local targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build build -j"${AVTOREESTR_JOBS:-$(nproc)}" "${targets[@]}"
}

# build_checked: configures build-asan/, a Debug build under AddressSanitizer
# and UndefinedBehaviorSanitizer for the tests, and builds it. The benchmarks
# measure nothing there and stay out.
build_checked() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DAVTOREESTR_SANITIZE=ON -DAVTOREESTR_BENCH=OFF >/dev/null
    cmake --build build-asan -j"${AVTOREESTR_JOBS:-$(nproc)}"
}
