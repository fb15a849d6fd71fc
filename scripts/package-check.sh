#!/bin/bash
# Makes the three Debian packages (libvelmora1, libvelmora-dev, velmora) from a built tree, holds
# them to lintian (no error, no warning without a justified override), installs them with apt, uses
# what they installed as a user and a developer would, and removes them again. Also checks that
# `cmake --install --prefix` stays inside the prefix. Run as root on Debian 12; what it needs comes
# from scripts/deps.sh --packaging.
#
#   scripts/package-check.sh [BUILD_DIR]     (default: build, as scripts/test.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

build="${1:-build}"
bash scripts/deps.sh --packaging
if [[ ! -f "$build/CPackConfig.cmake" ]]; then
    cmake -S . -B "$build" -G Ninja -DVELMORA_WERROR=ON
fi
cmake --build "$build"

work="$(mktemp -d /tmp/velmora-package-check-XXXXXX)"
packages=(velmora libvelmora-dev libvelmora1)
remove_packages() {
    apt-get purge -y "${packages[@]}" >/dev/null 2>&1 || true
}
finish() {
    remove_packages
    rm -rf "$work"
}
trap finish EXIT
step() { echo "package-check: $*"; }

step "install into a prefix writes nothing outside it"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
outside="$(grep -v "^$work/prefix/" "$build/install_manifest.txt" || true)"
if [[ -n "$outside" ]]; then
    echo "package-check: installed outside the prefix:" >&2
    echo "$outside" >&2
    exit 1
fi
pc="$(find "$work/prefix" -name velmora.pc)"
if ! grep -qx "prefix=$work/prefix" "$pc"; then
    echo "package-check: $pc does not name the install prefix" >&2
    exit 1
fi

step "make the packages"
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
debs=("$build"/packages/*.deb)
stat -c "  %n %s bytes" "${debs[@]}"

step "libvelmora1 names libheif1 and libjxl0.7, which dpkg-shlibdeps cannot see (they are opened at run time)"
depends="$(dpkg-deb -f "$build"/packages/libvelmora1_*.deb Depends)"
echo "  Depends: $depends"
grep -q 'libheif1 (>= ' <<<"$depends"
grep -q 'libjxl0.7 (>= ' <<<"$depends"
# The PNG writer's compressor is linked, so dpkg-shlibdeps names it.
grep -q 'libdeflate0' <<<"$depends"

step "lintian"
# --fail-on warning: a warning passes only with an override in packaging/debian/*.lintian-overrides
# whose comment says why. (--show-overrides would list those, but makes lintian exit 2 even so.)
lintian --fail-on error,warning --display-level '>=warning' "${debs[@]}"

step "install with apt"
remove_packages
apt-get install -y --no-install-recommends "${debs[@]/#/./}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }

step "every package states the MIT licence of LICENSE"
for package in libvelmora1 libvelmora-dev velmora; do
    grep -qx 'License: MIT' "/usr/share/doc/$package/copyright"
done
# The licence text in the copyright file is LICENSE's, line for line ("." stands for a blank line).
diff <(sed -n '/^Permission is hereby granted/,$p' LICENSE | sed 's/^$/./') \
    <(sed -n '/^ Permission is hereby granted/,$p' /usr/share/doc/libvelmora1/copyright | sed 's/^ //')

step "the installed velmora-convert converts a JPEG, a HEIC and a JPEG XL"
/usr/bin/velmora-convert scripts/sample/velmora-sample.jpg --to png -q -o "$work/sample.png"
pngcheck -q "$work/sample.png"
# libheif is opened by the first HEIF picture: the installed dependency must be found by its soname.
heif-enc -q 60 -o "$work/sample.heic" scripts/sample/velmora-sample.jpg >/dev/null
/usr/bin/velmora-convert "$work/sample.heic" --to png -q -o "$work/sample-heic.png"
pngcheck -q "$work/sample-heic.png"
# libjxl likewise, writing and reading.
/usr/bin/velmora-convert scripts/sample/velmora-sample.jpg --to jxl -q -o "$work/sample.jxl"
/usr/bin/velmora-convert "$work/sample.jxl" --to png -q -o "$work/sample-jxl.png"
pngcheck -q "$work/sample-jxl.png"

step "C and C++ programs build against the installed library through pkg-config"
mkdir -p "$work/use"
cat >"$work/use/use.c" <<'EOF'
#include <stdio.h>
#include <velmora/velmora.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ArgumentCell cells[2] = {VelmoraTextCell(argv[1]), VelmoraTextCell(argv[2])};
    int result = 0;
    ConvertToBmp(&result, 2, cells);
    printf("C: ConvertToBmp gave %d\n", result);
    return result == VELMORA_OK ? 0 : 1;
}
EOF
cat >"$work/use/use.cpp" <<'EOF'
#include <velmora/velmora.h>

#include <array>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::array<ArgumentCell, 3> cells = {VelmoraTextCell(argv[1]), VelmoraTextCell(argv[2]),
                                               VelmoraIntegerCell(24)};
    int result = 0;
    ConvertToPng(&result, static_cast<int>(cells.size()), cells.data());
    std::cout << "C++: ConvertToPng gave " << result << '\n';
    return result == VELMORA_OK ? 0 : 1;
}
EOF
cat >"$work/use/use-convert.c" <<'EOF'
#include <stdio.h>
#include <velmora/velmora_convert.h>

/* SOURCE TARGET [FORMAT]: prints the status and the reason; exits 0 only on success. */
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    VelmoraConvertOptions options;
    VelmoraConvertOptionsDefaults(&options);
    options.quality = 90;
    VelmoraConvertReport* report = NULL;
    const VelmoraStatus status =
        VelmoraConvertFile(argv[1], argv[2], argc > 3 ? argv[3] : NULL, &options, &report);
    printf("C: VelmoraConvertFile gave %d (%s) %s\n", (int)status, VelmoraStatusText(status),
           VelmoraReportReason(report));
    VelmoraReportFree(report);
    return status == VELMORA_STATUS_OK ? 0 : 1;
}
EOF
# shellcheck disable=SC2046 # pkg-config's output is meant to be split into words
cc -std=c11 -Wall -Werror -o "$work/use/use-c" "$work/use/use.c" $(pkg-config --cflags --libs velmora)
# shellcheck disable=SC2046
cc -std=c11 -Wall -Werror -o "$work/use/use-convert" "$work/use/use-convert.c" $(pkg-config --cflags --libs velmora)
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Werror -o "$work/use/use-cxx" "$work/use/use.cpp" $(pkg-config --cflags --libs velmora)
"$work/use/use-c" scripts/sample/velmora-sample.jpg "$work/c.bmp"
"$work/use/use-cxx" scripts/sample/velmora-sample.jpg "$work/cxx.png"
"$work/use/use-convert" scripts/sample/velmora-sample.jpg "$work/convert.jpg"
"$work/use/use-convert" scripts/sample/velmora-sample.jpg "$work/convert.picture" tiff
# A cut picture fails with the reader's reason, and no target.
head -c 2000 scripts/sample/velmora-sample.jpg >"$work/cut.jpg"
if "$work/use/use-convert" "$work/cut.jpg" "$work/cut.png" >"$work/cut.log" ||
    ! grep -q 'JPEG' "$work/cut.log" || [[ -e "$work/cut.png" ]]; then
    echo "package-check: a cut JPEG did not fail with its reason: $(cat "$work/cut.log")" >&2
    exit 1
