# Fails when the core brings Qt's Gui, Widgets or DBus library into a program.
# Run as: cmake -DLINKS=<file> -DPROGRAMS=<a|b|...> -DREFERENCE=<program> -P check_links.cmake
#   LINKS      what kelvo_core links, its link interface followed (written at configure time)
#   PROGRAMS   programs built on the core alone: ldd must show none of those libraries
#   REFERENCE  a program with windows: ldd must show them, or the check would be blind
set(gui_library "libQt6(Gui|Widgets|DBus|OpenGL|OpenGLWidgets|XcbQpa|WaylandClient)[.]so")
set(gui_target "Qt6?::(Gui|Widgets|DBus|OpenGL|OpenGLWidgets)([^A-Za-z]|$)")
set(bad "")

file(STRINGS "${LINKS}" links)
if(NOT links)
  list(APPEND bad "${LINKS}: empty; the link interface of kelvo_core was not written")
endif()
foreach(link ${links})
  if(link MATCHES "${gui_target}" OR link MATCHES "${gui_library}")
    list(APPEND bad "kelvo_core links ${link}")
  endif()
endforeach()

# The shared libraries a program loads, its own and theirs; fails the check when ldd cannot tell.
function(loaded_libraries program out)
  execute_process(COMMAND ldd "${program}" RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT text MATCHES "libQt6Core[.]so")
    message(FATAL_ERROR "ldd ${program} failed (${rc}) or shows no Qt Core:\n${text}${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program ${programs})
  loaded_libraries("${program}" text)
  string(REGEX MATCHALL "${gui_library}[^ \t\n]*" found "${text}")
  if(found)
    list(REMOVE_DUPLICATES found)
    list(JOIN found ", " found)
    get_filename_component(name "${program}" NAME)
    list(APPEND bad "${name} loads ${found}")
  endif()
endforeach()

loaded_libraries("${REFERENCE}" text)
if(NOT text MATCHES "libQt6Widgets[.]so" OR NOT text MATCHES "libQt6Gui[.]so")
  list(APPEND bad "${REFERENCE} loads no Qt Gui or Widgets: ldd does not show what this check looks for")
endif()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "The core must link Qt Core, OpenSSL and threads only:\n${text}")
endif()
message(STATUS "The core links no Qt Gui, Widgets or DBus.")
