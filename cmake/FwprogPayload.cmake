# The payload's vocabulary, shared by the superbuild (which checks FWPROG_IMAGES when it is
# configured and declares test images) and the firmware build (which lays the blobs out):
#
#   FWPROG_IMAGES   unset, "" or "default": the five generated images below
#                   "none": no image
#                   "kind=file;kind=file...": headered image files (256-byte header + ImgLen
#                   bytes), kinds bst bld pba sys dsp rom lnx dtb rfs, each at most once
#
# The build checks only what it needs to lay a blob out (the kind, and a file length of 256 +
# ImgLen) and that the blobs can fit the memory below the result record; magic, version, date and
# CRC-32 are the programmer's checks, so a test payload can carry a bad one. It warns about kinds
# this board's partition layout cannot take, which the programmer then refuses, and about a payload
# of no image, whose run only erases the device.
include_guard(GLOBAL)

set(FWPROG_PAYLOAD_KINDS bst bld pba sys dsp rom lnx dtb rfs)

# The default configuration: ImgLen and generator seed per kind. Every default header carries
# VerNum 1.1.0 and one fixed VerDate, so the build is reproducible; the system software is
# linked at 0xA0001000; Flag bits 4-31 hold ImgLen for sys, dsp and rom.
set(FWPROG_DEFAULT_KINDS bst bld sys dsp rom)
set(FWPROG_DEFAULT_bst_LENGTH 2048)
set(FWPROG_DEFAULT_bld_LENGTH 73916)
set(FWPROG_DEFAULT_sys_LENGTH 5334080)
set(FWPROG_DEFAULT_dsp_LENGTH 5074944)
set(FWPROG_DEFAULT_rom_LENGTH 20566016)
set(FWPROG_DEFAULT_bst_SEED 1)
set(FWPROG_DEFAULT_bld_SEED 2)
set(FWPROG_DEFAULT_sys_SEED 4)
set(FWPROG_DEFAULT_dsp_SEED 5)
set(FWPROG_DEFAULT_rom_SEED 6)
set(FWPROG_DEFAULT_VER_NUM 0x01010000)
set(FWPROG_DEFAULT_VER_DATE 0x07E80601)  # 2024/6/1
set(FWPROG_DEFAULT_sys_MEM_ADDR 0xA0001000)
set(FWPROG_PAYLOAD_LENGTH_FLAG_KINDS sys dsp rom)

set(_FWPROG_IMAGE_WORDS CRC32 VER_NUM VER_DATE IMG_LEN MEM_ADDR FLAG MAGIC)

# The memory the payload shares with the program (link/fwprog.ld): loaded at 0x00100000, the
# program's code, read-only data and data first, then the blobs, then (from the next 512-byte
# boundary) its buffers and stacks, all below the result record at 0x01F50000. The program's own
# part is known only after its link; the configure check counts the least it takes, so that it
# refuses only a payload that cannot fit whatever the program's code, and leaves the last word to
# the linker: at least 32 KiB of code and data in front of the blobs (this build: about 37 KB),
# and at least 576 KiB behind them (the flash path's 512 KiB bounce buffer and 65 KiB of mode
# stacks; this build: about 635 KiB). tests/payload/layout_test.cpp holds the builds to these
# figures; the size report after each link prints what the program takes.
set(FWPROG_LOAD_ADDRESS 0x00100000)
set(FWPROG_RESULT_RECORD 0x01F50000)
set(FWPROG_PROGRAM_FRONT_AT_LEAST 32768)
set(FWPROG_PROGRAM_BEHIND_AT_LEAST 589824)

# The partition each kind feeds (the device tree goes into the last block of the kernel's), and
# the kinds whose partition has size 0 on this board (bsp/tovik/bsp.cpp): the programmer refuses
# their images. tests/payload/layout_test.cpp compares the list with the firmware's size table.
set(FWPROG_PAYLOAD_PARTITIONS bst 0 bld 2 pba 3 sys 4 dsp 5 rom 6 lnx 7 rfs 8)
set(FWPROG_PAYLOAD_ROOMLESS_KINDS lnx rfs)
set(_FWPROG_PARTITION_NAMES "0;Bootstrap;2;Bootloader;3;SD Firmware Update Code;4;System Software;5;DSP uCode;6;System ROM Data;7;Linux Kernel;8;Linux Root FS")

