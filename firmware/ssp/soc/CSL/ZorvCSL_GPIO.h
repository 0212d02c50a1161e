/*
 * GPIO groups and the pin multiplexer. A pin id carries the pin number in bits 0-11 and the
 * alternate function in bits 12-15 (0: general-purpose pin). Group = pin / 32, bit = pin % 32.
 */
#ifndef ZORV_CSL_GPIO_H
#define ZORV_CSL_GPIO_H

#include "ZorvTypes.h"

/* Each value is pin + function * 4096. To decode one, take id & 0xFFF as the pin and id >> 12 as
   the function, and only then split the pin into group and bit; dividing the whole id by 32 gives
   a wrong group. The largest value here is 26 + 4 * 4096 = 16410, which fits the 16-bit underlying
   type. */
typedef enum : UINT16 {
    GPIO_PIN_0 = 0,
    GPIO_PIN_1 = 1,
    GPIO_PIN_2 = 2,
    GPIO_PIN_3 = 3,
    GPIO_PIN_4 = 4,
    GPIO_PIN_5 = 5,
    GPIO_PIN_6 = 6,
    GPIO_PIN_7 = 7,
    GPIO_PIN_8 = 8,
    GPIO_PIN_9 = 9,
    GPIO_PIN_10 = 10,
    GPIO_PIN_11 = 11,
    GPIO_PIN_12 = 12,
    GPIO_PIN_13 = 13,
    GPIO_PIN_14 = 14,
    GPIO_PIN_15 = 15,
    GPIO_PIN_16 = 16,
    GPIO_PIN_17 = 17,
    GPIO_PIN_18 = 18,
    GPIO_PIN_19 = 19,
    GPIO_PIN_20 = 20,
    GPIO_PIN_21 = 21,
    GPIO_PIN_22 = 22,
    GPIO_PIN_23 = 23,
    GPIO_PIN_24 = 24,
    GPIO_PIN_25 = 25,
    GPIO_PIN_26 = 26,
    GPIO_PIN_27 = 27,
    GPIO_PIN_28 = 28,
    GPIO_PIN_29 = 29,
    GPIO_PIN_30 = 30,
    GPIO_PIN_31 = 31,
    GPIO_PIN_32 = 32,
    GPIO_PIN_33 = 33,
    GPIO_PIN_34 = 34,
    GPIO_PIN_35 = 35,
    GPIO_PIN_36 = 36,
    GPIO_PIN_37 = 37,
    GPIO_PIN_38 = 38,
    GPIO_PIN_39 = 39,
    GPIO_PIN_40 = 40,
    GPIO_PIN_41 = 41,
    GPIO_PIN_42 = 42,
    GPIO_PIN_43 = 43,
    GPIO_PIN_44 = 44,
    GPIO_PIN_45 = 45,
    GPIO_PIN_46 = 46,
    GPIO_PIN_47 = 47,
    GPIO_PIN_48 = 48,
    GPIO_PIN_49 = 49,
    GPIO_PIN_50 = 50,
    GPIO_PIN_51 = 51,
    GPIO_PIN_52 = 52,
    GPIO_PIN_53 = 53,
    GPIO_PIN_54 = 54,
    GPIO_PIN_55 = 55,
    GPIO_PIN_56 = 56,
    GPIO_PIN_57 = 57,
    GPIO_PIN_58 = 58,
    GPIO_PIN_59 = 59,
    GPIO_PIN_60 = 60,
    GPIO_PIN_61 = 61,
    GPIO_PIN_62 = 62,
    GPIO_PIN_63 = 63,
    GPIO_PIN_64 = 64,
    GPIO_PIN_65 = 65,
    GPIO_PIN_66 = 66,
    GPIO_PIN_67 = 67,
    GPIO_PIN_68 = 68,
    GPIO_PIN_69 = 69,
    GPIO_PIN_70 = 70,
    GPIO_PIN_71 = 71,
    GPIO_PIN_72 = 72,
    GPIO_PIN_73 = 73,
    GPIO_PIN_74 = 74,
    GPIO_PIN_75 = 75,
    GPIO_PIN_76 = 76,
    GPIO_PIN_77 = 77,
    GPIO_PIN_78 = 78,
    GPIO_PIN_79 = 79,
    GPIO_PIN_80 = 80,
    GPIO_PIN_81 = 81,
    GPIO_PIN_82 = 82,
    GPIO_PIN_83 = 83,
    GPIO_PIN_84 = 84,
    GPIO_PIN_85 = 85,
    GPIO_PIN_86 = 86,
    GPIO_PIN_87 = 87,
    GPIO_PIN_88 = 88,
    GPIO_PIN_89 = 89,
    GPIO_PIN_90 = 90,
    GPIO_PIN_91 = 91,
    GPIO_PIN_92 = 92,
    GPIO_PIN_93 = 93,
    GPIO_PIN_94 = 94,
    GPIO_PIN_95 = 95,
    GPIO_PIN_96 = 96,
    GPIO_PIN_97 = 97,
    GPIO_PIN_98 = 98,
    GPIO_PIN_99 = 99,
    GPIO_PIN_100 = 100,
    GPIO_PIN_101 = 101,
    GPIO_PIN_102 = 102,
    GPIO_PIN_103 = 103,
    GPIO_PIN_104 = 104,
    GPIO_PIN_105 = 105,
    GPIO_PIN_106 = 106,
    GPIO_PIN_107 = 107,
    GPIO_PIN_108 = 108,
    GPIO_PIN_109 = 109,
    GPIO_PIN_110 = 110,
    GPIO_PIN_111 = 111,
    GPIO_PIN_112 = 112,
    GPIO_PIN_113 = 113,

    /* From here on the ids carry an alternate function, so 1 + 1 * 4096 = 4097 names the same pin
       as GPIO_PIN_1 but compares unequal to it. Compare pins by their low 12 bits. Pins with no
       entry below, such as 0, 50 or 52, have only their plain id. */
    GPIO_PIN_1_EHCI_APP_PRT_OVCURR0 = 1 + 1 * 4096,
    GPIO_PIN_2_EHCI_APP_PRT_OVCURR1 = 2 + 1 * 4096,
    GPIO_PIN_3_EHCI_PRT_PWR_0 = 3 + 1 * 4096,
    GPIO_PIN_4_EHCI_PRT_PWR_1 = 4 + 1 * 4096,
    GPIO_PIN_15_UART_AHB_RX = 15 + 2 * 4096,
    GPIO_PIN_16_UART_AHB_TX = 16 + 2 * 4096,
    GPIO_PIN_18_UART_AHB_RTS_N = 18 + 2 * 4096,
    GPIO_PIN_23_SSI0_EN2 = 23 + 2 * 4096,
    /* Pins 24 to 26 are the only ones listed with function 4, and so the only ones that need a 1
       in RegValHi. The other alternate ids use function 1 or 2. */
    GPIO_PIN_24_ENET_2ND_REF_CLK = 24 + 4 * 4096,
    GPIO_PIN_25_ENET_MDC = 25 + 4 * 4096,
    GPIO_PIN_26_ENET_MDIO = 26 + 4 * 4096,
    GPIO_PIN_27_IDC0CLK = 27 + 1 * 4096,
    GPIO_PIN_28_IDC0DATA = 28 + 1 * 4096,
    GPIO_PIN_29_IDC1CLK = 29 + 1 * 4096,
    GPIO_PIN_30_IDC1DATA = 30 + 1 * 4096,
    /* This clock and its data line fall in different groups: pin 31 is group 0, bit 31, and pin 32
       is group 1, bit 0. Setting up the pair takes a call for each group. */
    GPIO_PIN_31_IDC2CLK = 31 + 1 * 4096,
    GPIO_PIN_32_IDC2DATA = 32 + 1 * 4096,
    GPIO_PIN_33_IR_IN = 33 + 1 * 4096,
    GPIO_PIN_34_SSI0_SCLK = 34 + 1 * 4096,
    GPIO_PIN_35_SSI0_TXD = 35 + 1 * 4096,
    GPIO_PIN_36_SSI0_RXD = 36 + 1 * 4096,
    GPIO_PIN_37_SSI0_EN0 = 37 + 1 * 4096,
    GPIO_PIN_38_SSI0_EN1 = 38 + 1 * 4096,
    GPIO_PIN_39_UART0RX = 39 + 1 * 4096,
    GPIO_PIN_40_UART0TX = 40 + 1 * 4096,
    GPIO_PIN_41_I2S_CLK = 41 + 1 * 4096,
    GPIO_PIN_42_I2S_SI = 42 + 1 * 4096,
    GPIO_PIN_43_I2S_SO = 43 + 1 * 4096,
    GPIO_PIN_44_I2S_WS = 44 + 1 * 4096,
    GPIO_PIN_45_CLK_AU = 45 + 1 * 4096,
    GPIO_PIN_46_RMII_ENET_TXEN = 46 + 1 * 4096,
    GPIO_PIN_47_RMII_ENET_TXD_0 = 47 + 1 * 4096,
    GPIO_PIN_48_RMII_ENET_TXD_1 = 48 + 1 * 4096,
    GPIO_PIN_49_RMII_ENET_RXD_0 = 49 + 1 * 4096,
    GPIO_PIN_51_RMII_ENET_RXER = 51 + 1 * 4096,
    /* The NAND signals are not contiguous: pins 54 to 56 and 61 to 63 are in group 1 and pins 64
       to 72 in group 2, with four SD pins in between. A group-wide write for NAND therefore also
       decides the function of those SD pins. */
    GPIO_PIN_55_NAND_CE = 55 + 2 * 4096,
    GPIO_PIN_56_NAND_RB = 56 + 2 * 4096,
    GPIO_PIN_57_SD_CLK = 57 + 2 * 4096,
    GPIO_PIN_58_SD_CMD = 58 + 2 * 4096,
    GPIO_PIN_59_SD_CD = 59 + 2 * 4096,
    GPIO_PIN_60_SD_WP = 60 + 2 * 4096,
    GPIO_PIN_61_NAND_RE = 61 + 2 * 4096,
    GPIO_PIN_62_NAND_WE = 62 + 2 * 4096,
    GPIO_PIN_63_NAND_ALE = 63 + 2 * 4096,
    GPIO_PIN_64_NAND_D_0 = 64 + 2 * 4096,
    GPIO_PIN_65_NAND_D_1 = 65 + 2 * 4096,
    GPIO_PIN_66_NAND_D_2 = 66 + 2 * 4096,
    GPIO_PIN_67_NAND_D_3 = 67 + 2 * 4096,
    GPIO_PIN_68_NAND_D_4 = 68 + 2 * 4096,
    GPIO_PIN_69_NAND_D_5 = 69 + 2 * 4096,
    GPIO_PIN_70_NAND_D_6 = 70 + 2 * 4096,
    GPIO_PIN_71_NAND_D_7 = 71 + 2 * 4096,
    GPIO_PIN_72_NAND_CLE = 72 + 2 * 4096,
    /* The SD data lines are bits 9 to 16 of group 2, whereas the SD clock, command, detect and
       protect pins are bits 25 to 28 of group 1. */
    GPIO_PIN_73_SD_D_0 = 73 + 2 * 4096,
    GPIO_PIN_74_SD_D_1 = 74 + 2 * 4096,
    GPIO_PIN_75_SD_D_2 = 75 + 2 * 4096,
    GPIO_PIN_76_SD_D_3 = 76 + 2 * 4096,
    GPIO_PIN_77_SD_D_4 = 77 + 2 * 4096,
    GPIO_PIN_78_SD_D_5 = 78 + 2 * 4096,
    GPIO_PIN_79_SD_D_6 = 79 + 2 * 4096,
    GPIO_PIN_80_SD_D_7 = 80 + 2 * 4096,
    GPIO_PIN_81_SDIO_CLK = 81 + 2 * 4096,
    GPIO_PIN_82_SDIO_CMD = 82 + 2 * 4096,
    GPIO_PIN_83_SDIO_D_0 = 83 + 2 * 4096,
    GPIO_PIN_84_SDIO_D_1 = 84 + 2 * 4096,
    GPIO_PIN_85_SDIO_D_2 = 85 + 2 * 4096,
    GPIO_PIN_86_SDIO_D_3 = 86 + 2 * 4096,
    GPIO_PIN_87_SDIO_CD = 87 + 2 * 4096,
    GPIO_PIN_88_SDIO_WP = 88 + 2 * 4096,
    GPIO_PIN_89_HDMITX_HPD = 89 + 1 * 4096,
    GPIO_PIN_90_HDMITX_CEC = 90 + 1 * 4096,
    GPIO_PIN_91_VIN_SVSYNC = 91 + 1 * 4096,
    GPIO_PIN_92_VIN_SHSYNC = 92 + 1 * 4096,
    /* Output n is pin 93 + n. The bus crosses a group boundary after output 2: pin 95 is group 2,
       bit 31, and pin 96 is group 3, bit 0. */
    GPIO_PIN_93_VD0_OUT_0 = 93 + 1 * 4096,
    GPIO_PIN_94_VD0_OUT_1 = 94 + 1 * 4096,
    GPIO_PIN_95_VD0_OUT_2 = 95 + 1 * 4096,
    GPIO_PIN_96_VD0_OUT_3 = 96 + 1 * 4096,
    GPIO_PIN_97_VD0_OUT_4 = 97 + 1 * 4096,
    GPIO_PIN_98_VD0_OUT_5 = 98 + 1 * 4096,
    GPIO_PIN_99_VD0_OUT_6 = 99 + 1 * 4096,
    GPIO_PIN_100_VD0_OUT_7 = 100 + 1 * 4096,
    GPIO_PIN_101_VD0_OUT_8 = 101 + 1 * 4096,
    GPIO_PIN_102_VD0_OUT_9 = 102 + 1 * 4096,
    GPIO_PIN_103_VD0_OUT_10 = 103 + 1 * 4096,
    GPIO_PIN_104_VD0_OUT_11 = 104 + 1 * 4096,
    GPIO_PIN_105_VD0_OUT_12 = 105 + 1 * 4096,
    GPIO_PIN_106_VD0_OUT_13 = 106 + 1 * 4096,
    GPIO_PIN_107_VD0_OUT_14 = 107 + 1 * 4096,
    GPIO_PIN_108_VD0_OUT_15 = 108 + 1 * 4096,
    GPIO_PIN_109_VD0_CLK = 109 + 1 * 4096,
    GPIO_PIN_110_VD0_VSYNC = 110 + 1 * 4096,
    GPIO_PIN_111_VD0_HSYNC = 111 + 1 * 4096,
    GPIO_PIN_112_VD0_HVLD = 112 + 1 * 4096,
    GPIO_PIN_113_PWM_0 = 113 + 1 * 4096,
    /* Stands out of pin order, which is harmless because every id has an explicit value. It
       belongs with the other NAND pins and is group 1, bit 22. */
    GPIO_PIN_54_NAND_WP = 54 + 2 * 4096,
} ZORV_GPIO_PIN_ID_e;

