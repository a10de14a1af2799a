# kocmp_subsystem(NAME [DEPS lib...])
# Builds src/<NAME>/*.cpp into the static library kocmp_<NAME>. The libraries of
# the subsystems may depend on one another in a circle; the linker is given each
# as often as needed.
set(KOCMP_SUBSYSTEMS "" CACHE INTERNAL "")
function(kocmp_subsystem name)
  cmake_parse_arguments(A "LISTED" "" "DEPS;SOURCES" ${ARGN})
  set(srcs "")
  if(A_LISTED)
    foreach(f ${A_SOURCES})
      if(EXISTS ${f})
        list(APPEND srcs ${f})
      endif()
    endforeach()
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(kocmp_${name} STATIC ${srcs})
  target_include_directories(kocmp_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kocmp_${name} PUBLIC vel pylon Threads::Threads)
  foreach(d ${A_DEPS})
    target_link_libraries(kocmp_${name} PUBLIC kocmp_${d})
  endforeach()
  set_property(TARGET kocmp_${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  set(KOCMP_SUBSYSTEMS ${KOCMP_SUBSYSTEMS} kocmp_${name} CACHE INTERNAL "")
endfunction()

# kocmp_test(DIRNAME LIBS lib...) builds each tests/<dir>/*.cpp into a GoogleTest
# binary of its own (test_<dir>_<file>), so that one file's build never holds
# up another's.
function(kocmp_test dirname)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(base ${src} NAME_WE)
    set(name test_${dirname}_${base})
    add_executable(${name} ${src})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src
                               ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900 LABELS ${dirname})
  endforeach()
endfunction()

# Every subsystem library, for tests that reach across subsystems.
set(KOCMP_ALL_LIBS kocmp_frame kocmp_cel kocmp_draw kocmp_codec kocmp_lru kocmp_cache kocmp_palette kocmp_tiles)
