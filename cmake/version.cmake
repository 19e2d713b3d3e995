# The project's version (project() in the top CMakeLists.txt) is the one
# source of every version the build shows: the --version of the programs,
# the version resource of each Windows binary, the packages, the CMake
# package and the pkg-config file.

# Programs that print the version link this; it defines KORVA_VERSION, the
# version as text ("1.0.0").
add_library(korva_version INTERFACE)
target_compile_definitions(korva_version INTERFACE KORVA_VERSION="${PROJECT_VERSION}")

# Gives a Windows binary its version resource, built from
# packaging/version.rc.in: the file and product version, the product name,
# DESCRIPTION and the file's own name. Does nothing on other systems.
function(korva_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(KORVA_RC_FILETYPE VFT_APP)
  else()
    set(KORVA_RC_FILETYPE VFT_DLL)
  endif()
  set(KORVA_RC_TARGET ${target})
  set(KORVA_RC_DESCRIPTION "${description}")
  set(KORVA_RC_FILENAME "$<TARGET_FILE_NAME:${target}>")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/version.rc.in text)
  string(CONFIGURE "${text}" text @ONLY)
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "${text}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
