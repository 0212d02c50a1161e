# Configures the firmware alone with a payload it must accept, and passes when the configure
# succeeds with each expected warning and none of the absent texts (line wrapping undone).
#   cmake -DSOURCE=<dir> -DBINARY=<dir> -DGENERATOR=<g> -DTOOLCHAIN=<file>
#         -DIMAGES=<spec, ^ for ;> [-DEXPECT=<text>|<text>...] [-DABSENT=<text>|<text>...]
#         -P ExpectWarning.cmake
string(REPLACE "^" ";" images "${IMAGES}")
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} "-DFWPROG_IMAGES=${images}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " text "${out} ${err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure with FWPROG_IMAGES=${images} failed:\n${out}${err}")
endif()
string(REPLACE "|" ";" expected "${EXPECT}")
foreach(warning IN LISTS expected)
  string(FIND "${text}" "CMake Warning" w)
  string(FIND "${text}" "${warning}" at)
  if(w LESS 0 OR at LESS w)
    message(FATAL_ERROR "the configure gave no warning \"${warning}\":\n${out}${err}")
  endif()
endforeach()
string(REPLACE "|" ";" absent "${ABSENT}")
foreach(warning IN LISTS absent)
  string(FIND "${text}" "${warning}" at)
  if(at GREATER_EQUAL 0)
    message(FATAL_ERROR "the configure said \"${warning}\":\n${out}${err}")
  endif()
endforeach()
message("configured with the expected warnings")
