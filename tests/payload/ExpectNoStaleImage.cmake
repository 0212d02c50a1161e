# Builds the firmware alone with a payload that the configure accepts and the link refuses, over
# the fwprog.bin an earlier build left, and passes when the build fails with the linker's message
# and leaves neither fwprog.bin nor fwprog.elf.
#   cmake -DSOURCE=<dir> -DBINARY=<dir> -DGENERATOR=<g> -DTOOLCHAIN=<file>
#         -DIMAGES=<spec, ^ for ;> -DEXPECT=<text> -P ExpectNoStaleImage.cmake
string(REPLACE "^" ";" images "${IMAGES}")
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR}
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} "-DFWPROG_IMAGES=${images}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure with FWPROG_IMAGES=${images} failed:\n${out}${err}")
endif()
file(WRITE ${BINARY}/fwprog.bin "left by an earlier build")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel 4
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " text "${out} ${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the build succeeded:\n${out}${err}")
endif()
string(FIND "${text}" "${EXPECT}" at)
if(at LESS 0)
  message(FATAL_ERROR "the build failed, but without \"${EXPECT}\":\n${out}${err}")
endif()
foreach(output fwprog.bin fwprog.elf)
  if(EXISTS ${BINARY}/${output})
    message(FATAL_ERROR "the failed build left ${BINARY}/${output}")
  endif()
endforeach()
message("the failed link left no image")
