# The payload's vocabulary, shared by the superbuild (which checks FWPROG_IMAGES when it is
# configured and declares test images) and the firmware build (which lays the blobs out):
#
#   FWPROG_IMAGES   unset, "" or "default": the five generated images below
#                   "none": no image
#                   "kind=file;kind=file...": headered image files (256-byte header + ImgLen
#                   bytes), kinds bst bld pba sys dsp rom lnx dtb rfs, each at most once
#
# The build checks only what it needs to lay a blob out (the kind, and a file length of 256 +
# ImgLen); magic, version, date and CRC-32 are the programmer's checks, so a test payload can
# carry a bad one.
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

# fwprog_payload_parse(<spec> <prefix> WHAT <name> [BASE_DIR <dir>] [GENERATED <files...>])
# Splits a payload spec and refuses what cannot be laid out, with a message naming <name>:
#   <prefix>_MODE   DEFAULT, NONE or FILES
#   <prefix>_KINDS  the kinds given (FILES), in the order given
#   <prefix>_FILES  their absolute paths (relative ones are taken from BASE_DIR)
#   <prefix>_IMGLEN their ImgLen words (FILES; empty for a GENERATED file not made yet)
# Files named in GENERATED are made by the build later: their length is checked by the
# firmware build, which sees them made.
function(fwprog_payload_parse spec prefix)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WHAT;BASE_DIR" "GENERATED")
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
    foreach(entry IN LISTS spec)
      string(STRIP "${entry}" entry)
      if(entry STREQUAL "")
        continue()
      endif()
      if(NOT entry MATCHES "^([^=]*)=(.+)$")
        message(FATAL_ERROR "${arg_WHAT}: \"${entry}\" is not kind=file "
                            "(the payload is \"default\", \"none\" or kind=file;kind=file...)")
      endif()
      string(STRIP "${CMAKE_MATCH_1}" kind)
      string(STRIP "${CMAKE_MATCH_2}" file)
      if(NOT kind IN_LIST FWPROG_PAYLOAD_KINDS)
        message(FATAL_ERROR "${arg_WHAT}: unknown kind \"${kind}\" in \"${entry}\" "
                            "(kinds: ${FWPROG_PAYLOAD_KINDS})")
      endif()
      if(kind IN_LIST kinds)
        message(FATAL_ERROR "${arg_WHAT}: kind \"${kind}\" is given twice; each kind carries "
                            "at most one image")
      endif()
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${arg_BASE_DIR}")
      if(file IN_LIST arg_GENERATED)
        set(imglen "")
      else()
        fwprog_payload_check_file(imglen "${kind}" "${file}" WHAT "${arg_WHAT}")
      endif()
      list(APPEND kinds ${kind})
      list(APPEND files "${file}")
      list(APPEND imglens "${imglen}")
    endforeach()
    if(NOT kinds)
      message(FATAL_ERROR "${arg_WHAT}: \"${spec}\" names no image")
    endif()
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
    message(FATAL_ERROR "${arg_WHAT}: ${kind}=${file}: no such file")
  endif()
  file(SIZE "${file}" size)
  if(size LESS 256)
    message(FATAL_ERROR "${arg_WHAT}: ${kind}=${file} is ${size} bytes long, shorter than the "
                        "256-byte image header")
  endif()
  file(READ "${file}" hex OFFSET 12 LIMIT 4 HEX)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" hex "${hex}")
  math(EXPR imglen "0x${hex}")
  math(EXPR expected "256 + ${imglen}")
  if(NOT size EQUAL expected)
    message(FATAL_ERROR "${arg_WHAT}: ${kind}=${file} is ${size} bytes long, but its header's "
                        "ImgLen ${imglen} makes an image of 256 + ${imglen} = ${expected} bytes")
  endif()
  set(${out} ${imglen} PARENT_SCOPE)
endfunction()
