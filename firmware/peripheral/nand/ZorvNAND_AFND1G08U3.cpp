#include "ZorvNAND_AFND1G08U3.h"

/* Timings from the device's data sheet, in nanoseconds. tALH is 88 ns here, not 8. */
extern "C" {

ZORV_NAND_DEV_INFO_s ZorvNAND_DevInfo = {
    "ATO AFND1G08U3_128MB_PG2K",
    ZORV_NAND_SIZE_1G_BITS,
    2112, /* PageSize */
    64,   /* SpareSize */
    64,   /* PagesPerBlock */
    1024, /* BlocksPerPlane */
    1024, /* BlocksPerZone */
    1,    /* TotalZones */
    1,    /* TotalPlanes */
    2,    /* ColumnCycles */
    2,    /* PageCycles */
    4,    /* IdCycles */
    1,    /* EccBits: configuration makes it 6 */
    1,    /* PlaneAddrMask */
    17,   /* tCLS */
    17,   /* tALS */
    25,   /* tCS */
    17,   /* tDS */
    10,   /* tCLH */
    88,   /* tALH */
    10,   /* tCH */
    10,   /* tDH */
    17,   /* tWP */
    15,   /* tWH */
    95,   /* tWB */
    25,   /* tRR */
    20,   /* tRP */
    20,   /* tREH */
    100,  /* tRB */
    70,   /* tCEH */
    15,   /* tREA */
    15,   /* tCLR */
    65,   /* tWHR */
    5,    /* tIR */
    100,  /* tWW */
    95,   /* tRHZ */
    15,   /* tAR */
};

}  // extern "C"
