# Fails when a file under src/ includes a header of a higher layer. The layers, lowest first:
# util, platform, config, net, core, display, ui. The core (and all below it) includes no
# window: display shows what the core holds, ui puts the windows together.
# Run as: cmake -DSRC=<path to src> -P check_layers.cmake
set(rank_util 0)
set(rank_platform 1)
set(rank_config 2)
set(rank_net 3)
set(rank_core 4)
set(rank_display 5)
set(rank_ui 6)

file(GLOB_RECURSE files "${SRC}/*.h" "${SRC}/*.cpp")
set(bad "")
foreach(file ${files})
  file(RELATIVE_PATH rel "${SRC}" "${file}")
  string(REGEX MATCH "^[a-z]+/" own "${rel}")
  if(NOT own)
    continue() # main.cpp stands above every layer
  endif()
  string(REPLACE "/" "" own "${own}")
  if(NOT DEFINED rank_${own})
    list(APPEND bad "${rel}: folder ${own} is in no layer")
    continue()
  endif()
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*$" "\\1" other "${line}")
    if(NOT DEFINED rank_${other} OR other STREQUAL own)
      continue()
    endif()
    if(rank_${other} GREATER_EQUAL rank_${own})
      string(STRIP "${line}" shown)
      list(APPEND bad "${rel}: ${shown} (${other} is not below ${own})")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "Includes that run against the layers (util, platform, config, net, core, display, ui; "
    "each may include only those before it):\n${text}")
endif()
message(STATUS "Every include runs downward.")
