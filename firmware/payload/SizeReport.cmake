# After the link: how much of the memory below the result record at 0x01F50000 is left behind the
# stacks (`end`), how much of it the carried images take, and what the program's own part takes in
# front of them and behind them, beside the least of it that the configure check counts
# (cmake/FwprogPayload.cmake). The linker's assertion refuses a layout that reaches the record;
# this only shows how close it is.
#   cmake -DNM=<arm-none-eabi-nm> -DELF=<fwprog.elf> -P SizeReport.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/FwprogPayload.cmake)
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${ELF} failed")
endif()

function(symbol out name)
  if(NOT symbols MATCHES "(^|\n)([0-9a-fA-F]+) [A-Za-z] ${name}(\n|$)")
    message(FATAL_ERROR "${ELF} has no symbol ${name}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_2}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

symbol(end end)
symbol(loaded_end __END_FIRMWARE_IMAGE__)
symbol(loaded_begin __BEGIN_FIRMWARE_IMAGE__)
set(payload_begin ${loaded_end})
foreach(kind BST BLD PBA SYS DSP ROM LNX DTB RFS)
  if(symbols MATCHES "(^|\n)([0-9a-fA-F]+) [A-Za-z] __BEGIN_${kind}_IMAGE__(\n|$)")
    math(EXPR begin "0x${CMAKE_MATCH_2}")
    if(begin LESS payload_begin)
      set(payload_begin ${begin})
    endif()
  endif()
endforeach()

math(EXPR record 0x01F50000)
math(EXPR loaded "${loaded_end} - ${loaded_begin}")
math(EXPR payload "${loaded_end} - ${payload_begin}")
math(EXPR margin "${record} - ${end}")
math(EXPR margin_kib "${margin} / 1024")
math(EXPR end_hex "${end}" OUTPUT_FORMAT HEXADECIMAL)
message("fwprog.elf: loaded image ${loaded} bytes, of which carried images ${payload} bytes")
message("fwprog.elf: program memory ends at ${end_hex}; margin below the result record at "
        "0x01F50000: ${margin} bytes (${margin_kib} KiB)")
math(EXPR front "${payload_begin} - ${loaded_begin}")
math(EXPR behind "${end} - (${loaded_end} + 511) / 512 * 512")
message("fwprog.elf: the program's own part: ${front} bytes of code and data in front of the "
        "carried images, ${behind} bytes of buffers and stacks behind them (the configure check "
        "counts at least ${FWPROG_PROGRAM_FRONT_AT_LEAST} and ${FWPROG_PROGRAM_BEHIND_AT_LEAST})")
