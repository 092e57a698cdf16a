# Runs the framework's sample program with ARGS (blank separated) and compares
# its exit status with EXPECTED_EXIT and its standard output with the file
# EXPECTED, in which PROGRAM stands for the program's path.
separate_arguments(_args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${_args}
  RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err)
file(READ ${EXPECTED} _expected)
string(REPLACE "PROGRAM" "${PROGRAM}" _expected "${_expected}")
if(NOT _rc STREQUAL EXPECTED_EXIT)
  message(FATAL_ERROR "exit status ${_rc}, expected ${EXPECTED_EXIT}\n--- output:\n${_out}\n--- errors:\n${_err}")
endif()
if(NOT _out STREQUAL _expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}\n--- got:\n${_out}\n--- expected:\n${_expected}")
endif()
message(STATUS "exit status ${_rc}; output as expected")