# _fwprog_refuse(<message>...): ends the configure with the message. The outputs of the build
# that the refused payload was meant for go first (REMOVES of fwprog_payload_parse): an image
# left from an earlier payload must not pass for this one's.
function(_fwprog_refuse)
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE ${last})
    string(APPEND text "${ARGV${i}}")  # ARGV<n> keeps a semicolon of the image list
  endforeach()
  if(_FWPROG_REFUSAL_REMOVES)
    file(REMOVE ${_FWPROG_REFUSAL_REMOVES})
  endif()
  message(FATAL_ERROR "${text}")
endfunction()

# _fwprog_hex(<out> <value>): 0x and eight capital hexadecimal digits.
function(_fwprog_hex out value)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 digits)
  string(TOUPPER "${digits}" digits)
  string(LENGTH "${digits}" n)
  while(n LESS 8)
    string(PREPEND digits 0)
    math(EXPR n "${n} + 1")
  endwhile()
  set(${out} "0x${digits}" PARENT_SCOPE)
endfunction()

# fwprog_payload_check_fit(<kinds> <imglens> WHAT <name>)
# Refuses a payload whose blobs cannot fit below the result record with the least the program
# takes beside them (see FWPROG_PROGRAM_FRONT_AT_LEAST): the blobs laid out as the payload unit
# lays them, in the carried-image table's order of kinds, each on a 2048-byte boundary.
function(fwprog_payload_check_fit kinds imglens)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WHAT" "")
  math(EXPR start "(${FWPROG_LOAD_ADDRESS} + ${FWPROG_PROGRAM_FRONT_AT_LEAST} + 2047) / 2048 * 2048")
  set(at ${start})
  set(sizes "")
  foreach(kind ${FWPROG_PAYLOAD_KINDS})
    list(FIND kinds ${kind} i)
    if(i LESS 0)
      continue()
    endif()
    list(GET imglens ${i} imglen)
    math(EXPR blob "256 + 2048 * (${imglen} / 2048 + 1)")
    math(EXPR at "(${at} + 2047) / 2048 * 2048 + ${blob}")
    list(APPEND sizes "${kind} ${blob}")
  endforeach()
  math(EXPR end "(${at} + 511) / 512 * 512 + ${FWPROG_PROGRAM_BEHIND_AT_LEAST}")
  if(end LESS_EQUAL FWPROG_RESULT_RECORD)
    return()
  endif()
  math(EXPR over "${end} - ${FWPROG_RESULT_RECORD}")
  _fwprog_hex(start_hex ${start})
  _fwprog_hex(at_hex ${at})
  _fwprog_hex(end_hex ${end})
  _fwprog_hex(limit_hex ${FWPROG_RESULT_RECORD})
  list(JOIN sizes ", " sizes)
  _fwprog_refuse("${arg_WHAT}: the carried images do not fit below the result record at "
                 "${limit_hex}, ${over} bytes over. Their blobs (header, ImgLen bytes and fill) are "
                 "${sizes} bytes. Laid out each on a 2048-byte boundary from ${start_hex} (behind at "
                 "least ${FWPROG_PROGRAM_FRONT_AT_LEAST} bytes of the program's code and data) they "
                 "end at ${at_hex}, and at least ${FWPROG_PROGRAM_BEHIND_AT_LEAST} bytes of the "
                 "program's buffers and stacks follow from the next 512-byte boundary, up to "
                 "${end_hex}. Carry smaller images or fewer of them.")
endfunction()

# fwprog_payload_warnings(<kinds> WHAT <name>)
# Warns about the images this board's layout cannot take. The programmer's refusal is left as it
# is: carrying such an image to see it refused is a fair test.
function(fwprog_payload_warnings kinds)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WHAT" "")
  foreach(kind ${FWPROG_PAYLOAD_ROOMLESS_KINDS})
    if(NOT kind IN_LIST kinds)
      continue()
    endif()
    list(FIND FWPROG_PAYLOAD_PARTITIONS ${kind} i)
    math(EXPR i "${i} + 1")
    list(GET FWPROG_PAYLOAD_PARTITIONS ${i} id)
    list(FIND _FWPROG_PARTITION_NAMES ${id} j)
    math(EXPR j "${j} + 1")
    list(GET _FWPROG_PARTITION_NAMES ${j} name)
    set(empty "")
    if(kind STREQUAL "rfs")
      set(empty " (code 1 for an image with ImgLen 0, which the writer cannot place)")
    endif()
    message(WARNING "${arg_WHAT}: ${kind}: partition ${id} (${name}) has size 0 on this board, so "
                    "the programmer cannot write this image: it refuses it with code 2 in "
                    "Flag[${id}] of the result record${empty}, the run ends with \"Program "
                    "Terminated: FAIL\" and fwprog-host with exit status 1.")
  endforeach()
  if("dtb" IN_LIST kinds AND NOT "lnx" IN_LIST kinds)
    message(WARNING "${arg_WHAT}: dtb is carried without lnx: the programmer writes the device "
                    "tree only while it writes a kernel, so this one is neither written nor "
                    "reported.")
  endif()