fi

step "the same programs through find_package(Velmora)"
cat >"$work/use/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(use_velmora C CXX)
find_package(Velmora 1 REQUIRED)
add_executable(use-c use.c)
target_link_libraries(use-c PRIVATE Velmora::velmora)
add_executable(use-cxx use.cpp)
target_link_libraries(use-cxx PRIVATE Velmora::velmora)
add_executable(use-convert use-convert.c)
target_link_libraries(use-convert PRIVATE Velmora::velmora)
EOF
cmake -S "$work/use" -B "$work/use/build" -G Ninja >/dev/null
cmake --build "$work/use/build" >/dev/null
"$work/use/build/use-c" scripts/sample/velmora-sample.jpg "$work/cmake-c.bmp"
"$work/use/build/use-cxx" scripts/sample/velmora-sample.jpg "$work/cmake-cxx.png"
"$work/use/build/use-convert" scripts/sample/velmora-sample.jpg "$work/cmake-convert.jpg"
cmp "$work/c.bmp" "$work/cmake-c.bmp"
cmp "$work/convert.jpg" "$work/cmake-convert.jpg"

step "desktop entry and manual pages"
desktop-file-validate /usr/share/applications/velmora.desktop
for page in velmora-convert velmora-window; do
    # man -l renders the installed page; groff's warnings (bad macros, lines it cannot set) fail it.
    warnings="$(MANWIDTH=80 man --warnings -l "/usr/share/man/man1/$page.1.gz" 2>&1 >"$work/$page.txt")"
    if [[ -n "$warnings" || ! -s "$work/$page.txt" ]]; then
        echo "package-check: man -l $page: ${warnings:-no output}" >&2
        exit 1
    fi
done

step "remove the packages"
remove_packages
if dpkg -s "${packages[@]}" >/dev/null 2>&1; then
    echo "package-check: packages still installed" >&2
    exit 1
fi
step "all checks passed"
