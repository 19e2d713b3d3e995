# Installs the build into a fresh prefix and uses it as a client team does:
# a project outside the tree (consumer/) finds the library with
# find_package(installscript CONFIG), is built and runs the hello example
# from the installed client folder; the same program is built once more with
# the compiler flags pkg-config gives. Called by ctest with:
#   BUILD     the build folder to install
#   SOURCE    this folder (tests/package)
#   EXAMPLES  the examples folder of the source tree
#   CLIENTDIR the client folder in the installed tree, relative to its prefix
#   PCDIR     the folder of installscript.pc, relative to the prefix
#   WORK      a folder of this test's own, emptied first
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

run("the install" ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${prefix}")
# The host on the path is a link into the client folder, where it finds the
# library beside it and the service below the client folder.
run("the installed host" "${prefix}/bin/installscript-host" --version)
if(NOT run_output MATCHES "^installscript-host [0-9]+\\.[0-9]+\\.[0-9]+\n$")
  message(FATAL_ERROR "installscript-host --version printed: ${run_output}")
endif()

# Runs the program with a fresh copy of the example as its install folder,
# and a registry store of its own instead of the user's, so that no run-once
# record of another run makes an entry skip.
function(run_consumer program)
  file(REMOVE_RECURSE "${WORK}/game")
  file(COPY "${EXAMPLES}/hello/" DESTINATION "${WORK}/game")
  get_filename_component(name "${program}" NAME)
  set(ENV{KORVA_REGISTRY_FILE} "${WORK}/${name}.reg")
  run("${program}" "${program}" "${prefix}/${CLIENTDIR}" "${WORK}/game")
endfunction()

run("configuring the outside project" ${CMAKE_COMMAND} -S "${SOURCE}/consumer" -B "${WORK}/consumer"
    -G Ninja "-DCMAKE_PREFIX_PATH=${prefix}" -DCMAKE_BUILD_TYPE=Release)
run("building the outside project" ${CMAKE_COMMAND} --build "${WORK}/consumer")
run_consumer("${WORK}/consumer/consumer")

set(ENV{PKG_CONFIG_PATH} "${prefix}/${PCDIR}")
run("pkg-config" pkg-config --cflags --libs installscript)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run("building with pkg-config's flags" c++ -std=c++17 -Wall -Wextra -Werror -o "${WORK}/consumer-pkg-config"
    "${SOURCE}/consumer/consumer.cpp" ${flags})
run_consumer("${WORK}/consumer-pkg-config")
