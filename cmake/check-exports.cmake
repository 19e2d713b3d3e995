# Checks that a DLL's export table holds exactly the names of a .def file,
# undecorated. Run as: cmake -DOBJDUMP=... -DDLL=... -DEXPECTED=x.def -P check-exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

# The name pointer table: lines such as "	[   0] GetInstallScriptString".
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${dump}")
set(actual "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  string(STRIP "${name}" name)
  list(APPEND actual "${name}")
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
  message(FATAL_ERROR "export table of ${DLL} is [${actual}], expected exactly [${expected}]")
endif()
message(STATUS "export table of ${DLL}: ${actual}")
