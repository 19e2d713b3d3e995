# Shared by the export checks: the names a .def file exports, and the
# comparison of a binary's exported names with them.

# Sets <out> to the sorted names listed after EXPORTS in a .def file.
function(read_def_exports def_file out)
  file(STRINGS ${def_file} def_lines)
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
  set(${out} "${expected}" PARENT_SCOPE)
endfunction()

# Fails unless the binary exports exactly the names of the .def file.
function(expect_exact_exports binary actual def_file)
  read_def_exports(${def_file} expected)
  list(SORT actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "exports of ${binary} are [${actual}], expected exactly [${expected}]")
  endif()
  message(STATUS "exports of ${binary}: ${actual}")
endfunction()
