/*
 * Clock domains: the clock record of the chip, the PLL readout and the PLL programming.
 * Frequencies are in Hz; arithmetic is double precision and every conversion to an integer
 * truncates (rounding to the nearest Hz adds 0.5 first).
 */
#ifndef ZORV_RTSL_PLL_H
#define ZORV_RTSL_PLL_H

#include "ZorvTypes.h"

typedef enum : UINT32 {
    ZORV_PLL_VOUT_LCD = 0,
    ZORV_PLL_SD = 1,
    ZORV_PLL_SENSOR = 2,
    ZORV_PLL_IDSP = 3,
    ZORV_PLL_DDRIO = 4,
    ZORV_PLL_CORE = 5, /* runs at twice the core clock */
    ZORV_PLL_AUDIO = 6,
    ZORV_PLL_HDMI = 7, /* also the source of the VOUT TV clock */
    ZORV_PLL_CORTEX = 8,
    ZORV_PLL_ENET = 9,
    ZORV_NUM_PLL = 10,
} ZORV_PLL_IDX_e;

typedef struct {
    UINT32 VoutLcdFreq;
    UINT32 VoutTvFreq;
    UINT32 AudioFreq;    /* the audio clock when the audio domain runs from an external clock */
    UINT32 Audio1ChFreq;
    UINT32 SpClkSelection;
    UINT32 VaSrcClkFreq[5]; /* external reference sources 0 to 3 are selectable */
} ZORV_PLL_EXT_CLK_CONFIG_s;

typedef struct {
    UINT32 ClkRefFreq;                  /* main reference */
    UINT32 PllRefFreq[ZORV_NUM_PLL];    /* reference at each PLL's input, before its pre-scaler */
    UINT32 PllOutClkFreq[ZORV_NUM_PLL]; /* last output stored by the slot's getter */
    ZORV_PLL_EXT_CLK_CONFIG_s ExtClkConfig;
    float fPllVcoFreq[ZORV_NUM_PLL];    /* VCO of the last readout of a running PLL */
} ZORV_CLK_DOMAIN_CTRL_s;

/* Multiplier and dividers chosen for a target; Sdiv is always 0. */
typedef struct {
    double Ratio;
    UINT16 IntProg : 7;
    UINT16 Sdiv : 4;
    UINT16 Sout : 4;
} ZORV_PLL_COEFF_s;

typedef UINT32 (*ZORV_PLL_GET_FREQ_f)(void);

#define PLL_NUM_GETTERS 11
#define PLL_NUM_REFRESH_GETTERS 10

#ifdef __cplusplus
extern "C" {
#endif

extern ZORV_CLK_DOMAIN_CTRL_s ZorvClkDomainCtrl;
extern ZORV_PLL_GET_FREQ_f const PLL_GetPllOutClkFreqTable[PLL_NUM_GETTERS];

/* Takes the mode of each PLL and the reference, then refreshes the record; returns 0. */
int ZorvRTSL_PllInit(UINT32 ClkRefFreq, ZORV_PLL_EXT_CLK_CONFIG_s *pExtClkConfig);
/* Stores a new main reference (if it changed) and refreshes ten slots; returns 0. */
int ZorvRTSL_PllSetClkRef(UINT32 ClkRefFreq);
/* Output the PLL produces with its registers as they stand; stores only its VCO. */
UINT32 PLL_GetPllFreq(ZORV_PLL_IDX_e PllIdx);

UINT32 PLL_GetVoutTvClkFreq(void);
UINT32 PLL_GetVoutLcdClkFreq(void);
UINT32 PLL_GetSdClkFreq(void);
UINT32 PLL_GetHdmiClkFreq(void);
UINT32 PLL_GetAudioClkFreq(void);
UINT32 PLL_GetSensorClkFreq(void);
UINT32 PLL_GetIdspClkFreq(void);
UINT32 PLL_GetDdrioClkFreq(void);
UINT32 PLL_GetCoreClkFreq(void);
UINT32 PLL_GetCortexClkFreq(void);
UINT32 PLL_GetEnetClkFreq(void);

/* Programs a PLL for Frequency (0 powers it down); returns 0, or -1 without touching the PLL
 * for a target whose divider or multiplier does not fit its field. */
int ZorvRTSL_PllSetFreq(ZORV_PLL_IDX_e PllIdx, UINT32 Frequency);
int ZorvRTSL_PllSetIdspClk(UINT32 Frequency);
int ZorvRTSL_PllSetCoreClk(UINT32 Frequency);
int ZorvRTSL_PllSetCortexClk(UINT32 Frequency);

/* Output divider and multiplier for a target; 0, or -1 (record unchanged) when they do not fit. */
int ZorvRTSL_CalculatePllCoeff(UINT32 RefFreq, UINT32 Frequency, ZORV_PLL_COEFF_s *pPllCoeff);
int ZorvRTSL_CalculateHdmiPllCoeff(UINT32 RefFreq, UINT32 Frequency, ZORV_PLL_COEFF_s *pPllCoeff);

#ifdef __cplusplus
}
#endif

#endif
