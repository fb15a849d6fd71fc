#!/bin/bash
# Installs what building, testing and running Velmora needs on Debian 12 (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
    g++ cmake ninja-build pkg-config \
    libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev \
    libgif-dev libwebp-dev libheif-dev liblcms2-dev \
    libgtest-dev \
    qt6-base-dev qt6-image-formats-plugins fonts-arphic-ukai \
    qt6-tools-dev qt6-l10n-tools qt6-translations-l10n \
    libjpeg-turbo-progs pngcheck libtiff-tools imagemagick xvfb xauth xdotool \
    parallel rsync bsdutils
# With --packaging, also what making and checking the Debian packages needs (package-check.sh;
# heif-enc makes the HEIC it converts);
# run.sh and test.sh leave it out, so a first run on a bare machine does not wait for lintian.
if [[ "${1:-}" == --packaging ]]; then
    apt-get install -y --no-install-recommends \
        dpkg-dev file lintian desktop-file-utils man-db libheif-examples
fi
