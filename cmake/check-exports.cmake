# Checks that a DLL's export table holds exactly the names of a .def file,
# undecorated. Run as: cmake -DOBJDUMP=... -DDLL=... -DEXPECTED=x.def -P check-exports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

# The name pointer table: the lines after "[Ordinal/Name Pointer] Table", such
# as "	[   0] GetInstallScriptString", up to the first blank line.
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DLL} has no export name table")
endif()
string(SUBSTRING "${dump}" ${at} -1 table)
string(FIND "${table}" "\n\n" end)
string(SUBSTRING "${table}" 0 ${end} table)
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" rows "${table}")
set(actual "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${row}")
  string(STRIP "${name}" name)
  list(APPEND actual "${name}")
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/export-names.cmake)
expect_exact_exports(${DLL} "${actual}" ${EXPECTED})
