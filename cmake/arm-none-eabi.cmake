# GNU Arm bare-metal toolchain (Debian's gcc-arm-none-eabi with newlib) for the Cortex-A9 firmware.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the raw image")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size of the firmware")

# No host libraries and no test executables for the target.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(ZORV_CPU_FLAGS "-mcpu=cortex-a9 -marm -mfpu=vfpv3 -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${ZORV_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZORV_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${ZORV_CPU_FLAGS}")
