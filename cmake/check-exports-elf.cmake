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
list(SORT actual)

file(STRINGS ${EXPECTED} def_lines)
set(expected "")
set(in_exports FALSE)
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND NOT line STREQUAL "")
    list(APPEND expected "${line}")
  endif()
endforeach()
list(SORT expected)

if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "dynamic symbols of ${LIBRARY} are [${actual}], expected exactly [${expected}]")
endif()
message(STATUS "dynamic symbols of ${LIBRARY}: ${actual}")
