# Configures the firmware with a payload, builds it where OUTCOME asks for a link, and passes when
# it ends as OUTCOME says (messages compared with CMake's line wrapping undone):
#   refused       the configure fails with EXPECT, and has removed the fwprog.bin and fwprog.elf
#                 of an earlier build planted in STALE_DIR (default: BINARY) first
#   warned        the configure succeeds with each EXPECT (| between them) in a warning and says
#                 none of ABSENT
#   link-refused  the configure succeeds, and the build over an earlier fwprog.bin and fwprog.elf
#                 fails with EXPECT and leaves neither of them
#   cmake -DSOURCE=<dir> -DBINARY=<dir> -DGENERATOR=<g> [-DTOOLCHAIN=<file>] -DOUTCOME=<outcome>
#         -DIMAGES=<list, ^ for ;> [-DEXPECT=<text>] [-DABSENT=<text>|...] [-DSTALE_DIR=<dir>]
#         -P ExpectBuild.cmake
string(REPLACE "^" ";" images "${IMAGES}")
set(args -S ${SOURCE} -B ${BINARY} -G ${GENERATOR})
if(TOOLCHAIN)
  list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
if(NOT STALE_DIR)
  set(STALE_DIR ${BINARY})
endif()
if(NOT OUTCOME MATCHES "^(refused|warned|link-refused)$")
  message(FATAL_ERROR "unknown OUTCOME \"${OUTCOME}\"")
endif()

function(plant_outputs)
  foreach(output fwprog.bin fwprog.elf)
    file(WRITE ${STALE_DIR}/${output} "left by an earlier build")
  endforeach()
endfunction()

function(expect_no_outputs what)
  foreach(output fwprog.bin fwprog.elf)
    if(EXISTS ${STALE_DIR}/${output})
      message(FATAL_ERROR "${what} left ${STALE_DIR}/${output} of an earlier build behind")
    endif()
  endforeach()
endfunction()

# Fails unless `text` holds `expected`, at or after `from` (an offset into it).
function(expect_text text expected from what)
  string(FIND "${text}" "${expected}" at)
  if(at LESS 0 OR at LESS from)
    message(FATAL_ERROR "${what}, but without \"${expected}\":\n${out}${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${BINARY})
if(OUTCOME STREQUAL "refused")
  plant_outputs()
endif()
# Quoted, the image list stays one argument with its semicolons.
execute_process(COMMAND ${CMAKE_COMMAND} ${args} "-DFWPROG_IMAGES=${images}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " text "${out} ${err}")

if(OUTCOME STREQUAL "refused")
  if(status EQUAL 0)
    message(FATAL_ERROR "the configure with FWPROG_IMAGES=${images} succeeded:\n${out}${err}")
  endif()
  expect_text("${text}" "${EXPECT}" 0 "the configure failed")
  expect_no_outputs("the refusal")
  message("refused as expected: ${EXPECT}")
  return()
endif()

if(NOT status EQUAL 0)
  message(FATAL_ERROR "the configure with FWPROG_IMAGES=${images} failed:\n${out}${err}")
endif()

if(OUTCOME STREQUAL "warned")
  string(FIND "${text}" "CMake Warning" warning)
  string(REPLACE "|" ";" expected "${EXPECT}")
  foreach(message IN LISTS expected)
    if(warning LESS 0)
      message(FATAL_ERROR "the configure gave no warning \"${message}\":\n${out}${err}")
    endif()
    expect_text("${text}" "${message}" ${warning} "the configure warned")
  endforeach()
  string(REPLACE "|" ";" absent "${ABSENT}")
  foreach(message IN LISTS absent)
    string(FIND "${text}" "${message}" at)
    if(at GREATER_EQUAL 0)
      message(FATAL_ERROR "the configure said \"${message}\":\n${out}${err}")
    endif()
  endforeach()
  message("configured with the expected warnings")
  return()
endif()

plant_outputs()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel 4
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " text "${out} ${err}")
if(status EQUAL 0)
  message(FATAL_ERROR "the build succeeded:\n${out}${err}")
endif()
expect_text("${text}" "${EXPECT}" 0 "the build failed")
expect_no_outputs("the failed build")
message("the failed link left no image")
