# The firmware builds of the superbuild: the product (`firmware`) and further variants with their
# own payloads for tests, each an ExternalProject of firmware/ with the ARM toolchain.
#
# Every firmware build gets every cache variable of the superbuild whose name starts with
# FWPROG_ (so a -DFWPROG_...=... given to `cmake --preset` reaches the firmware), its payload in
# FWPROG_IMAGES, and the host-built image tool in FWPROG_IMAGE_TOOL, which is built first.
#
#   fwprog_image(NAME <name> KIND <kind> [LENGTH <n>] [SEED <s>]
#                [CRC32 <v>] [VER_NUM <v>] [VER_DATE <v>] [IMG_LEN <v>] [MEM_ADDR <v>]
#                [FLAG <v>] [MAGIC <v>])
#       A generated test image: LENGTH bytes of pseudo-random data from SEED behind a header
#       whose words are the default configuration's for KIND (VerNum 1.1.0, the default
#       VerDate, MemAddr of the system software, Flag = ImgLen << 4 for sys, dsp and rom, the CRC-32
#       of the data, ImgLen, the magic), each word given replacing its computed value (a wrong
#       CRC-32, a wrong magic, a version or date of 0...). LENGTH and SEED default to the
#       default configuration's for bst, bld, sys, dsp and rom. Made at build time into
#       <build>/images/<name>.img; the path is set in FWPROG_IMAGE_<name>.
#
#   fwprog_firmware_variant(NAME <name> IMAGES <spec> [FOR <targets>...])
#       A firmware build carrying <spec> (the syntax of FWPROG_IMAGES; files from fwprog_image
#       may be named, they are made first) into <build>/variants/<name>/fwprog.elf and
#       fwprog.bin. The paths are set in FWPROG_VARIANT_<name>_ELF and _BIN, and each target in
#       FOR depends on the variant and gets them as the compile definitions
#       FWPROG_VARIANT_<NAME>_ELF and FWPROG_VARIANT_<NAME>_BIN (NAME in capitals), e.g.
#
#           fwprog_image(NAME bst KIND bst)
#           fwprog_image(NAME bld_bad_crc KIND bld CRC32 0x12345678)
#           fwprog_firmware_variant(NAME bad_crc FOR tests_e2e
#               IMAGES "bst=${FWPROG_IMAGE_bst};bld=${FWPROG_IMAGE_bld_bad_crc}")
#           // in a test of tests_e2e: board.machine().LoadElf(FWPROG_VARIANT_BAD_CRC_ELF);
include_guard(GLOBAL)
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/FwprogPayload.cmake)

