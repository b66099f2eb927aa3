# The program's folder boundaries, checked by ctest:
#   cmake -DAPP=<the program's source folder> -P check_layers.cmake
# - A feature folder (every folder of the program but core/, platform/, shell/,
#   startup/ and web/) reaches the system through the seams only: it includes
#   nothing from platform/linux/, platform/x11/, platform/gtk/ or shell/gtk/.
#   The composition root, startup/, is the one place that names them.
# - core/ includes nothing above it: no feature folder, nor shell/ or startup/.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED APP OR NOT IS_DIRECTORY "${APP}")
  message(FATAL_ERROR "APP must name the program's source folder")
endif()
get_filename_component(APP "${APP}" ABSOLUTE)

set(not_features core platform shell startup web)
set(backends platform/linux/ platform/x11/ platform/gtk/ shell/gtk/)

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${APP}" "${APP}/*")
set(features)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${APP}/${entry}" AND NOT entry IN_LIST not_features)
    list(APPEND features ${entry})
  endif()
endforeach()
set(above_core shell/ startup/)
foreach(feature IN LISTS features)
  list(APPEND above_core ${feature}/)
endforeach()

set(breaches)
set(checked 0)
# Every include of the files under FOLDER, against the forbidden prefixes.
function(check folder)
  file(GLOB_RECURSE sources "${APP}/${folder}/*.h" "${APP}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(RELATIVE_PATH shown "${APP}" "${source}")
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*" "\\1" target "${line}")
      # A relative include names the same file as its path from the program's folder.
      if(target MATCHES "^\\.")
        get_filename_component(dir "${source}" DIRECTORY)
        get_filename_component(resolved "${dir}/${target}" ABSOLUTE)
        file(RELATIVE_PATH target "${APP}" "${resolved}")
      endif()
      foreach(prefix IN LISTS ARGN)
        string(FIND "${target}" "${prefix}" at)
        if(at EQUAL 0)
          list(APPEND breaches "${shown} includes ${target}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(breaches "${breaches}" PARENT_SCOPE)
  set(checked ${checked} PARENT_SCOPE)
endfunction()

foreach(feature IN LISTS features)
  check(${feature} ${backends})
endforeach()
check(core ${above_core})

list(LENGTH breaches count)
if(count GREATER 0)
  foreach(breach IN LISTS breaches)
    message("layering: ${breach}")
  endforeach()
  message(FATAL_ERROR "layering: ${count} breaches of the folder boundaries in ${checked} files")
endif()
message("layering: ${checked} files keep to the folder boundaries")
