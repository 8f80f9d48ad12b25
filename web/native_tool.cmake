# Builds the native recolor, with the machine's own compiler, for the browser
# test to compare the page with.
#
#   cmake -DSOURCE=<repository> -DBINARY=<folder> -P native_tool.cmake
#
# gives BINARY/recolor/recolor.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY}
                        -DRECOLOR_BUILD_TESTS=OFF -DRECOLOR_BUILD_BENCH=OFF
                RESULT_VARIABLE failed)
if(NOT failed)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} -j 8 --target recolor
                  RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "The native recolor could not be built in ${BINARY}")
endif()