get_filename_component(_FWPROG_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(FWPROG_VARIANTS_DIR ${CMAKE_BINARY_DIR}/variants)
set(FWPROG_TEST_IMAGES_DIR ${CMAKE_BINARY_DIR}/images)

# The -D arguments every firmware build's initial cache gets, FWPROG_IMAGES aside.
function(_fwprog_forwarded_cache_args out)
  set(args "")
  get_cmake_property(vars CACHE_VARIABLES)
  foreach(var ${vars})
    if(NOT var MATCHES "^FWPROG_" OR var STREQUAL "FWPROG_IMAGES")
      continue()
    endif()
    get_property(type CACHE ${var} PROPERTY TYPE)
    if(type STREQUAL "INTERNAL" OR type STREQUAL "STATIC")
      continue()
    endif()
    if(type STREQUAL "UNINITIALIZED")
      set(type STRING)
    endif()
    # A list value stays one variable: ExternalProject joins the items behind a -D again.
    list(APPEND args "-D${var}:${type}=$CACHE{${var}}")
  endforeach()
  set(${out} "${args}" PARENT_SCOPE)
endfunction()

# The canonical form of a spec, with absolute paths, as the firmware build receives it.
function(_fwprog_normalised_spec out prefix)
  if(${prefix}_MODE STREQUAL "FILES")
    set(spec "")
    foreach(kind file IN ZIP_LISTS ${prefix}_KINDS ${prefix}_FILES)
      list(APPEND spec "${kind}=${file}")
    endforeach()
  elseif(${prefix}_MODE STREQUAL "NONE")
    set(spec none)
  else()
    set(spec default)
  endif()
  set(${out} "${spec}" PARENT_SCOPE)
endfunction()

# _fwprog_add_firmware(<target> <binary-dir> <spec> [TERMINAL] [DEPENDS <targets>...])
function(_fwprog_add_firmware target dir spec)
  cmake_parse_arguments(PARSE_ARGV 3 arg "TERMINAL" "" "DEPENDS")
  _fwprog_forwarded_cache_args(cache_args)
  ExternalProject_Add(${target}
    SOURCE_DIR ${_FWPROG_SOURCE_DIR}/firmware
    BINARY_DIR ${dir}
    PREFIX ${CMAKE_BINARY_DIR}/${target}-prefix
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${_FWPROG_SOURCE_DIR}/cmake/arm-none-eabi.cmake
      -DCMAKE_BUILD_TYPE=Release
    CMAKE_CACHE_ARGS
      ${cache_args}
      -DFWPROG_IMAGE_TOOL:FILEPATH=$<TARGET_FILE:fwprog-image>
      -DFWPROG_PAYLOAD_WARNED:BOOL=ON
      "-DFWPROG_IMAGES:STRING=${spec}"
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ${arg_TERMINAL}
    DEPENDS fwprog-image ${arg_DEPENDS}
    BUILD_BYPRODUCTS ${dir}/fwprog.elf ${dir}/fwprog.bin)
endfunction()

# The product: FWPROG_IMAGES as given to this build, checked here so that a wrong one is refused
# when the superbuild is configured.
function(fwprog_firmware)
  fwprog_payload_parse("${FWPROG_IMAGES}" spec WHAT FWPROG_IMAGES BASE_DIR ${_FWPROG_SOURCE_DIR}
                       REMOVES ${CMAKE_BINARY_DIR}/firmware/fwprog.bin ${CMAKE_BINARY_DIR}/firmware/fwprog.elf)
  _fwprog_normalised_spec(normalised spec)
  _fwprog_add_firmware(firmware ${CMAKE_BINARY_DIR}/firmware "${normalised}" TERMINAL)
endfunction()

function(fwprog_image)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;KIND;LENGTH;SEED;${_FWPROG_IMAGE_WORDS}" "")
  if(NOT arg_NAME MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "fwprog_image: NAME \"${arg_NAME}\" is not a plain name")
  endif()
  set(file ${FWPROG_TEST_IMAGES_DIR}/${arg_NAME}.img)
  set(words "")
  foreach(field LENGTH SEED ${_FWPROG_IMAGE_WORDS})
    if(NOT "${arg_${field}}" STREQUAL "")
      list(APPEND words ${field} ${arg_${field}})
    endif()
  endforeach()
  fwprog_image_command(cmd TOOL $<TARGET_FILE:fwprog-image> OUTPUT ${file} KIND ${arg_KIND} ${words})
  add_custom_command(OUTPUT ${file} COMMAND ${cmd} DEPENDS fwprog-image
                     COMMENT "test image ${arg_NAME}" VERBATIM)
  add_custom_target(fwprog_image_${arg_NAME} DEPENDS ${file})
  set_property(GLOBAL APPEND PROPERTY _FWPROG_GENERATED_IMAGES ${file})
  set_property(GLOBAL APPEND PROPERTY _FWPROG_GENERATED_TARGETS fwprog_image_${arg_NAME})
  set(FWPROG_IMAGE_${arg_NAME} ${file} PARENT_SCOPE)
endfunction()

function(fwprog_firmware_variant)
  cmake_parse_arguments(arg "" "NAME" "IMAGES;FOR" ${ARGN})  # IMAGES is a list itself
  if(NOT arg_NAME MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "fwprog_firmware_variant: NAME \"${arg_NAME}\" is not a plain name")
  endif()
  get_property(generated GLOBAL PROPERTY _FWPROG_GENERATED_IMAGES)
  get_property(generators GLOBAL PROPERTY _FWPROG_GENERATED_TARGETS)
  set(dir ${FWPROG_VARIANTS_DIR}/${arg_NAME})
  fwprog_payload_parse("${arg_IMAGES}" spec WHAT "firmware variant ${arg_NAME}"
                       BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR} GENERATED ${generated}
                       REMOVES ${dir}/fwprog.bin ${dir}/fwprog.elf)
  set(depends "")
  foreach(file ${spec_FILES})
    list(FIND generated "${file}" i)
    if(i GREATER_EQUAL 0)
      list(GET generators ${i} generator)
      list(APPEND depends ${generator})
    endif()
  endforeach()
  _fwprog_normalised_spec(normalised spec)

  _fwprog_add_firmware(firmware_${arg_NAME} ${dir} "${normalised}" DEPENDS ${depends})
  string(TOUPPER "${arg_NAME}" upper)
  foreach(target ${arg_FOR})
    add_dependencies(${target} firmware_${arg_NAME})
    target_compile_definitions(${target} PUBLIC FWPROG_VARIANT_${upper}_ELF="${dir}/fwprog.elf"
                                                FWPROG_VARIANT_${upper}_BIN="${dir}/fwprog.bin")
  endforeach()
  set(FWPROG_VARIANT_${arg_NAME}_ELF ${dir}/fwprog.elf PARENT_SCOPE)
  set(FWPROG_VARIANT_${arg_NAME}_BIN ${dir}/fwprog.bin PARENT_SCOPE)
endfunction()
