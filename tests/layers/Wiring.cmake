# cmake -DCASE=<case> -DFIXTURE=<dir> -DWORK=<dir> -DKOCMP_CMAKE=<file> -DCXX=<compiler> -P Wiring.cmake
cmake_policy(VERSION 3.25)
# Builds the fixture with a.cpp including b's header in the form CASE names:
#   quoted, relative, angle   a does not depend on b: the build must fail on b/b.h
#   incremental               a first builds without the include, then gains the
#                             relative one: the rebuild must fail
#   wired                     a depends on b: the quoted include builds
#   circle                    a names b before b exists: the configure must fail
set(include_quoted "#include \"b/b.h\"")
set(include_relative "#include \"../b/b.h\"")
set(include_angle "#include <b/b.h>")
set(include_wired "${include_quoted}")
set(include_circle "${include_quoted}")
set(body "int A() { return B(); }\n")

file(REMOVE_RECURSE ${WORK})
file(COPY ${FIXTURE}/ DESTINATION ${WORK}/src)
set(deps_b OFF)
set(is_circle OFF)
if(CASE STREQUAL "wired")
  set(deps_b ON)
elseif(CASE STREQUAL "circle")
  set(deps_b ON)
  set(is_circle ON)
endif()
if(CASE STREQUAL "incremental")
  file(WRITE ${WORK}/src/src/a/a.cpp "int A() { return 0; }\n")
else()
  file(WRITE ${WORK}/src/src/a/a.cpp "${include_${CASE}}\n${body}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/src -B ${WORK}/build -DKOCMP_CMAKE=${KOCMP_CMAKE}
                        -DCMAKE_CXX_COMPILER=${CXX} -DDEPS_B=${deps_b} -DCIRCLE=${is_circle}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(CASE STREQUAL "circle")
  if(rc EQUAL 0 OR NOT out MATCHES "never[ \n]+in[ \n]+a[ \n]+circle")
    message(FATAL_ERROR "the circle was configured:\n${out}")
  endif()
  message(STATUS "circle refused")
  return()
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the fixture did not configure:\n${out}")
endif()

function(build result output)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "incremental")
  build(rc out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the first build failed:\n${out}")
  endif()
  file(WRITE ${WORK}/src/src/a/a.cpp "${include_relative}\n${body}")
endif()
build(rc out)
if(CASE STREQUAL "wired")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "a depends on b, yet its include of b/b.h failed:\n${out}")
  endif()
  message(STATUS "wired include built")
elseif(rc EQUAL 0)
  message(FATAL_ERROR "a does not depend on b, yet its ${CASE} include of b/b.h built:\n${out}")
elseif(NOT out MATCHES "b/b\\.h: No such file")
  message(FATAL_ERROR "the build failed for another reason than the missing b/b.h:\n${out}")
else()
  message(STATUS "${CASE} include refused")
endif()
