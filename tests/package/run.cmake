# run(WHAT COMMAND...) for the scripts of the package tests: runs the command
# and fails the test with WHAT and the command's output unless it exits with
# 0; its standard output and error, together, are left in run_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
