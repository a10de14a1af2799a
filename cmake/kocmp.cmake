# kocmp_subsystem(NAME SOURCES file.cpp... [DEPS name...])
# Builds the listed sources of the current folder into the static library
# kocmp_<NAME>. The subsystems form a ladder: each may depend only on subsystems
# defined before it, so a cycle cannot be written.
#
# The compiler keeps to the ladder. Each subsystem gets an include root of its
# own, <build>/layers/<NAME>/, with a folder for itself and for each subsystem
# it depends on, directly or not, holding links to that folder's files (links
# to files, not to the folder: "../x" from a linked folder would climb the real
# tree). Its sources are compiled through the root, and src/ is not on its
# include path, so "sub/X.h", <sub/X.h> and "../sub/X.h" all resolve inside the
# root only: an include of a subsystem it does not depend on is a missing file,
# in a first build and an incremental one alike. A file added to a folder
# re-runs the configure (CONFIGURE_DEPENDS), which links it.
set(KOCMP_SUBSYSTEMS "" CACHE INTERNAL "")
function(kocmp_subsystem name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "kocmp_subsystem(${name}): no SOURCES listed")
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(NOT folder STREQUAL name)
    message(FATAL_ERROR "kocmp_subsystem(${name}) is in folder ${folder}: a subsystem is the folder of its name")
  endif()
  set(closure "")
  foreach(d ${A_DEPS})
    if(NOT TARGET kocmp_${d})
      message(FATAL_ERROR "kocmp_subsystem(${name}) depends on ${d}, which is not defined before it: "
                          "subsystems depend only on those below them, never in a circle")
    endif()
    get_property(dclosure GLOBAL PROPERTY KOCMP_CLOSURE_${d})
    list(APPEND closure ${d} ${dclosure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY KOCMP_CLOSURE_${name} "${closure}")
  set_property(GLOBAL PROPERTY KOCMP_DIR_${name} "${CMAKE_CURRENT_SOURCE_DIR}")

  # The root is made again on every configure, so a dependency dropped from
  # DEPS drops its files too. It holds links and folders only.
  set(root ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${root})
  foreach(s ${name} ${closure})
    get_property(dir GLOBAL PROPERTY KOCMP_DIR_${s})
    file(GLOB files CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.inc ${dir}/*.cpp)
    file(MAKE_DIRECTORY ${root}/${s})
    foreach(f ${files})
      get_filename_component(fname ${f} NAME)
      file(CREATE_LINK ${f} ${root}/${s}/${fname} SYMBOLIC)
    endforeach()
  endforeach()

  set(srcs "")
  foreach(f ${A_SOURCES})
    list(APPEND srcs ${root}/${name}/${f})
  endforeach()
  add_library(kocmp_${name} STATIC ${srcs})
  target_include_directories(kocmp_${name} PRIVATE ${PROJECT_SOURCE_DIR}/include ${root})
  target_link_libraries(kocmp_${name} PUBLIC vel pylon Threads::Threads)
  foreach(d ${A_DEPS})
    target_link_libraries(kocmp_${name} PUBLIC kocmp_${d})
  endforeach()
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
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900 LABELS ${dirname} ${KOCMP_TEST_PROPERTIES})
  endforeach()
endfunction()

# Every subsystem library, for tests that reach across subsystems.
set(KOCMP_ALL_LIBS kocmp_frame kocmp_cel kocmp_draw kocmp_codec kocmp_lru kocmp_cache kocmp_palette kocmp_tiles)