/* One more than the highest pin number, 113. Three full groups cover 96 pins, so group 3 has only
   18, in bits 0 to 17. This bounds the pin number, not the id, which is larger once a function is
   included. */
#define ZORV_NUM_GPIO_PIN 114

/* The last enumerator is the count, 4, and sizes both the table of GPIO bases and the
   multiplexer's RegSet. A new group must go before it, and then needs a base address as well. */
typedef enum : UINT32 {
    ZORV_GPIO_GROUP0 = 0,
    ZORV_GPIO_GROUP1,
    ZORV_GPIO_GROUP2,
    ZORV_GPIO_GROUP3,
    ZORV_NUM_GPIO_GROUP,
} ZORV_GPIO_GROUP_e;

/* One bit per pin of the group, named Prefix0 to Prefix31. */
#define ZORV_GPIO_PIN_BITS(P)                                                                  \
    UINT32 P##0 : 1; UINT32 P##1 : 1; UINT32 P##2 : 1; UINT32 P##3 : 1;                        \
    UINT32 P##4 : 1; UINT32 P##5 : 1; UINT32 P##6 : 1; UINT32 P##7 : 1;                        \
    UINT32 P##8 : 1; UINT32 P##9 : 1; UINT32 P##10 : 1; UINT32 P##11 : 1;                      \
    UINT32 P##12 : 1; UINT32 P##13 : 1; UINT32 P##14 : 1; UINT32 P##15 : 1;                    \
    UINT32 P##16 : 1; UINT32 P##17 : 1; UINT32 P##18 : 1; UINT32 P##19 : 1;                    \
    UINT32 P##20 : 1; UINT32 P##21 : 1; UINT32 P##22 : 1; UINT32 P##23 : 1;                    \
    UINT32 P##24 : 1; UINT32 P##25 : 1; UINT32 P##26 : 1; UINT32 P##27 : 1;                    \
    UINT32 P##28 : 1; UINT32 P##29 : 1; UINT32 P##30 : 1; UINT32 P##31 : 1

