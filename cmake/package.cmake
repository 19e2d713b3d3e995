# The packages, made by CPack from what cmake/install.cmake installs, in the
# build's packages/ folder (`cpack --preset NAME`, or the package target):
#   win32, win64  installscript-1.0.0-win32.zip, installscript-1.0.0-win64.zip:
#                 the SDK a client team receives, one folder laid out as the
#                 installed tree
#   linux         installscript-1.0.0-linux-x86_64.tar.gz, the same for Linux, and
#                 installscript_1.0.0_amd64.deb, which installs under /usr
set(CPACK_PACKAGE_NAME installscript)
set(CPACK_PACKAGE_VENDOR "installscript maintainers")
set(CPACK_PACKAGE_CONTACT "installscript maintainers <installscript@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Runs the install scripts of applications")
set(CPACK_PACKAGE_DESCRIPTION "The library that carries out the install scripts of the applications a
game-distribution client installs, with installscript-host, which runs a
script through it from the command line, the service KorvaService, which
runs the programs a script defers, the header for hosts, and examples.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Without the debugging information of the build.
set(CPACK_STRIP_FILES TRUE)
# Only what the install rules name; the build's tests, fuzz targets and
# benchmarks stay out.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(korva_package_system win32)
  else()
    set(korva_package_system win64)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  set(korva_package_system linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_GENERATOR TGZ DEB)
endif()
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${korva_package_system})

# The Debian package: under /usr, the libraries' dependencies found by
# dpkg-shlibdeps (our own runtime libraries are private to the package).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# (relative to the package's root, where dpkg-shlibdeps runs).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS usr/${KORVA_INSTALL_PROGRAMDIR})

include(CPack)
