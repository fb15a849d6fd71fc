# Where `cmake --install` puts things, set before any folder adds install rules.
#
# Everything goes below the install prefix through GNUInstallDirs. On Debian and its derivatives the
# library goes to the multiarch folder (lib/x86_64-linux-gnu) whatever the prefix, as Debian's own
# packages do; GNUInstallDirs alone would pick it only when the prefix is /usr at configure time,
# so a package made from a /usr/local build would put it in /usr/lib.
if(CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
    set(multiarchLibdir "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
    if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
        set(CMAKE_INSTALL_LIBDIR "${multiarchLibdir}" CACHE PATH "Object code libraries (${multiarchLibdir})")
    elseif(NOT DEFINED CACHE{VELMORA_MULTIARCH_LIBDIR} AND CMAKE_INSTALL_LIBDIR STREQUAL "lib")
        # A build folder configured before this file existed holds GNUInstallDirs' "lib"; a value
        # chosen by hand later is left alone.
        set_property(CACHE CMAKE_INSTALL_LIBDIR PROPERTY VALUE "${multiarchLibdir}")
    endif()
    set(VELMORA_MULTIARCH_LIBDIR ON CACHE INTERNAL "CMAKE_INSTALL_LIBDIR was given its Debian default")
endif()
include(GNUInstallDirs)

# An install rule that names no component belongs to the programs' package; the library and the
# development files name theirs (see Packaging.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME velmora)