endfunction()

# fwprog_image_command(<out-var> TOOL <fwprog-image> OUTPUT <file> KIND <kind> [LENGTH <n>]
#                      [SEED <s>] [CRC32 <v>] [VER_NUM <v>] [VER_DATE <v>] [IMG_LEN <v>]
#                      [MEM_ADDR <v>] [FLAG <v>] [MAGIC <v>])
# The command line that makes one generated image. LENGTH and SEED default to the default
# configuration's for its five kinds (required for the others); the header words default as the
# default configuration has them for the kind, and every one given replaces its computed value.
function(fwprog_image_command out)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TOOL;OUTPUT;KIND;LENGTH;SEED;${_FWPROG_IMAGE_WORDS}" "")
  if(NOT arg_KIND IN_LIST FWPROG_PAYLOAD_KINDS)
    message(FATAL_ERROR "image ${arg_OUTPUT}: unknown kind \"${arg_KIND}\" "
                        "(kinds: ${FWPROG_PAYLOAD_KINDS})")
  endif()
  foreach(field LENGTH SEED)
    if("${arg_${field}}" STREQUAL "")
      set(arg_${field} "${FWPROG_DEFAULT_${arg_KIND}_${field}}")
    endif()
  endforeach()
  if("${arg_LENGTH}" STREQUAL "")
    message(FATAL_ERROR "image ${arg_OUTPUT}: kind ${arg_KIND} has no default length; give LENGTH")
  endif()
  if("${arg_SEED}" STREQUAL "")
    set(arg_SEED 0)
  endif()

  set(defaults_VER_NUM ${FWPROG_DEFAULT_VER_NUM})
  set(defaults_VER_DATE ${FWPROG_DEFAULT_VER_DATE})
  set(defaults_MEM_ADDR "${FWPROG_DEFAULT_${arg_KIND}_MEM_ADDR}")
  if(arg_KIND IN_LIST FWPROG_PAYLOAD_LENGTH_FLAG_KINDS)
    math(EXPR defaults_FLAG "${arg_LENGTH} << 4" OUTPUT_FORMAT HEXADECIMAL)
  endif()

  set(cmd ${arg_TOOL} wrap --random ${arg_LENGTH} --seed ${arg_SEED} --output ${arg_OUTPUT})
  foreach(word ${_FWPROG_IMAGE_WORDS})
    set(value "${arg_${word}}")
    if("${value}" STREQUAL "")
      set(value "${defaults_${word}}")
    endif()
    if(NOT "${value}" STREQUAL "")
      string(TOLOWER "${word}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND cmd --${option} ${value})
    endif()
  endforeach()
  set(${out} "${cmd}" PARENT_SCOPE)
endfunction()

# fwprog_payload_parse(<spec> <prefix> WHAT <name> [BASE_DIR <dir>] [GENERATED <files...>]
#                      [REMOVES <files...>] [WARN])
# Splits a payload spec and refuses what cannot be laid out or cannot fit, with a message naming
# <name>; a refusal first removes the files in REMOVES (the outputs of the build the payload is
# for). WARN adds the warnings of fwprog_payload_warnings.
#   <prefix>_MODE   DEFAULT, NONE or FILES
#   <prefix>_KINDS  the kinds given (FILES), in the order given
#   <prefix>_FILES  their absolute paths (relative ones are taken from BASE_DIR)
#   <prefix>_IMGLEN their ImgLen words (FILES; empty for a GENERATED file not made yet)
# Files named in GENERATED are made by the build later: their length, and the fit of a payload
# with one, are checked by the firmware build, which sees them made.
function(fwprog_payload_parse spec prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WARN" "WHAT;BASE_DIR" "GENERATED;REMOVES")
  set(_FWPROG_REFUSAL_REMOVES ${arg_REMOVES})  # seen by _fwprog_refuse below this call
  if(NOT arg_BASE_DIR)
    set(arg_BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  string(STRIP "${spec}" spec)
  set(kinds "")
  set(files "")
  set(imglens "")
  if(spec STREQUAL "" OR spec STREQUAL "default")
    set(mode DEFAULT)
  elseif(spec STREQUAL "none")
    set(mode NONE)
  else()
    set(mode FILES)
    set(all_known TRUE)
    foreach(entry IN LISTS spec)
      string(STRIP "${entry}" entry)
      if(entry STREQUAL "")
        continue()
      endif()
      if(NOT entry MATCHES "^([^=]*)=(.+)$")
        _fwprog_refuse("${arg_WHAT}: \"${entry}\" is not kind=file "
                       "(the payload is \"default\", \"none\" or kind=file;kind=file...)")
      endif()
      string(STRIP "${CMAKE_MATCH_1}" kind)
      string(STRIP "${CMAKE_MATCH_2}" file)
      if(NOT kind IN_LIST FWPROG_PAYLOAD_KINDS)
        _fwprog_refuse("${arg_WHAT}: unknown kind \"${kind}\" in \"${entry}\" "
                       "(kinds: ${FWPROG_PAYLOAD_KINDS})")
      endif()
      if(kind IN_LIST kinds)
        _fwprog_refuse("${arg_WHAT}: kind \"${kind}\" is given twice; each kind carries "
                       "at most one image")
      endif()
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${arg_BASE_DIR}")
      if(file IN_LIST arg_GENERATED)
        set(imglen "")
        set(all_known FALSE)
      else()
        fwprog_payload_check_file(imglen "${kind}" "${file}" WHAT "${arg_WHAT}")
      endif()
      list(APPEND kinds ${kind})
      list(APPEND files "${file}")
      list(APPEND imglens "${imglen}")
    endforeach()
    if(NOT kinds)
      _fwprog_refuse("${arg_WHAT}: \"${spec}\" names no image")
    endif()
  endif()
  if(mode STREQUAL "DEFAULT")
    foreach(kind ${FWPROG_DEFAULT_KINDS})
      list(APPEND fit_kinds ${kind})
      list(APPEND fit_imglens ${FWPROG_DEFAULT_${kind}_LENGTH})
    endforeach()
    fwprog_payload_check_fit("${fit_kinds}" "${fit_imglens}" WHAT "${arg_WHAT}")
  elseif(mode STREQUAL "FILES" AND all_known)
    fwprog_payload_check_fit("${kinds}" "${imglens}" WHAT "${arg_WHAT}")
  endif()
  if(arg_WARN AND mode STREQUAL "NONE")
    message(WARNING "${arg_WHAT}: none: the payload carries no image, so a run erases the whole "
                    "device and writes no image into it: it prints an empty report and \"Program "
                    "Terminated: SUCCESS\", and fwprog-host exits 0.")
  endif()
  if(arg_WARN)
    fwprog_payload_warnings("${kinds}" WHAT "${arg_WHAT}")
  endif()
  set(${prefix}_MODE ${mode} PARENT_SCOPE)
  set(${prefix}_KINDS "${kinds}" PARENT_SCOPE)
  set(${prefix}_FILES "${files}" PARENT_SCOPE)
  set(${prefix}_IMGLEN "${imglens}" PARENT_SCOPE)
endfunction()

# fwprog_payload_check_file(<out-imglen> <kind> <file> WHAT <name>)
# The header's ImgLen of a headered image file, which must be exactly 256 + ImgLen bytes long.
function(fwprog_payload_check_file out kind file)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "WHAT" "")
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    _fwprog_refuse("${arg_WHAT}: ${kind}=${file}: no such file")
  endif()
  file(SIZE "${file}" size)
  if(size LESS 256)
    _fwprog_refuse("${arg_WHAT}: ${kind}=${file} is ${size} bytes long, shorter than the "
                   "256-byte image header")
  endif()
  file(READ "${file}" hex OFFSET 12 LIMIT 4 HEX)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" hex "${hex}")
  math(EXPR imglen "0x${hex}")
  math(EXPR expected "256 + ${imglen}")
  if(NOT size EQUAL expected)
    _fwprog_refuse("${arg_WHAT}: ${kind}=${file} is ${size} bytes long, but its header's "
                   "ImgLen ${imglen} makes an image of 256 + ${imglen} = ${expected} bytes")
  endif()
  set(${out} ${imglen} PARENT_SCOPE)
endfunction()
