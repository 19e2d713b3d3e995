# What `cmake --install BUILD --prefix DIR` puts where.
#
# The installed tree is a client folder as the library expects one: the
# library launches bin/KorvaService (bin\KorvaService.exe) from the current
# folder of its calls, and installscript-host loads the library that stands
# beside it and makes the folder above its own the current folder of the
# calls. So the library, its runtime libraries, the host and the service
# stand together in one bin/ folder:
#
#   Windows  DIR/bin/           the DLLs, installscript-host.exe, KorvaService.exe
#                               (DIR is the client folder)
#            DIR/lib/           the import libraries installscript.lib and
#                               brendo_s.lib (g_pMemAlloc), installscript.def
#   Linux    DIR/lib/installscript/bin/
#                               the .so files, installscript-host, KorvaService
#                               (DIR/lib/installscript is the client folder;
#                               they find each other through $ORIGIN)
#            DIR/bin/installscript-host
#                               a link to the host there, which follows the link
#                               to its own folder
#            DIR/lib/cmake/installscript/, DIR/lib/pkgconfig/installscript.pc
#                               find_package(installscript CONFIG) and pkg-config
#   both     DIR/include/installscript/
#                               the public header as installscript/installscript_api.h
#                               and the headers it includes (platform/...), in the
#                               tree's own layout; the include folder for clients
#            DIR/share/doc/installscript/
#                               README.md, CHANGELOG.md, docs/ and examples/
if(WIN32)
  set(KORVA_INSTALL_CLIENTDIR .)
  set(KORVA_INSTALL_PROGRAMDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(KORVA_INSTALL_CLIENTDIR ${CMAKE_INSTALL_LIBDIR}/installscript)
  set(KORVA_INSTALL_PROGRAMDIR ${KORVA_INSTALL_CLIENTDIR}/bin)
endif()
set(KORVA_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/installscript)

if(WIN32)
  # The import libraries a client links with, by the names every Windows
  # linker looks for (GNU ld finds installscript.lib for -linstallscript too).
  set_target_properties(installscript brendo_s PROPERTIES IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
  install(TARGETS installscript brendo_s RUNTIME DESTINATION ${KORVA_INSTALL_PROGRAMDIR}
                                         ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(TARGETS mortaz_s RUNTIME DESTINATION ${KORVA_INSTALL_PROGRAMDIR})
  install(FILES installscript/installscript.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  install(TARGETS installscript brendo_s mortaz_s LIBRARY DESTINATION ${KORVA_INSTALL_PROGRAMDIR})
endif()
install(TARGETS installscript-host KorvaService RUNTIME DESTINATION ${KORVA_INSTALL_PROGRAMDIR})

# The public header and what it includes, each where the tree keeps it, so
# that its own #include lines find them.
foreach(header installscript/installscript_api.h platform/hostinterfaces.h platform/platform.h
               platform/brendo/memalloc.h)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${KORVA_INSTALL_INCLUDEDIR}/${folder})
endforeach()

install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The examples' setup programs stay executable.
install(DIRECTORY examples DESTINATION ${CMAKE_INSTALL_DOCDIR} USE_SOURCE_PERMISSIONS)

if(NOT WIN32)
  # installscript-host on the path, as a relative link into the client folder.
  file(RELATIVE_PATH host_link_target /prefix/${CMAKE_INSTALL_BINDIR}
       /prefix/${KORVA_INSTALL_PROGRAMDIR}/installscript-host)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
  file(CREATE_LINK ${host_link_target} ${PROJECT_BINARY_DIR}/install-links/installscript-host SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/install-links/installscript-host DESTINATION ${CMAKE_INSTALL_BINDIR})

  # find_package(installscript CONFIG) and pkg-config, both found relative to
  # where they are installed, so an unpacked archive works from any folder.
  include(CMakePackageConfigHelpers)
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/installscript)
  configure_package_config_file(packaging/installscriptConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/installscriptConfig.cmake
    INSTALL_DESTINATION ${config_dir}
    PATH_VARS KORVA_INSTALL_PROGRAMDIR KORVA_INSTALL_INCLUDEDIR)
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/installscriptConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/installscriptConfig.cmake
                ${PROJECT_BINARY_DIR}/packaging/installscriptConfigVersion.cmake
          DESTINATION ${config_dir})

  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH KORVA_PC_PREFIX_FROM_PC /prefix/${pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" KORVA_PC_PREFIX_FROM_PC "${KORVA_PC_PREFIX_FROM_PC}")
  configure_file(packaging/installscript.pc.in ${PROJECT_BINARY_DIR}/packaging/installscript.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/installscript.pc DESTINATION ${pc_dir})
endif()
