# The tests of a Windows build run under Wine (the build's emulator) in a Wine
# prefix inside the build tree: a 64-bit Windows, in which a 32-bit program
# runs as on most machines, beside the 64-bit ones. The win32 build has a
# second prefix, a 32-bit Windows, for the tests that must see the facts of
# such a machine. The test wine_start (wine_start_32bit_windows) makes its
# prefix before the first test that needs it, so a fresh build tree tests
# itself with no step by hand (a prefix that exists already is kept as it
# is), and starts Wine there once for all the tests (scripts/wine-server.sh);
# wine_stop (wine_stop_32bit_windows) ends it after the last one.
set(KORVA_WINE_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
set(KORVA_WINE_32BIT_WINDOWS_ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-32bit-windows;WINEARCH=win32;WINEDEBUG=-all")
set(KORVA_WINE_SERVER "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-server.sh")

function(korva_wine_fixture fixture environment)
  add_test(NAME wine_start${fixture} COMMAND ${KORVA_WINE_SERVER} start ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME wine_stop${fixture} COMMAND ${KORVA_WINE_SERVER} stop)
  set_tests_properties(wine_start${fixture} PROPERTIES FIXTURES_SETUP wine${fixture} ENVIRONMENT "${environment}")
  set_tests_properties(wine_stop${fixture} PROPERTIES FIXTURES_CLEANUP wine${fixture} ENVIRONMENT "${environment}")
endfunction()

korva_wine_fixture("" "${KORVA_WINE_ENVIRONMENT}")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  korva_wine_fixture(_32bit_windows "${KORVA_WINE_32BIT_WINDOWS_ENVIRONMENT}")
endif()

# Runs a test under Wine in the build's prefix, after the prefix is made;
# with ON_32BIT_WINDOWS (win32 build only) in the prefix of a 32-bit Windows.
function(korva_wine_test test)
  if(ARGN STREQUAL "ON_32BIT_WINDOWS")
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "${KORVA_WINE_32BIT_WINDOWS_ENVIRONMENT}" FIXTURES_REQUIRED wine_32bit_windows)
  else()
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${KORVA_WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine)
  endif()
endfunction()
