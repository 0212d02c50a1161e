/* Fixed-width types of the firmware; every on-flash and register layout is written in these. */
#ifndef ZORV_TYPES_H
#define ZORV_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;

#define ZORV_PACKED __attribute__((packed))

#endif
