# Load regions of the carried system software, reported in the meta record. They belong to that
# image, not to the programmer, so they are settings of the build: one cache variable per
# constant, with the values of the system software carried by default. A value may be written in
# decimal or with 0x. A constant whose value is 0 becomes a zero-initialised variable, so it
# lands in .bss; the others are constants in read-only data.
#
# Sets FWPROG_REGION_INFO_SOURCE to the generated unit ZorvFwLoader_RegionInfo.cpp.

set(_fwprog_region_info
  # constant            cache variable                  default
  Region0RoBase         FWPROG_REGION0_RO_BASE          0xA0001000
  Region0RoLength       FWPROG_REGION0_RO_LENGTH        0x4822F4
  Region0RwBase         FWPROG_REGION0_RW_BASE          0xA04A9000
  Region0RwLength       FWPROG_REGION0_RW_LENGTH        0x6E03C
  Region5RoBase         FWPROG_REGION5_RO_BASE          0xA0483300
  Region5RoLength       FWPROG_REGION5_RO_LENGTH        0
  Region5RwBase         FWPROG_REGION5_RW_BASE          0xA0517040
  Region5RwLength       FWPROG_REGION5_RW_LENGTH        0
  LinkerStubBase        FWPROG_LINKER_STUB_BASE         0xA03ACEF0
  LinkerStubLength      FWPROG_LINKER_STUB_LENGTH       0x48
  DspBufBase            FWPROG_DSP_BUF_BASE             0xA0484000
  DspBufLength          FWPROG_DSP_BUF_LENGTH           0x24A78)

set(FWPROG_REGION_INFO_DEFINITIONS "")
list(LENGTH _fwprog_region_info _fwprog_count)
math(EXPR _fwprog_last "${_fwprog_count} - 1")
foreach(_i RANGE 0 ${_fwprog_last} 3)
  math(EXPR _j "${_i} + 1")
  math(EXPR _k "${_i} + 2")
  list(GET _fwprog_region_info ${_i} _name)
  list(GET _fwprog_region_info ${_j} _var)
  list(GET _fwprog_region_info ${_k} _default)
  set(${_var} "${_default}" CACHE STRING
      "${_name} of the meta record's load regions (32-bit, decimal or 0x...)")

  # Checked here so that a typo fails the configure instead of the firmware's compile.
  if(NOT "${${_var}}" MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "${_var}=\"${${_var}}\": not a decimal or 0x number")
  endif()
  math(EXPR _value "${${_var}}")
  if(_value GREATER 4294967295)
    message(FATAL_ERROR "${_var}=${${_var}}: does not fit in 32 bits")
  endif()
  math(EXPR _hex "${_value}" OUTPUT_FORMAT HEXADECIMAL)

  if(_value EQUAL 0)
    string(APPEND FWPROG_REGION_INFO_DEFINITIONS "UINT32 ${_name};\n")
  else()
    string(APPEND FWPROG_REGION_INFO_DEFINITIONS "extern const UINT32 ${_name} = ${_hex}u;\n")
  endif()
endforeach()

set(FWPROG_REGION_INFO_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/ssp/fwprog/ZorvFwLoader_RegionInfo.cpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ZorvFwLoader_RegionInfo.cpp.in
               ${FWPROG_REGION_INFO_SOURCE} @ONLY)
