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
    libjpeg-turbo-progs pngcheck libtiff-tools imagemagick xvfb xauth
