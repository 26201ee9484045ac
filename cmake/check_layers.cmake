# Refuses an include that reaches a layer its folder does not link, and any include that climbs with
# "..". Every folder of the table, or just FILE as if it lay in FOLDER (the build's own probes):
#   cmake -DTABLE=layer_table.cmake -DSOURCE_ROOT=<clone> [-DFOLDER=src/net -DFILE=probe.cpp] -P check_layers.cmake
cmake_minimum_required(VERSION 3.18)
include(${TABLE})

set(faults)
function(check_file folder path)
  set(allowed "${VORLAN_MAY_INCLUDE_${folder}}")
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    if(header MATCHES "(^|/)\\.\\.(/|$)")
      list(APPEND faults "${path}: includes \"${header}\": includes name a path from src/, never with ..")
    elseif(header MATCHES "^([^/]+)/" AND CMAKE_MATCH_1 IN_LIST VORLAN_LAYERS
           AND NOT CMAKE_MATCH_1 IN_LIST allowed)
      string(REPLACE ";" ", " allowed_text "${allowed}")
      list(APPEND faults "${path}: includes \"${header}\": ${folder} links only ${allowed_text}")
    endif()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

if(DEFINED FILE)
  check_file(${FOLDER} ${FILE})
else()
  foreach(folder IN LISTS VORLAN_CHECKED_FOLDERS)
    file(GLOB paths ${SOURCE_ROOT}/${folder}/*.cpp ${SOURCE_ROOT}/${folder}/*.h)
    foreach(path IN LISTS paths)
      check_file(${folder} ${path})
    endforeach()
  endforeach()
endif()

if(faults)
  string(REPLACE ";" "\n" text "${faults}")
  message(FATAL_ERROR "Includes against the layers:\n${text}")
endif()