/* Defines a register type that can be used as a whole word through Data or pin by pin through
   Bits. Pin 0 is expected in the least significant bit, which relies on the compiler allocating
   bit-fields from that end. The closing semicolon is left to the place of use. */
#define ZORV_GPIO_PIN_REG(Name, Prefix)                                                        \
    typedef union {                                                                            \
        UINT32 Data;                                                                           \
        struct {                                                                               \
            ZORV_GPIO_PIN_BITS(Prefix);                                                        \
        } Bits;                                                                                \
    } Name

/* The prefix is pasted with the pin number, so pin 5 of this type is Bits.Data5, distinct from the
   word Data. Each register gets its own type, which stops one register's union from being assigned
   to another by mistake; Data is the common way across. */
ZORV_GPIO_PIN_REG(ZORV_GPIO_PIN_LEVEL_REG_u, Data);
ZORV_GPIO_PIN_REG(ZORV_GPIO_PIN_DIRECTION_REG_u, Direction);
ZORV_GPIO_PIN_REG(ZORV_GPIO_INT_TYPE_REG_u, IntTrigType);
ZORV_GPIO_PIN_REG(ZORV_GPIO_INT_DUAL_EDGE_REG_u, IntBothEdge);
ZORV_GPIO_PIN_REG(ZORV_GPIO_INT_POLARITY_REG_u, IntEdgeType);
ZORV_GPIO_PIN_REG(ZORV_GPIO_INT_ENABLE_REG_u, IntEnable);
ZORV_GPIO_PIN_REG(ZORV_GPIO_INT_STATUS_RAW_REG_u, RawIntStatus);
ZORV_GPIO_PIN_REG(ZORV_GPIO_INT_STATUS_REG_u, MaskedIntStatus);
ZORV_GPIO_PIN_REG(ZORV_GPIO_INT_CLEAR_REG_u, ClearInt);
ZORV_GPIO_PIN_REG(ZORV_GPIO_PIN_MASK_REG_u, DataMask);

