#!/usr/bin/env bash
# Installs exactly the Debian packages the project needs to build, test and run.
# Idempotent and non-interactive: does nothing when everything is already installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # clang: make test's compiler, with its sanitizer and libFuzzer runtimes (make test, make fuzz),
  # and lld, make test's linker
  clang libclang-rt-dev lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # wire: Asio/Beast, OpenSSL, ICU, JSON
  libboost1.81-dev libssl-dev openssl ca-certificates libicu-dev nlohmann-json3-dev
  # platform: X11 through XCB (Xlib for its text conversion), keyboard maps, the system bus
  libx11-dev libxcb1-dev libxcb-xtest0-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libxcb-randr0-dev libxcb-composite0-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
  libxcb-dpms0-dev libxcb-res0-dev xkb-data libsystemd-dev
  # files: the system's MIME table, and xdg-open for showing a folder without a file manager service
  media-types xdg-utils
  # stream: x264 / x265 encoders, FFmpeg's scaler and decoders, libyuv for the capture's crop and
  # scale, PNG cursor shapes, PulseAudio
  libx264-dev libx265-dev libavcodec-dev libavutil-dev libswscale-dev libyuv-dev libpng-dev
  libpulse-dev
  # window pictures: JPEG
  libturbojpeg0-dev
  # session: clipboard images
  libtiff-dev
  # test display and test services
  xvfb xauth x11-xkb-utils dbus python3-dbus python3-gi iproute2 pulseaudio pulseaudio-utils
  # the second test display's window manager, and xprop / xwininfo to wait for it
  openbox x11-utils
  # benchmark reference only (the ffmpeg command-line encoder and x11grab, and x11grab in process)
  ffmpeg libavdevice-dev libavformat-dev
  # a second test display server whose RandR can add outputs (virtual displays), and xrandr, with
  # which tests reshape its monitors as a person does
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  # host: the service advertisement (Avahi client), and the daemon and browser of its test fixture
  libavahi-client-dev avahi-daemon avahi-utils
  # the process table's tests run a real terminal multiplexer
  tmux
  # ui: Qt 6 Widgets, the QR code, the "Inter" face; zbarimg reads the QR code back in tests;
  # scripts/fetch-fonts.sh (a manual step) needs woff2 and fontTools
  qt6-base-dev libqrencode-dev fonts-inter zbar-tools woff2 python3-fonttools
  trayer  # a tray host for the status item under the window-manager test display
  # services: app icons drawn from PNG (cairo) and SVG (librsvg)
  libcairo2-dev librsvg2-dev
  # the secret store (libsecret) and its test keyring: gnome-keyring on a private session bus,
  # secret-tool and gdbus to look inside it
  libsecret-1-dev gnome-keyring libsecret-tools libglib2.0-bin
  # make format
  clang-format
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: installing packages needs root: run this as root, or install sudo (missing: ${missing[*]})" >&2
    exit 1
  fi
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
