#!/bin/bash
# Installs what building, testing and running Velmora needs on Debian 12. The one list of the
# project's packages:
#   deps.sh               building, running and testing (run.sh and test.sh)
#   deps.sh --packaging   also making and checking the Debian packages (package-check.sh)
#   deps.sh --fuzz        also clang and its libFuzzer run time (fuzz.sh)
# Asks dpkg first: when every package is installed it touches neither the network nor apt, so it
# needs no root then; otherwise it updates the package lists and installs what is missing (as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
    g++ cmake ninja-build pkg-config
    libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev libdeflate-dev
    libgif-dev libwebp-dev libheif-dev libjxl-dev liblcms2-dev libturbojpeg0-dev
    libgtest-dev
    qt6-base-dev qt6-image-formats-plugins fonts-arphic-ukai
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
    # The tests' oracles and tools: djpeg, pngcheck, tiffinfo, ImageMagick, an X server for the real
    # window, GNU parallel and rsync for the many-machines recipe, strace to count a run's opens,
    # Slurm and munge for the job-array recipe's one-node cluster; the WebP, HEIF and JPEG XL
    # formats' own tools (dwebp and webpmux, heif-convert and heif-info, djxl and jxlinfo).
    libjpeg-turbo-progs pngcheck libtiff-tools imagemagick xvfb xauth xdotool
    webp libheif-examples libjxl-tools
    parallel rsync bsdutils strace slurmctld slurmd slurm-client munge
)
case "${1:-}" in
    "") ;;
    # Left out of the default list, so a first run on a bare machine does not wait for lintian;
    # heif-enc (libheif-examples, in the default list) makes the HEIC the installed program converts.
    --packaging) packages+=(dpkg-dev file lintian desktop-file-utils man-db) ;;
    --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    *)
        echo "deps: unknown option '$1' (known: --packaging, --fuzz)" >&2
        exit 2
        ;;
esac

# One dpkg-query for all: "PACKAGE install ok installed" (or "hold ok installed" for a held one) per
# installed package; one it does not know is left out of its answer.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
    awk '/ ok installed$/ { print $1 }' || true)"
missing=()
for package in "${packages[@]}"; do
    if ! grep -qxF "$package" <<<"$installed"; then
        missing+=("$package")
    fi
done
if [[ ${#missing[@]} -eq 0 ]]; then
    exit 0
fi
if [[ "$(id -u)" -ne 0 ]]; then
    echo "deps: not installed: ${missing[*]}; run this as root (or install them with apt-get)" >&2
    exit 1
fi
echo "deps: installing ${#missing[@]} packages: ${missing[*]}"
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
