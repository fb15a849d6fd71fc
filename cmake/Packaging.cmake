# What `cmake --install` puts in place, and the three Debian packages CPack makes of it:
#   libvelmora1     the shared library (component libvelmora1)
#   libvelmora-dev  header, .so link, pkg-config and CMake package files (component libvelmora-dev)
#   velmora         both programs, desktop entry, icon, manual pages, and whatever else the front
#                   ends install (component velmora, also the default component: InstallDirs.cmake)
# Every path is below the install prefix, so `cmake --install build --prefix /tmp/x` writes
# nothing outside /tmp/x. `cpack --config build/CPackConfig.cmake` makes the .deb files.
include(CMakePackageConfigHelpers)

set(packagingSource ${PROJECT_SOURCE_DIR}/packaging)
set(packagingBinary ${PROJECT_BINARY_DIR}/packaging)
set(VELMORA_DOC_FILES ${packagingSource}/debian/copyright ${packagingBinary}/changelog.Debian.gz)
set(VELMORA_MANUAL_PAGES velmora-convert.1 velmora-window.1)

# Debian wants the changelog and the manual pages compressed at the highest level, without a
# timestamp (gzip -9n), so the packages come out the same from build to build.
set(VELMORA_COMPRESSED_FILES ${packagingBinary}/changelog.Debian.gz)
add_custom_command(OUTPUT ${packagingBinary}/changelog.Debian.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${packagingBinary}
    COMMAND gzip -9n -c ${packagingSource}/debian/changelog > ${packagingBinary}/changelog.Debian.gz
    DEPENDS ${packagingSource}/debian/changelog VERBATIM)
foreach(page IN LISTS VELMORA_MANUAL_PAGES)
    add_custom_command(OUTPUT ${packagingBinary}/${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packagingBinary}
        COMMAND gzip -9n -c ${packagingSource}/man/${page} > ${packagingBinary}/${page}.gz
        DEPENDS ${packagingSource}/man/${page} VERBATIM)
    list(APPEND VELMORA_COMPRESSED_FILES ${packagingBinary}/${page}.gz)
endforeach()
add_custom_target(velmora-package-files ALL DEPENDS ${VELMORA_COMPRESSED_FILES})

