# Configures a build with a payload it must refuse, and passes when the configure fails with the
# expected message (compared with CMake's line wrapping undone) and has removed the outputs an
# earlier build left in STALE_DIR (default: BINARY), which it plants first.
#   cmake -DSOURCE=<dir> -DBINARY=<dir> -DGENERATOR=<g> [-DTOOLCHAIN=<file>] [-DSTALE_DIR=<dir>]
#         -DIMAGES=<spec, ^ for ;> -DEXPECT=<text> -P ExpectRefusal.cmake
string(REPLACE "^" ";" images "${IMAGES}")
set(args -S ${SOURCE} -B ${BINARY} -G ${GENERATOR})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(NOT STALE_DIR)
  set(STALE_DIR ${BINARY})
endif()
file(REMOVE_RECURSE ${BINARY})
foreach(output fwprog.bin fwprog.elf)
  file(WRITE ${STALE_DIR}/${output} "left by an earlier build")
endforeach()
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
foreach(output fwprog.bin fwprog.elf)
  if(EXISTS ${STALE_DIR}/${output})
    message(FATAL_ERROR "the refusal left ${STALE_DIR}/${output} of an earlier build behind")
  endif()
endforeach()
message("refused as expected: ${EXPECT}")