/* Unlike the per-pin registers above, this has a single bit for the whole group. */
typedef union {
    UINT32 Data;
    struct {
        UINT32 Enable : 1;   /* [0] */
        UINT32 Reserved : 31; /* [31:1] */
    } Bits;
} ZORV_GPIO_ENABLE_REG_u;

/* Every member is one word, so offsets advance by 4, and the map must match the hardware exactly.
   Members are volatile so that each access really reaches the device. Assigning to a single Bits
   field reads and rewrites the word, so build several changes in a local and store Data once. */
typedef struct {
    volatile ZORV_GPIO_PIN_LEVEL_REG_u PinLevel;          /* 0x00 */
    volatile ZORV_GPIO_PIN_DIRECTION_REG_u PinDirection;  /* 0x04 */
    volatile ZORV_GPIO_INT_TYPE_REG_u IntType;            /* 0x08 */
    volatile ZORV_GPIO_INT_DUAL_EDGE_REG_u IntDualEdge;   /* 0x0C */
    volatile ZORV_GPIO_INT_POLARITY_REG_u IntPolarity;    /* 0x10 */
    volatile ZORV_GPIO_INT_ENABLE_REG_u IntEnable;        /* 0x14 */
    /* Holds the gap open; without it IntStatusRaw and everything after it would move down by 4
       bytes. */
    volatile UINT32 Reserved;                             /* 0x18 */
    volatile ZORV_GPIO_INT_STATUS_RAW_REG_u IntStatusRaw; /* 0x1C */
    volatile ZORV_GPIO_INT_STATUS_REG_u IntStatus;        /* 0x20 */
    volatile ZORV_GPIO_INT_CLEAR_REG_u IntClear;          /* 0x24 */
    volatile ZORV_GPIO_PIN_MASK_REG_u PinMask;            /* 0x28 */
    volatile ZORV_GPIO_ENABLE_REG_u Enable;               /* 0x2C */
} ZORV_GPIO_REG_s;

