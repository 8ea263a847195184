# Holds the libraries to their direction, base < term < os < core < window:
# a probe that includes a header of a library above its own must not compile
# with that library's include directories, while one that includes its own
# headers and those below does. Also no file under src/ reaches past its
# include directories with a folder in the name ("os/x.h", "../x.h").
# Run by the include_direction test (CMakeLists.txt):
#   cmake -DCXX=compiler -DSTD=-std=c++20 -DWORK=dir -DSOURCE_DIR=dir -DBINARY_DIR=dir
#         -DIMPLICIT=dirs -DBASE=dirs -DTERM=dirs -DOS=dirs -DCORE=dirs -DWINDOW=dirs -P include-direction.cmake
# Each library's dirs are its INCLUDE_DIRECTORIES joined with "|"; IMPLICIT
# the compiler's own.
cmake_minimum_required(VERSION 3.25)

set(failures 0)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Compiles the probe name (its lines in text) with the include directories of
# lib; want is "compiles" or the header whose absence must stop it.
function(probe lib name want text)
  string(REPLACE "|" ";" dirs "${${lib}}")
  set(flags)
  string(REPLACE "|" ";" implicit "${IMPLICIT}")
  foreach(d ${dirs})
    # Our own folders as the build gives them; the packages' as system ones,
    # but for those the compiler searches anyway.
    if(d IN_LIST implicit)
      continue()
    elseif(d MATCHES "^(${SOURCE_DIR}|${BINARY_DIR})(/|$)")
      list(APPEND flags "-I${d}")
    else()
      list(APPEND flags -isystem "${d}")
    endif()
  endforeach()
  set(src "${WORK}/${name}.cpp")
  string(REPLACE ";" "\n" text "${text}")
  file(WRITE "${src}" "// A probe of the include_direction test.\n${text}\n")
  execute_process(COMMAND ${CXX} ${STD} -fsyntax-only ${flags} "${src}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(want STREQUAL "compiles")
    if(rc EQUAL 0)
      message(STATUS "ok   ${name}: ${lib} compiles it")
      return()
    endif()
    message(STATUS "FAIL ${name}: ${lib} should compile it:\n${out}")
  else()
    string(REPLACE "." "\\." pattern "${want}")
    if(NOT rc EQUAL 0 AND out MATCHES "${pattern}'?:? (No such file|file not found)")
      message(STATUS "ok   ${name}: ${lib} does not see ${want}")
      return()
    endif()
    message(STATUS "FAIL ${name}: ${lib} should not see ${want} (exit ${rc}):\n${out}")
  endif()
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

probe(BASE base_own compiles "#include \"error.h\";#include \"text.h\"")
probe(BASE base_up_term "term/pty.h" "#include \"term/pty.h\"")
probe(TERM term_own compiles "#include \"error.h\";#include \"term/hidden.h\";#include \"term/pty.h\"")
probe(TERM term_up_os "tree_look.h" "#include \"tree_look.h\"")
probe(OS os_own compiles
  "#include \"paths.h\";#include \"shell.h\";#include \"term/hidden.h\";#include \"text.h\";#include \"tree_look.h\"")
probe(OS os_up_core "state.h" "#include \"state.h\"")
probe(OS os_up_app "app.h" "#include \"app.h\"")
probe(CORE core_own compiles "#include \"canvas.h\";#include \"paths.h\";#include \"state.h\";#include \"term/pty.h\"")
probe(CORE core_up_window "window_sdl.h" "#include \"window_sdl.h\"")
probe(CORE core_up_canvas "canvas_cairo.h" "#include \"canvas_cairo.h\"")
probe(WINDOW window_own compiles "#include \"canvas_cairo.h\";#include \"offscreen.h\";#include \"window_sdl.h\"")

# A folder in an include's name would walk around the directories above.
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
foreach(f ${sources})
  file(STRINGS "${f}" bad REGEX "^#include \"(\\.\\./|(base|os|window|platform)/)")
  if(bad)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
    message(STATUS "FAIL ${rel}: ${bad}: include headers by their bare name (\"term/x.h\" for the console runner)")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "include_direction: ${failures} check(s) failed")
endif()
