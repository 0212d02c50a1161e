/*
 * Reset and clock controller at 0xEC170000: the PLL words of the ten PLLs, the reference
 * selections, the UART clock, the flash-path soft reset and the pin drive strengths. Only the
 * registers the program touches are named; the rest of the block is reserved padding.
 */
#ifndef ZORV_CSL_RCT_H
#define ZORV_CSL_RCT_H

#include "ZorvTypes.h"

#define ZORV_RCT_BASE_ADDR 0xEC170000u

/* PLL control word. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 WriteEnable : 1;        /* [0] a 0, 1, 0 pulse latches the word */
        UINT32 EnableFastlock : 1;     /* [1] */
        UINT32 Bypass : 1;             /* [2] reference passed through */
        UINT32 FractionalMode : 1;     /* [3] Fraction adds to the multiplier */
        UINT32 ForcePllReset : 1;      /* [4] */
        UINT32 PowerDown : 1;          /* [5] */
        UINT32 HaltVCO : 1;            /* [6] */
        UINT32 TristateLoopFilter : 1; /* [7] */
        UINT32 PllToutAsync : 4;       /* [11:8] */
        UINT32 Sdiv : 4;               /* [15:12] reference multiplier - 1 */
        UINT32 Sout : 4;               /* [19:16] output divider - 1 */
        UINT32 ForcePllLock : 1;       /* [20] */
        UINT32 ForcePllBypass : 1;     /* [21] */
        UINT32 DsmReset : 1;           /* [22] */
        UINT32 Reserved0 : 1;          /* [23] */
        UINT32 IntProg : 7;            /* [30:24] integer multiplier - 1 */
        UINT32 Reserved1 : 1;          /* [31] */
    } Bits;
} ZORV_PLL_CTRL_REG_u;

/* Second analogue configuration word. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 CtrlAbility : 16;       /* [15:0] */
        UINT32 ChargePumpCurrent : 8;  /* [23:16] */
        UINT32 Reserved : 8;           /* [31:24] */
    } Bits;
} ZORV_PLL_CTRL2_REG_u;

/* Third analogue configuration word. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 VcoSlow : 1;            /* [0] */
        UINT32 VcoRange : 2;           /* [2:1] */
        UINT32 VcoClamp : 2;           /* [4:3] */
        UINT32 DsmDitherEnable : 1;    /* [5] */
        UINT32 Reserved0 : 1;          /* [6] */
        UINT32 DsmDitherGain : 2;      /* [8:7] */
        UINT32 Reserved1 : 4;          /* [12:9] */
        UINT32 LpfRz : 4;              /* [16:13] */
        UINT32 IrefCtrl : 3;           /* [19:17] */
        UINT32 BypassJDiv : 1;         /* [20] */
        UINT32 BypassJDout : 1;        /* [21] */
        UINT32 SelI15UB : 1;           /* [22] */
        UINT32 Reserved2 : 9;          /* [31:23] */
    } Bits;
} ZORV_PLL_CTRL3_REG_u;

/* Fractional part of the multiplier in units of 2^-32, signed. */
typedef union {
    UINT32 Data;
    INT32 Value;
} ZORV_PLL_FRACTION_REG_u;

/* Pre- and post-scaler of a PLL. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 WriteEnable : 1;        /* [0] a 0, 1, 0 pulse latches the divider */
        UINT32 Reserved0 : 3;          /* [3:1] */
        UINT32 IntDivValue : 4;        /* [7:4] divider - 1 */
        UINT32 Reserved1 : 24;         /* [31:8] */
    } Bits;
} ZORV_JDIV_SCALER_REG_u;

/* Reference from an external source (1) or from the main reference (0). */
typedef union {
    UINT32 Data;
    struct {
        UINT32 ClkRefSel : 1;          /* [0] */
        UINT32 Reserved : 31;          /* [31:1] */
    } Bits;
} ZORV_CLK_REF_EXTERNAL_REG_u;

