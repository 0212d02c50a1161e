# Configures a build with a payload it must refuse, and passes when the configure fails with the
# expected message (compared with CMake's line wrapping undone).
#   cmake -DSOURCE=<dir> -DBINARY=<dir> -DGENERATOR=<g> [-DTOOLCHAIN=<file>]
#         -DIMAGES=<spec, ^ for ;> -DEXPECT=<text> -P ExpectRefusal.cmake
string(REPLACE "^" ";" images "${IMAGES}")
set(args -S ${SOURCE} -B ${BINARY} -G ${GENERATOR})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
file(REMOVE_RECURSE ${BINARY})
# Quoted, the image list stays one argument with its semicolons.
execute_process(COMMAND ${CMAKE_COMMAND} ${args} "-DFWPROG_IMAGES=${images}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " text "${out} ${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the configure with FWPROG_IMAGES=${images} succeeded:\n${out}${err}")
endif()
string(FIND "${text}" "${EXPECT}" at)
if(at LESS 0)
  message(FATAL_ERROR "the configure failed, but without \"${EXPECT}\":\n${out}${err}")
endif()
message("refused as expected: ${EXPECT}")