# Each package carries its own copyright, changelog and lintian overrides.
function(velmora_package_docs package)
    install(FILES ${VELMORA_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
        COMPONENT ${package})
    if(EXISTS ${packagingSource}/debian/${package}.lintian-overrides)
        install(FILES ${packagingSource}/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
            COMPONENT ${package})
    endif()
endfunction()

# ---- libvelmora1 and libvelmora-dev ---------------------------------------------------------------
install(TARGETS velmora EXPORT VelmoraTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libvelmora1 NAMELINK_COMPONENT libvelmora-dev)
velmora_package_docs(libvelmora1)

install(FILES include/velmora/velmora.h include/velmora/velmora_convert.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora COMPONENT libvelmora-dev)
install(EXPORT VelmoraTargets NAMESPACE Velmora:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora
    COMPONENT libvelmora-dev)
configure_package_config_file(packaging/VelmoraConfig.cmake.in ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VelmoraConfig.cmake ${PROJECT_BINARY_DIR}/VelmoraConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Velmora COMPONENT libvelmora-dev)
# velmora.pc is written when installing, from the prefix of that install (`--prefix`, or /usr when
# CPack installs), not the one configured: an install elsewhere still gets a file that points at it.
install(CODE "
    set(VELMORA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${packagingSource}/velmora.pc.in\" \"${packagingBinary}/velmora.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
        FILES \"${packagingBinary}/velmora.pc\")
" COMPONENT libvelmora-dev)
velmora_package_docs(libvelmora-dev)

# ---- velmora ----------------------------------------------------------------------------------------
install(TARGETS velmora-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velmora)
install(FILES ${packagingBinary}/velmora-convert.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT velmora)
if(TARGET velmora-window)
    install(TARGETS velmora-window RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT velmora)
    install(FILES ${packagingBinary}/velmora-window.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT velmora)
    install(FILES packaging/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT velmora)
    install(FILES packaging/velmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT velmora)
    # No fontconfig alias for the caption font's Windows name: the window maps that name to the
    # installed Kai itself (QFont::insertSubstitution), and draws the same pixels with or without one.
endif()
velmora_package_docs(velmora)

# ---- the Debian packages ----------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "Velmora developers <dev@velmora.invalid>")
# The Debian packages state the licence in their copyright file (packaging/debian/copyright);
# generators with a licence page of their own show this one.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libvelmora1 libvelmora-dev velmora)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Upstream version 1.2.0, first Debian revision of it (hence changelog.Debian.gz).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# Programs and library ship stripped, with no -dbgsym package: CPack 3.25 can split the symbols
# into .ddeb files (CPACK_DEBIAN_DEBUGINFO_PACKAGE), but their md5sums list build-folder paths and
# they carry no copyright or changelog, so dpkg --verify and lintian reject them.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_LIBVELMORA1_PACKAGE_NAME libvelmora1)
set(CPACK_DEBIAN_LIBVELMORA1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBVELMORA1_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig runs from dpkg's trigger, as Debian asks of every package with a public library.
configure_file(packaging/debian/libvelmora1.triggers ${packagingBinary}/libvelmora1/triggers COPYONLY)
set(CPACK_DEBIAN_LIBVELMORA1_PACKAGE_CONTROL_EXTRA ${packagingBinary}/libvelmora1/triggers)
set(CPACK_DEBIAN_LIBVELMORA1_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# libheif and libjxl are opened at run time by their sonames, not linked, so dpkg-shlibdeps cannot
# see them; libheif's version is the one its symbols file gives the newest function the HEIF reader
# looks up (heif_get_decoder_descriptors), libjxl's soname names its version. The programs reach
# them through their dependency on this package. The linked libraries (libdeflate0 for the PNG
# writer among them) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_LIBVELMORA1_PACKAGE_DEPENDS "libheif1 (>= 1.15.1), libjxl0.7 (>= 0.7.0)")

set(CPACK_DEBIAN_LIBVELMORA-DEV_PACKAGE_NAME libvelmora-dev)
set(CPACK_DEBIAN_LIBVELMORA-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBVELMORA-DEV_PACKAGE_MULTIARCH same)

set(CPACK_DEBIAN_VELMORA_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_VELMORA_PACKAGE_SECTION graphics)
# The window needs a Qt platform plugin, the Kai font for its Chinese texts, and Qt's image plugins
# for the previews of TIFF pictures.
set(CPACK_DEBIAN_VELMORA_PACKAGE_DEPENDS "fonts-arphic-ukai, qt6-qpa-plugins, qt6-image-formats-plugins")

include(CPack)

# Debian's descriptions: a synopsis line, then lines under 80 columns.
cpack_add_component(libvelmora1 DISPLAY_NAME "Velmora library"
    DESCRIPTION "picture converter library to JPG, BMP, TIF and PNG
Velmora converts one picture at a time (JPEG, BMP, TIFF, PNG, PCX, PhotoCD
pack, GIF, WebP, HEIC and AVIF) into JPG, BMP, TIF or PNG through four C
commands with small integer result codes, and also into WebP or JPEG XL
through one C call that reports why a conversion failed. A failed conversion
leaves the target exactly as it was and no temporary file behind.

This package contains the shared library.")
cpack_add_component(libvelmora-dev DISPLAY_NAME "Velmora development files" DEPENDS libvelmora1
    DESCRIPTION "picture converter library to JPG, BMP, TIF and PNG - development files
Velmora converts one picture at a time (JPEG, BMP, TIFF, PNG, PCX, PhotoCD
pack, GIF, WebP, HEIC and AVIF) into JPG, BMP, TIF or PNG through four C
commands with small integer result codes, and also into WebP or JPEG XL
through one C call that reports why a conversion failed.

This package contains the C headers, the pkg-config file (velmora) and the
CMake package (find_package(Velmora), target Velmora::velmora) for building
programs with the library.")
cpack_add_component(velmora DISPLAY_NAME "Velmora window and command line" DEPENDS libvelmora1
    DESCRIPTION "picture converter to JPG, BMP, TIF and PNG - window and command line
Velmora converts one picture at a time (JPEG, BMP, TIFF, PNG, PCX, PhotoCD
pack, GIF, WebP, HEIC and AVIF) into JPG, BMP, TIF, PNG, WebP or JPEG XL. A
failed conversion leaves the target exactly as it was.

This package contains the converter window (velmora-window, with Chinese
texts) and the command-line converter velmora-convert, which converts many
files at once.")
