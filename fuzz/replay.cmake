# Runs the fuzz harness on every file in a folder, one process each:
#
#   cmake -DHARNESS=fuzz_recolor -DINPUTS=folder -DWORK=scratch-folder
#         [-DMAKE_SEEDS=make_seeds] [-DEXPECT_SUCCESS=ON]
#         [-DEMULATOR="qemu-s390x"] -P replay.cmake
#
# With MAKE_SEEDS, the folder is first emptied and filled by that program.
# With EMULATOR, both programs are started through it.
# Every run must end with status 0 or 1 (with EXPECT_SUCCESS, 0 alone, but 1
# for an input whose name begins with "refused-"), and without a sanitizer
# report on standard error; a signal, the harness's own abort or a run of
# over a minute fails. Every input is run before the
# verdict, and each failure is listed with the run's standard error.
foreach(variable HARNESS INPUTS WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "replay.cmake: ${variable} is not set")
  endif()
endforeach()

separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")

if(DEFINED MAKE_SEEDS)
  file(REMOVE_RECURSE "${INPUTS}")
  file(MAKE_DIRECTORY "${INPUTS}")
  execute_process(COMMAND ${emulator} "${MAKE_SEEDS}" "${INPUTS}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${MAKE_SEEDS} failed: ${result}")
  endif()
endif()

file(GLOB inputs LIST_DIRECTORIES false "${INPUTS}/*")
list(SORT inputs)
list(LENGTH inputs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no inputs in ${INPUTS}")
endif()


file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures 0)
foreach(input IN LISTS inputs)
  get_filename_component(name "${input}" NAME)
  if(NOT EXPECT_SUCCESS)
    set(allowed "^[01]$")
  elseif(name MATCHES "^refused-")
    set(allowed "^1$")
  else()
    set(allowed "^0$")
  endif()
  execute_process(
    COMMAND ${emulator} "${HARNESS}" "${input}" "${WORK}"
    WORKING_DIRECTORY "${WORK}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    TIMEOUT 60)
  if(NOT result MATCHES "${allowed}" OR
     errors MATCHES "Sanitizer|runtime error:")
    math(EXPR failures "${failures} + 1")
    message("FAIL ${name}: ${result}\n${errors}")
  else()
    string(STRIP "${errors}" message)
    message("ok   ${name}: ${result} ${message}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} inputs failed")
endif()
