# The tests of a Windows build run under Wine (the build's emulator) in one
# Wine prefix inside the build tree. The test wine_prefix makes that prefix
# before the first test that needs it, so a fresh build tree tests itself with
# no step by hand; a prefix that exists already is kept as it is.
set(KORVA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(KORVA_WINE_ENVIRONMENT "WINEPREFIX=${KORVA_WINEPREFIX};WINEDEBUG=-all")

add_test(NAME wine_prefix
  COMMAND sh -c "test -f \"$WINEPREFIX/system.reg\" || exec \"$0\" wineboot --init" ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix ENVIRONMENT "${KORVA_WINE_ENVIRONMENT}")

# Runs a test under Wine in the build's prefix, after the prefix is made.
function(korva_wine_test test)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${KORVA_WINE_ENVIRONMENT}" FIXTURES_REQUIRED wine_prefix)
endfunction()