/* Audio clock from the external audio clock (1) instead of the PLL. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 ExtClkSrc : 1;          /* [0] */
        UINT32 Reserved : 31;          /* [31:1] */
    } Bits;
} ZORV_USE_EXTERNAL_CLK_REG_u;

/* Which external source feeds a reference. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 ExtClkSrcFromVIN : 2;   /* [1:0] */
        UINT32 Reserved : 30;          /* [31:2] */
    } Bits;
} ZORV_USE_EXTERNAL_VIN_CLK_REG_u;

/* The VOUT LCD domain runs from the VOUT TV clock (1). */
typedef union {
    UINT32 Data;
    struct {
        UINT32 UseCommonVOClk : 1;     /* [0] */
        UINT32 Reserved : 31;          /* [31:1] */
    } Bits;
} ZORV_USE_COMMON_VO_CLOCK_REG_u;

/* Soft resets of the flash path. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 FlashReset : 1;         /* [0] */
        UINT32 CfReset : 1;            /* [1] */
        UINT32 Reserved0 : 1;          /* [2] */
        UINT32 FioReset1 : 1;          /* [3] */
        UINT32 Reserved1 : 28;         /* [31:4] */
    } Bits;
} ZORV_PLL_SOFT_RESET1_REG_u;

/* UART clock divider. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 Divider : 24;           /* [23:0] */
        UINT32 Reserved : 8;           /* [31:24] */
    } Bits;
} ZORV_UART_CLK_DIVIDER_REG_u;

/* UART clock source. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 ClkSrcSel : 2;          /* [1:0] */
        UINT32 Reserved : 30;          /* [31:2] */
    } Bits;
} ZORV_UART_CLK_SRC_SEL_REG_u;

