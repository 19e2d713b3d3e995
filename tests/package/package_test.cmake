# Makes one package of the build with CPack, unpacks it into a folder of its
# own (dpkg-deb -x for the Debian package, which needs no root that way) and
# runs the hello example from end to end with the unpacked installscript-host:
# install, then uninstall, each of which must succeed with the unpacked
# library and service. Called by ctest with:
#   BUILD      the build folder, whose CPackConfig.cmake makes the package
#   GENERATOR  TGZ, DEB or ZIP
#   VERSION    the project's version
#   CLIENTDIR  the client folder in the package, relative to its root
#   HOST       the host as the package holds it, relative to its root
#   EMULATOR   what runs a Windows host (Wine), else empty
#   WORK       a folder of this test's own, emptied first
# A Windows host runs in the Wine prefix the test's environment names.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unpacked")

include(${CMAKE_CURRENT_LIST_DIR}/run.cmake)

run("cpack" cpack --config "${BUILD}/CPackConfig.cmake" -G ${GENERATOR} -B "${WORK}/packages")
file(GLOB package "${WORK}/packages/*.tar.gz" "${WORK}/packages/*.deb" "${WORK}/packages/*.zip")
list(LENGTH package count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${package}")
endif()
get_filename_component(name "${package}" NAME)
message(STATUS "package: ${name}")

# Unpacked, an archive holds one folder named as the archive; the Debian
# package holds the tree under /usr.
if(GENERATOR STREQUAL "DEB")
  run("dpkg-deb -x" dpkg-deb -x "${package}" "${WORK}/unpacked")
  set(root "${WORK}/unpacked/usr")
  run("dpkg-deb -f" dpkg-deb -f "${package}" Package Version Architecture Maintainer Depends)
  foreach(field "Package: installscript\n" "Version: ${VERSION}\n" "Maintainer: [^<\n]+ <[^>\n]+>\n"
                "Depends: [^\n]*libc6")
    if(NOT run_output MATCHES "${field}")
      message(FATAL_ERROR "the package's control fields lack '${field}':\n${run_output}")
    endif()
  endforeach()
elseif(GENERATOR STREQUAL "ZIP")
  run("unzip" unzip -q "${package}" -d "${WORK}/unpacked")
  string(REGEX REPLACE "\\.zip$" "" root "${WORK}/unpacked/${name}")
else()
  run("tar" ${CMAKE_COMMAND} -E chdir "${WORK}/unpacked" ${CMAKE_COMMAND} -E tar xzf "${package}")
  string(REGEX REPLACE "\\.tar\\.gz$" "" root "${WORK}/unpacked/${name}")
endif()

# What a client team looks for in it.
set(expected include/installscript/installscript/installscript_api.h
             include/installscript/platform/hostinterfaces.h
             share/doc/installscript/README.md share/doc/installscript/CHANGELOG.md
             share/doc/installscript/docs/host.md share/doc/installscript/examples/hello/installscript.kv)
if(GENERATOR STREQUAL "ZIP")
  list(APPEND expected bin/installscript.dll bin/brendo_s.dll bin/mortaz_s.dll bin/KorvaService.exe
                       bin/installscript-host.exe lib/installscript.lib lib/brendo_s.lib lib/installscript.def)
else()
  list(APPEND expected ${CLIENTDIR}/bin/libinstallscript.so ${CLIENTDIR}/bin/KorvaService
                       lib/cmake/installscript/installscriptConfig.cmake lib/pkgconfig/installscript.pc)
endif()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${root}/${file}")
    message(FATAL_ERROR "${name} lacks ${file}")
  endif()
endforeach()

set(host "${root}/${HOST}")
run("installscript-host --version" ${EMULATOR} "${host}" --version)
if(NOT run_output MATCHES "^installscript-host ${VERSION}\r?\n$")
  message(FATAL_ERROR "installscript-host --version printed: ${run_output}")
endif()

# The registry: the Debian package's host keeps it where a user's is kept,
# in the XDG data folder, here one of the test's own; the archives' in a
# file of the test's own. Windows keeps it in the Wine prefix's registry.
set(ENV{HOME} "${WORK}/home")
if(GENERATOR STREQUAL "DEB")
  unset(ENV{KORVA_REGISTRY_FILE})
  set(ENV{XDG_DATA_HOME} "${WORK}/home/data")
else()
  set(ENV{KORVA_REGISTRY_FILE} "${WORK}/registry.reg")
endif()

# The packaged example, in a copy, since the script writes into its folder.
# The application ID is new on every run, so that run-once records of earlier
# runs (in a Windows registry that outlives the test) cannot make entries skip.
file(COPY "${root}/share/doc/installscript/examples/hello/" DESTINATION "${WORK}/game")
string(TIMESTAMP seconds "%s" UTC)
math(EXPR app_id "1000000000 + ${seconds} % 1000000000")
set(call --app-id ${app_id} --install-dir "${WORK}/game" --script "${WORK}/game/installscript.kv" --timeout 120)
foreach(subcommand install uninstall)
  run("installscript-host ${subcommand}" ${EMULATOR} "${host}" ${subcommand} ${call})
  # The unpacked library ran the calls, in the unpacked client folder, where
  # the service stands.
  foreach(regex "library: [^\n]*unpacked[^\n]*installscript" "client folder: [^\n]*the service [^\n]* is there"
                "install succeeded")
    if(NOT run_output MATCHES "${regex}")
      message(FATAL_ERROR "installscript-host ${subcommand} printed nothing matching '${regex}':\n${run_output}")
    endif()
  endforeach()
endforeach()
if(NOT EXISTS "${WORK}/game/runtime-setup.log" OR NOT EXISTS "${WORK}/game/hello-uninstalled.log")
  message(FATAL_ERROR "the service did not run the example's setup and uninstall programs")
endif()
if(GENERATOR STREQUAL "DEB" AND NOT EXISTS "${WORK}/home/data/korva/registry.reg")
  message(FATAL_ERROR "the registry store is not in the XDG data folder")
endif()
