# What each shared library exports, and how the libraries reach one another.
#
# A list file (one name a line, '#' comments) names a library's exports. The
# link gives every listed name the library's version node and hides all else,
# and binds the library's own calls to its own functions (-Bsymbolic-functions).
#
# A program may define a function of the same name as a host export
# (LogMessage, Trace, FOpenFile ...), and the dynamic linker would then bind the
# libraries' calls to it, versioned or not. So each host export X is exported a
# second time under a reserved name (_Vel_X, _Pylon_X: a leading underscore and
# a capital are the implementation's, never a program's), and the code of the
# libraries above it calls the reserved names: an entry header, forced into
# their sources, renames the declarations of vel.h and pylon.h at link level.
# Callers outside keep the plain names.

# The names of a list file, in its order.
function(host_read_exports file out)
  file(STRINGS ${file} lines)
  set(names "")
  foreach(line ${lines})
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND names ${line})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# host_link_exports(TARGET NODE KOCMP_1.0 LIST file [PREFIX _Vel_])
# Version script (and, with PREFIX, the reserved names) for a shared library.
function(host_link_exports target)
  cmake_parse_arguments(A "" "NODE;LIST;PREFIX" "" ${ARGN})
  host_read_exports(${A_LIST} names)
  set(dir ${CMAKE_BINARY_DIR}/exports)
  set(globals "")
  set(aliases "")
  foreach(n ${names})
    string(APPEND globals "    ${n};\n")
    if(A_PREFIX)
      string(APPEND globals "    ${A_PREFIX}${n};\n")
      string(APPEND aliases "${A_PREFIX}${n} = ${n};\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${dir}/${target}.map CONTENT "${A_NODE} {\n  global:\n${globals}  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${dir}/${target}.map -Wl,-Bsymbolic-functions)
  set(depends ${dir}/${target}.map)
  if(A_PREFIX)
    # An implicit linker script: the reserved names are the same addresses.
    file(GENERATE OUTPUT ${dir}/${target}-entries.ld CONTENT "${aliases}")
    target_link_options(${target} PRIVATE ${dir}/${target}-entries.ld)
    list(APPEND depends ${dir}/${target}-entries.ld)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${depends})
endfunction()

# host_entry_header(OUT var PREFIX _Vel_ LIST file): a header that, forced into
# a source ahead of everything, makes its calls of the listed names reach the
# reserved names.
function(host_entry_header)
  cmake_parse_arguments(A "" "OUT;PREFIX;LIST" "" ${ARGN})
  host_read_exports(${A_LIST} names)
  get_filename_component(base ${A_LIST} NAME_WE)
  set(file ${CMAKE_BINARY_DIR}/exports/${base}-entries.h)
  set(text "/* Generated from ${A_LIST}: calls reach the reserved entry points. */\n")
  foreach(n ${names})
    string(APPEND text "#pragma redefine_extname ${n} ${A_PREFIX}${n}\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
  set(${A_OUT} ${file} PARENT_SCOPE)
endfunction()

set(HOST_VEL_PREFIX _Vel_)
set(HOST_PYLON_PREFIX _Pylon_)
host_entry_header(OUT HOST_VEL_ENTRIES PREFIX ${HOST_VEL_PREFIX} LIST ${PROJECT_SOURCE_DIR}/host/vel/vel.exports)
host_entry_header(OUT HOST_PYLON_ENTRIES PREFIX ${HOST_PYLON_PREFIX} LIST ${PROJECT_SOURCE_DIR}/host/pylon/pylon.exports)

# host_use_entries(PRIVATE|PUBLIC TARGETS t... [VEL] [PYLON]): the targets'
# sources (with PUBLIC, also those of what links them, as the white-box tests
# link the subsystems) call the reserved names of the host libraries given.
function(host_use_entries scope)
  cmake_parse_arguments(A "VEL;PYLON" "" "TARGETS" ${ARGN})
  foreach(t ${A_TARGETS})
    if(A_VEL)
      target_compile_options(${t} ${scope} "SHELL:-include ${HOST_VEL_ENTRIES}")
    endif()
    if(A_PYLON)
      target_compile_options(${t} ${scope} "SHELL:-include ${HOST_PYLON_ENTRIES}")
    endif()
  endforeach()
endfunction()
