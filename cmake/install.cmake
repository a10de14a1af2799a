# Install rules: the three libraries, the public headers, a CMake package
# (find_package(kocmp) gives kocmp::kocmp, which brings kocmp::vel and
# kocmp::pylon) and a pkg-config file. Both package files are relocatable.
include(CMakePackageConfigHelpers)

set(KOCMP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kocmp)

# Installed libraries find one another beside themselves.
set_target_properties(kocmp vel pylon PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kocmp vel pylon EXPORT kocmpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kocmp.h ${PROJECT_SOURCE_DIR}/include/vel.h
              ${PROJECT_SOURCE_DIR}/include/pylon.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kocmpTargets NAMESPACE kocmp:: DESTINATION ${KOCMP_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kocmpConfig.cmake.in
  ${CMAKE_BINARY_DIR}/kocmpConfig.cmake INSTALL_DESTINATION ${KOCMP_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kocmpConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kocmpConfig.cmake ${CMAKE_BINARY_DIR}/kocmpConfigVersion.cmake
        DESTINATION ${KOCMP_CMAKE_DIR})

# ${pcfiledir} keeps the pkg-config file valid wherever the tree is installed.
file(RELATIVE_PATH KOCMP_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" KOCMP_PC_TO_PREFIX "${KOCMP_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kocmp.pc.in ${CMAKE_BINARY_DIR}/kocmp.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kocmp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