/* Bit 0, 1 or 2 of each pin's function number, one word per bit. */
ZORV_GPIO_PIN_REG(ZORV_IOMUX_PIN_FUNC_REG_u, Pin);

/* A pin's function is Low + 2 * Mid + 4 * Hi, taken at the pin's bit. Pin 25 as ENET_MDC, function
   4, has 0, 0 and 1 at bit 25 of group 0. The order of the words is also the order of the array
   given to ZorvCSL_GpioSetPinGrpFunc. */
typedef struct {
    volatile ZORV_IOMUX_PIN_FUNC_REG_u RegValLow;
    volatile ZORV_IOMUX_PIN_FUNC_REG_u RegValMid;
    volatile ZORV_IOMUX_PIN_FUNC_REG_u RegValHi;
} ZORV_IOMUX_PIN_CONFIG_REG_s;

typedef union {
    UINT32 Data;
    struct {
        UINT32 Enable : 1;    /* [0] a pulse makes the new setting take effect */
        UINT32 Reserved : 31; /* [31:1] */
    } Bits;
} ZORV_IOMUX_CTRL_REG_u;

/* Four groups of 12 bytes end at 0x30, and 48 reserved words (0xC0 bytes) bring RegCtrl to 0xF0.
   If the number of groups grows, Reserved must shrink by three words for each one added. There is
   one RegCtrl for all groups. */
typedef struct {
    ZORV_IOMUX_PIN_CONFIG_REG_s RegSet[ZORV_NUM_GPIO_GROUP]; /* 0x00 */
    volatile UINT32 Reserved[48];                            /* 0x30 */
    volatile ZORV_IOMUX_CTRL_REG_u RegCtrl;                  /* 0xF0 */
} ZORV_IOMUX_REG_s;

#ifdef __cplusplus
extern "C" {
#endif

/* The pointers are constant but the registers behind them are writable. The index is the group
   number, not the pin. */
extern ZORV_GPIO_REG_s *const pZorvGPIO_Reg[ZORV_NUM_GPIO_GROUP];
extern ZORV_IOMUX_REG_s *const pZorvIOMUX_Reg;

/* Writes the three function words of a group and pulses the latch; returns 0. */
int ZorvCSL_GpioSetPinGrpFunc(UINT32 PinGroup, UINT32 *pPinFuncs);
/* Writes the low three bits of AltFunc as the function of one pin and pulses the latch; returns 0. */
int ZorvCSL_GpioEnableAltFunc(UINT32 PinGroup, UINT32 BitPos, UINT32 AltFunc);

#ifdef __cplusplus
}
#endif

#endif