/* Drive strength of one GPIO group: bit b of DS0 and DS1 stands for pin b. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 Pin0 : 1;  UINT32 Pin1 : 1;  UINT32 Pin2 : 1;  UINT32 Pin3 : 1;
        UINT32 Pin4 : 1;  UINT32 Pin5 : 1;  UINT32 Pin6 : 1;  UINT32 Pin7 : 1;
        UINT32 Pin8 : 1;  UINT32 Pin9 : 1;  UINT32 Pin10 : 1; UINT32 Pin11 : 1;
        UINT32 Pin12 : 1; UINT32 Pin13 : 1; UINT32 Pin14 : 1; UINT32 Pin15 : 1;
        UINT32 Pin16 : 1; UINT32 Pin17 : 1; UINT32 Pin18 : 1; UINT32 Pin19 : 1;
        UINT32 Pin20 : 1; UINT32 Pin21 : 1; UINT32 Pin22 : 1; UINT32 Pin23 : 1;
        UINT32 Pin24 : 1; UINT32 Pin25 : 1; UINT32 Pin26 : 1; UINT32 Pin27 : 1;
        UINT32 Pin28 : 1; UINT32 Pin29 : 1; UINT32 Pin30 : 1; UINT32 Pin31 : 1;
    } Bits;
} ZORV_GPIO_DS_REG_u;

typedef struct {
    volatile ZORV_GPIO_DS_REG_u DS0;
    volatile ZORV_GPIO_DS_REG_u DS1;
} ZORV_GPIO_DS_CTRL_REG_s;

typedef struct {
    volatile ZORV_PLL_CTRL_REG_u CoreCtrl;                 /* 0x000 */
    volatile ZORV_PLL_FRACTION_REG_u CoreFraction;         /* 0x004 */
    volatile UINT32 Reserved0[7];                          /* 0x008 */
    volatile ZORV_PLL_CTRL_REG_u SensorCtrl;               /* 0x024 */
    volatile ZORV_PLL_FRACTION_REG_u SensorFraction;       /* 0x028 */
    volatile UINT32 Reserved1;                             /* 0x02C */
    volatile ZORV_JDIV_SCALER_REG_u SensorPostscaler;      /* 0x030 */
    volatile UINT32 Reserved2;                             /* 0x034 */
    volatile ZORV_UART_CLK_DIVIDER_REG_u UartDivider;      /* 0x038 */
    volatile UINT32 Reserved3[4];                          /* 0x03C */
    volatile ZORV_JDIV_SCALER_REG_u SensorPrescaler;       /* 0x04C */
    volatile UINT32 Reserved4;                             /* 0x050 */
    volatile ZORV_PLL_CTRL_REG_u AudioCtrl;                /* 0x054 */
    volatile ZORV_PLL_FRACTION_REG_u AudioFraction;        /* 0x058 */
    volatile ZORV_JDIV_SCALER_REG_u AudioPostscaler;       /* 0x05C */
    volatile ZORV_JDIV_SCALER_REG_u AudioPrescaler;        /* 0x060 */
    volatile UINT32 Reserved5[4];                          /* 0x064 */
    volatile ZORV_PLL_SOFT_RESET1_REG_u SoftReset1;        /* 0x074 */
    volatile UINT32 Reserved6[11];                         /* 0x078 */
    volatile ZORV_CLK_REF_EXTERNAL_REG_u AudioRefClkCtrl0; /* 0x0A4 */
    volatile ZORV_USE_EXTERNAL_CLK_REG_u AudioExtClkCtrl;  /* 0x0A8 */
    volatile ZORV_CLK_REF_EXTERNAL_REG_u HdmiRefClkCtrl;   /* 0x0AC */
    volatile UINT32 Reserved7;                             /* 0x0B0 */
    volatile ZORV_USE_EXTERNAL_VIN_CLK_REG_u AudioRefClkCtrl1;   /* 0x0B4 */
    volatile ZORV_USE_EXTERNAL_VIN_CLK_REG_u VoutTvRefClkCtrl1;  /* 0x0B8 */
    volatile UINT32 Reserved8;                             /* 0x0BC */
    volatile ZORV_PLL_CTRL_REG_u VoutLcdCtrl;              /* 0x0C0 */
    volatile ZORV_PLL_FRACTION_REG_u VoutLcdFraction;      /* 0x0C4 */
    volatile ZORV_JDIV_SCALER_REG_u VoutLcdPrescaler;      /* 0x0C8 */
    volatile ZORV_JDIV_SCALER_REG_u VoutLcdPostscaler;     /* 0x0CC */
    volatile ZORV_USE_EXTERNAL_VIN_CLK_REG_u VoutLcdRefClkCtrl1; /* 0x0D0 */
    volatile UINT32 Reserved9;                             /* 0x0D4 */
    volatile ZORV_CLK_REF_EXTERNAL_REG_u VoutLcdRefClkCtrl0;     /* 0x0D8 */
    volatile ZORV_PLL_CTRL_REG_u DdrCtrl;                  /* 0x0DC */
    volatile ZORV_PLL_FRACTION_REG_u DdrFraction;          /* 0x0E0 */
    volatile ZORV_PLL_CTRL_REG_u IdspCtrl;                 /* 0x0E4 */
    volatile ZORV_PLL_FRACTION_REG_u IdspFraction;         /* 0x0E8 */
    volatile UINT32 Reserved10[5];                         /* 0x0EC */
    volatile ZORV_PLL_CTRL2_REG_u CoreCtrl2;               /* 0x100 */
    volatile ZORV_PLL_CTRL3_REG_u CoreCtrl3;               /* 0x104 */
    volatile ZORV_PLL_CTRL2_REG_u IdspCtrl2;               /* 0x108 */
    volatile ZORV_PLL_CTRL3_REG_u IdspCtrl3;               /* 0x10C */
    volatile ZORV_PLL_CTRL2_REG_u DdrCtrl2;                /* 0x110 */
    volatile ZORV_PLL_CTRL3_REG_u DdrCtrl3;                /* 0x114 */
    volatile UINT32 Reserved11;                            /* 0x118 */
    volatile ZORV_PLL_CTRL2_REG_u SensorCtrl2;             /* 0x11C */
    volatile ZORV_PLL_CTRL3_REG_u SensorCtrl3;             /* 0x120 */
    volatile ZORV_PLL_CTRL2_REG_u AudioCtrl2;              /* 0x124 */
    volatile UINT32 Reserved12;                            /* 0x128 */
    volatile ZORV_PLL_CTRL3_REG_u AudioCtrl3;              /* 0x12C */
    volatile UINT32 Reserved13[3];                         /* 0x130 */
    volatile ZORV_PLL_CTRL2_REG_u VoutLcdCtrl2;            /* 0x13C */
    volatile ZORV_PLL_CTRL3_REG_u VoutLcdCtrl3;            /* 0x140 */
    volatile UINT32 Reserved14[3];                         /* 0x144 */
    volatile ZORV_PLL_CTRL2_REG_u HdmiCtrl2;               /* 0x150 */
    volatile ZORV_PLL_CTRL3_REG_u HdmiCtrl3;               /* 0x154 */
    volatile UINT32 Reserved15[3];                         /* 0x158 */
    volatile ZORV_PLL_CTRL_REG_u HdmiCtrl;                 /* 0x164 */
    volatile ZORV_PLL_FRACTION_REG_u HdmiFraction;         /* 0x168 */
    volatile UINT32 Reserved16;                            /* 0x16C */
    volatile ZORV_JDIV_SCALER_REG_u HdmiPrescaler;         /* 0x170 */
    volatile UINT32 Reserved17[21];                        /* 0x174 */
    volatile ZORV_UART_CLK_SRC_SEL_REG_u UartClkSrcSel;    /* 0x1C8 */
    volatile UINT32 Reserved18[2];                         /* 0x1CC */
    volatile ZORV_USE_COMMON_VO_CLOCK_REG_u VoutLcdUseVoutTvClk; /* 0x1D4 */
    volatile UINT32 Reserved19[7];                         /* 0x1D8 */
    volatile ZORV_JDIV_SCALER_REG_u IdspPostscaler;        /* 0x1F4 */
    volatile UINT32 Reserved20[27];                        /* 0x1F8 */
    volatile ZORV_PLL_CTRL_REG_u CortexCtrl;               /* 0x264 */
    volatile ZORV_PLL_FRACTION_REG_u CortexFraction;       /* 0x268 */
    volatile ZORV_PLL_CTRL2_REG_u CortexCtrl2;             /* 0x26C */
    volatile ZORV_PLL_CTRL3_REG_u CortexCtrl3;             /* 0x270 */
    volatile UINT32 Reserved21[40];                        /* 0x274 */
    ZORV_GPIO_DS_CTRL_REG_s IoCtrlGpioDS[4];               /* 0x314 */
    volatile UINT32 Reserved22[94];                        /* 0x334 */
    volatile ZORV_PLL_CTRL_REG_u SdCtrl;                   /* 0x4AC */
    volatile ZORV_PLL_FRACTION_REG_u SdFraction;           /* 0x4B0 */
    volatile ZORV_PLL_CTRL2_REG_u SdCtrl2;                 /* 0x4B4 */
    volatile ZORV_PLL_CTRL3_REG_u SdCtrl3;                 /* 0x4B8 */
    volatile UINT32 Reserved23[25];                        /* 0x4BC */
    volatile ZORV_PLL_CTRL_REG_u EnetCtrl;                 /* 0x520 */
    volatile ZORV_PLL_FRACTION_REG_u EnetFraction;         /* 0x524 */
    volatile ZORV_PLL_CTRL2_REG_u EnetCtrl2;               /* 0x528 */
    volatile ZORV_PLL_CTRL3_REG_u EnetCtrl3;               /* 0x52C */
    volatile UINT32 Reserved24;                            /* 0x530 */
    volatile ZORV_JDIV_SCALER_REG_u EnetPostscaler;        /* 0x534 */
} ZORV_RCT_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_RCT_REG_s *const pZorvRCT_Reg;

#ifdef __cplusplus
}
#endif

#endif
