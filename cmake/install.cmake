# Install rules: the three libraries, the public headers, a CMake package
# (find_package(kocmp) gives kocmp::kocmp, which brings kocmp::vel and
# kocmp::pylon; with KOCMP_STATIC also kocmp::kocmp_static, kocmp::vel_static
# and kocmp::pylon_static) and pkg-config files, the command-line tool with its
# manual page, the Python package (python/CMakeLists.txt); an uninstall target;
# and the Debian packages of `cpack -G DEB`. Both package files are relocatable.
#
# Components, which are also the Debian packages: libs (the shared libraries),
# dev (headers, link names, archives, package files, the example), tools (the
# tool and its page), python (not packaged as a .deb).
include(CMakePackageConfigHelpers)

set(KOCMP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kocmp)

# Installed libraries find one another beside themselves.
set_target_properties(kocmp vel pylon PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kocmp vel pylon EXPORT kocmpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libs
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(KOCMP_STATIC)
  install(TARGETS kocmp_static vel_static pylon_static EXPORT kocmpTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/kocmp.h ${PROJECT_SOURCE_DIR}/include/kocmp.hpp
              ${PROJECT_SOURCE_DIR}/include/vel.h ${PROJECT_SOURCE_DIR}/include/pylon.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT kocmpTargets NAMESPACE kocmp:: DESTINATION ${KOCMP_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kocmpConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kocmpConfig.cmake INSTALL_DESTINATION ${KOCMP_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kocmpConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kocmpConfig.cmake ${CMAKE_BINARY_DIR}/kocmpConfigVersion.cmake
        DESTINATION ${KOCMP_CMAKE_DIR} COMPONENT dev)

# ${pcfiledir} keeps the pkg-config files valid wherever the tree is installed.
# kocmp.pc links the shared libraries, and with --static adds what the
# archives need. A linker given -lkocmp takes libkocmp.so over libkocmp.a
# wherever both lie, and no flag of one .pc file can change that for the
# flags before it: so the archives have a file of their own, kocmp-static.pc,
# naming them by path (pkg-config --static --libs kocmp-static).
file(RELATIVE_PATH KOCMP_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KOCMP_PC_TO_PREFIX "${KOCMP_PC_TO_PREFIX}")
set(KOCMP_PC_PRIVATE "-lstdc++ -lm -pthread")
set(KOCMP_PC_LIBS "-L\${libdir} -lkocmp -lpylon -lvel")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kocmp.pc.in ${CMAKE_BINARY_DIR}/kocmp.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kocmp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
if(KOCMP_STATIC)
  set(KOCMP_PC_LIBS "\${libdir}/libkocmp.a \${libdir}/libpylon.a \${libdir}/libvel.a")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kocmp.pc.in ${CMAKE_BINARY_DIR}/kocmp-static.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/kocmp-static.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endif()

# The tool, finding the libraries from bin/, and its manual page, made from
# its help texts at build time.
if(TARGET kocmp_tool)
  file(RELATIVE_PATH kocmp_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(kocmp_tool PROPERTIES INSTALL_RPATH "$ORIGIN/${kocmp_bin_to_lib}")
  install(TARGETS kocmp_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  set(kocmp_man ${CMAKE_BINARY_DIR}/man/kocmp.1)
  add_custom_command(OUTPUT ${kocmp_man}
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:kocmp_tool> -DOUT=${kocmp_man} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS kocmp_tool ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Manual page of kocmp from its help texts")
  add_custom_target(kocmp_manpage ALL DEPENDS ${kocmp_man})
  install(FILES ${kocmp_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# cmake --build BUILD --target uninstall removes what the last install wrote
# (install_manifest.txt), then every folder that it leaves empty up to the
# prefix.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt -DPREFIX=${CMAKE_INSTALL_PREFIX}
          -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what was installed")

# cpack -G DEB: libkocmp1, libkocmp-dev and kocmp-tools.
set(CPACK_PACKAGE_NAME kocmp)
set(CPACK_PACKAGE_VENDOR "kocmp")
set(CPACK_PACKAGE_CONTACT "kocmp developers <kocmp@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "graphics asset library of a 2-D isometric game client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs dev tools Unspecified)
set(CPACK_COMPONENT_LIBS_GROUP libs)
set(CPACK_COMPONENT_DEV_GROUP dev)
set(CPACK_COMPONENT_UNSPECIFIED_GROUP dev)  # the game-loop example, beside the headers
set(CPACK_COMPONENT_TOOLS_GROUP tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libkocmp1)
set(CPACK_DEBIAN_LIBS_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12)")
set(CPACK_COMPONENT_LIBS_DESCRIPTION "kocmp graphics asset library: shared libraries\n"
    " libkocmp, libvel and libpylon: cel files, drawing, compressed sprites, the sprite cache, palettes and tiles.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkocmp-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkocmp1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "kocmp graphics asset library: development files\n"
    " Headers (kocmp.h, kocmp.hpp, vel.h, pylon.h), link names, static archives when built, the CMake package,\n"
    " pkg-config files and the game-loop example.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kocmp-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
    "libkocmp1 (= ${PROJECT_VERSION}), libc6 (>= 2.34), libstdc++6 (>= 12), libpng16-16, zlib1g, libsdl2-2.0-0, libgif7")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "kocmp graphics asset library: the command-line tool\n"
    " kocmp info, render, build, compress, decompress, tiles, palette, demo and view.")
include(CPack)
