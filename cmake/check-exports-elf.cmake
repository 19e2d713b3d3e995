# Checks that a shared library's dynamic symbol table defines exactly the names
# of a .def file, with C linkage (unmangled).
# Run as: cmake -DNM=nm -DLIBRARY=libx.so -DEXPECTED=x.def -P check-exports-elf.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

# Lines such as "0000000000012340 T RunInstallScript"; absolute symbols (A)
# name version nodes, not code or data.
string(REPLACE "\n" ";" lines "${dump}")
set(actual "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* +([^A ]) +(.+)$")
    list(APPEND actual "${CMAKE_MATCH_2}")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/export-names.cmake)
expect_exact_exports(${LIBRARY} "${actual}" ${EXPECTED})
