# SPDX-License-Identifier: MIT
# cmake -P script: builds the library alone, static or shared (SHARED), as the
# README's recipe does, installs it into a fresh prefix, then builds and runs
# the consumer program against it through both packages, find_package(Kynema)
# and pkg-config.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})

# run(COMMAND... [OUTPUT var]): fails the test when the command fails.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT" "")
  execute_process(COMMAND ${arg_UNPARSED_ARGUMENTS} RESULT_VARIABLE result
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${arg_UNPARSED_ARGUMENTS}\n${output}\n${errors}")
  endif()
  if(arg_OUTPUT)
    set(${arg_OUTPUT} "${output}" PARENT_SCOPE)
  endif()
endfunction()

set(parallel)
if(DEFINED ENV{KYNEMA_JOBS})
  set(parallel --parallel $ENV{KYNEMA_JOBS})
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/library -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DKYNEMA_SANITIZE=${SANITIZE} -DBUILD_SHARED_LIBS=${SHARED} -DKYNEMA_BUILD_TESTS=OFF
    -DKYNEMA_BUILD_DEMO=OFF -DKYNEMA_BUILD_TOOLS=OFF)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/library --target kynema ${parallel})
run(${CMAKE_COMMAND} --install ${WORK_DIR}/library --prefix ${prefix} --component kynema)

# The library in the form asked for, a shared one under its versioned names.
string(REGEX MATCH "^[0-9]+" major ${VERSION})
if(SHARED)
  set(expected libkynema.so libkynema.so.${major} libkynema.so.${VERSION})
else()
  set(expected libkynema.a)
endif()
file(GLOB installed RELATIVE ${libdir} ${libdir}/libkynema*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed ${installed} in ${libdir}, expected ${expected}")
endif()
if(SHARED)
  file(READ_SYMLINK ${libdir}/libkynema.so link)
  file(READ_SYMLINK ${libdir}/libkynema.so.${major} target)
  if(NOT link STREQUAL "libkynema.so.${major}" OR NOT target STREQUAL "libkynema.so.${VERSION}")
    message(FATAL_ERROR "libkynema.so -> ${link}, libkynema.so.${major} -> ${target}")
  endif()
endif()

# The public headers only: the lane code (kynema/internal) stays in the
# library.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
foreach(header ${headers})
  file(READ ${prefix}/include/${header} text)
  if(header MATCHES "internal" OR text MATCHES "vector_size|always_inline|pragma GCC")
    message(FATAL_ERROR "installed lane code: include/${header}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  # The installed library was built with the sanitizers; its users link them too.
  set(flags "-fsanitize=address,undefined")
endif()

# Runs a consumer program; one linked to the shared library must have
# recorded its soname.
function(check_consumer program)
  if(SHARED)
    run(readelf -d ${program} OUTPUT dynamic)
    if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libkynema\\.so\\.${major}\\]")
      message(FATAL_ERROR "${program} does not need libkynema.so.${major}:\n${dynamic}")
    endif()
  endif()
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program} OUTPUT said)
  if(NOT said STREQUAL "ok")
    message(FATAL_ERROR "${program} said: ${said}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/cmake-consumer -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_FLAGS=${flags}
    -DCMAKE_EXE_LINKER_FLAGS=${flags})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
check_consumer(${WORK_DIR}/cmake-consumer/consumer)

set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig pkg-config)
run(${pkg_config} --modversion kynema OUTPUT version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version ${version}, expected ${VERSION}")
endif()
run(${pkg_config} --cflags --libs kynema OUTPUT pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${CXX_COMPILER} -std=c++20 ${flags} ${CONSUMER_SOURCE}/main.cpp -o ${WORK_DIR}/pc-consumer
    ${pc_flags})
check_consumer(${WORK_DIR}/pc-consumer)
