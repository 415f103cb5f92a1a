# SPDX-License-Identifier: MIT
# Fails when a file of the folders above the platform layer includes an SDL
# header or names an SDL symbol: the window system is reached through the
# platform's own calls only.
#   cmake -DROOT=<source dir> -P sdl_confined.cmake
cmake_policy(VERSION 3.25)
set(offenders)
foreach(folder demo examples)
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.txt
       ${ROOT}/${folder}/*.cmake)
  foreach(file ${files})
    file(STRINGS ${file} lines REGEX
         "#[ \t]*include[ \t]*[<\"]SDL|(^|[^A-Za-z0-9_])(SDLK?_[A-Za-z0-9_]+|KMOD_|[SU]int(8|16|32|64)([^A-Za-z0-9_]|$))")
    foreach(line ${lines})
      file(RELATIVE_PATH name ${ROOT} ${file})
      list(APPEND offenders "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "SDL outside the platform layer:\n${text}")
endif()
