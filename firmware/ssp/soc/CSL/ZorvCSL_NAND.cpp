/*
 * Drives the NAND command unit through its memory-mapped registers, which are the only state kept.
 * Reset and erase clear the done flag and then write a command code; completion is picked up
 * afterwards by the wait on that flag or, for status, by polling the command field. Page reads and
 * programs only load the control word here. The BCH setup also reaches into the flash I/O and FDMA
 * blocks, which receive the same layout word.
 */
#include "ZorvCSL_NAND.h"

#include "ZorvCSL_DMA.h"
#include "ZorvCSL_FIO.h"

// The unions are read and written whole through Data, so bit-fields spilling into a second word
// would be lost on each access.
static_assert(sizeof(ZORV_NAND_CTRL_REG_u) == 4 && sizeof(ZORV_NAND_CMD_REG_u) == 4 &&
                  sizeof(ZORV_NAND_TIMING0_REG_u) == 4 && sizeof(ZORV_NAND_TIMING5_REG_u) == 4 &&
                  sizeof(ZORV_NAND_INT_REG_u) == 4 && sizeof(ZORV_NAND_EXT_CTRL_REG_u) == 4,
              "command unit registers are one word each");
static_assert(sizeof(ZORV_NAND_TIMING_CTRL_s) == 24, "six timing words");
static_assert(offsetof(ZORV_NAND_REG_s, Ctrl) == 0x20, "Ctrl");
static_assert(offsetof(ZORV_NAND_REG_s, Command) == 0x24, "Command");
static_assert(offsetof(ZORV_NAND_REG_s, Timing0) == 0x28, "Timing0");
static_assert(offsetof(ZORV_NAND_REG_s, Timing5) == 0x3C, "Timing5");
static_assert(offsetof(ZORV_NAND_REG_s, Status) == 0x40, "Status");
static_assert(offsetof(ZORV_NAND_REG_s, ID) == 0x44, "ID");
static_assert(offsetof(ZORV_NAND_REG_s, CopyAddr) == 0x48, "CopyAddr");
static_assert(offsetof(ZORV_NAND_REG_s, Length) == 0x4C, "Length");
static_assert(offsetof(ZORV_NAND_REG_s, Interrupt) == 0x50, "Interrupt");
static_assert(offsetof(ZORV_NAND_REG_s, RdCmdWord) == 0x54, "RdCmdWord");
static_assert(offsetof(ZORV_NAND_REG_s, PgCmdWord) == 0x58, "PgCmdWord");
static_assert(offsetof(ZORV_NAND_REG_s, ExtCtrl) == 0x5C, "ExtCtrl");
static_assert(offsetof(ZORV_NAND_REG_s, ID5) == 0x60, "ID5");

/* A 512-byte sector and its 16-byte (64-byte spare) or 32-byte (128-byte spare) spare share. */
#define NAND_DSM_MAIN_JUMP 9u
// Jump sizes are powers of two: 1 << 9 is 512 bytes, 1 << 4 is 16 and 1 << 5 is 32.
#define NAND_DSM_SPARE_JUMP_16 4u
#define NAND_DSM_SPARE_JUMP_32 5u
#define NAND_SPARE_SIZE_DOUBLE 128u
#define NAND_ADDR_HI_MASK 0x3u
// Covers the Command field; inverted, it strips the low four address bits, whose place in the word
// the code takes.
#define NAND_CMD_CODE_MASK 0xFu
/* Passes of the busy delay between two polls of the command-done flag. */
#define NAND_WAIT_INT_DELAY 10u

extern "C" {

ZORV_NAND_REG_s *const pZorvNAND_Reg = reinterpret_cast<ZORV_NAND_REG_s *>(ZORV_NAND_BASE_ADDR);

// Called before a start so that a completion left by an earlier command cannot end the next wait
// at once.
static void NandClearCmdDone(void)
{
    ZORV_NAND_INT_REG_u Int;
    Int.Data = pZorvNAND_Reg->Interrupt.Data;
    Int.Bits.CmdDoneInt = 0;
    pZorvNAND_Reg->Interrupt.Data = Int.Data;
}

// Writes the address bits back as read, so it suits commands that need no new address; the erase
// builds its whole word itself.
static void NandStartCommand(UINT32 Code)
{
    ZORV_NAND_CMD_REG_u Cmd;
    Cmd.Data = pZorvNAND_Reg->Command.Data;
    Cmd.Bits.Command = Code;
    pZorvNAND_Reg->Command.Data = Cmd.Data;
}

// From 2 bits up, 6 selects the 16-byte spare step and every other strength the 8-bit mode with
// 32. For example, 6 bits with a 64-byte spare gives jumps 9 and 4 and Bch8Bits 0. Below 2,
// FioCtrl goes back as it was read.
void ZorvCSL_NandEnableBch(UINT32 EccBits, UINT32 SpareSize)
{
    ZORV_FIO_CTRL_REG_u FioCtrl;
    ZORV_FIO_DSM_CTRL_REG_u Dsm;

    FioCtrl.Data = pZorvFIO_Reg->FioCtrl.Data;
    Dsm.Data = 0;
    if (EccBits >= 2) {
        Dsm.Bits.DsmEnable = 1;
        Dsm.Bits.MainJumpSize = NAND_DSM_MAIN_JUMP;
        FioCtrl.Bits.EccEnable = 1;
        FioCtrl.Bits.SpareReadEnable = 1;
        FioCtrl.Bits.BchEnable = 1;
        if (EccBits == 6) {
            Dsm.Bits.SpareJumpSize = NAND_DSM_SPARE_JUMP_16;
            FioCtrl.Bits.Bch8Bits = 0;
        } else {
            Dsm.Bits.SpareJumpSize = NAND_DSM_SPARE_JUMP_32;
            FioCtrl.Bits.Bch8Bits = 1;
        }
    }

    // Must follow the strength choice, because it overrides the spare step: 6 bits with a 128-byte
    // spare ends with jump 5 while Bch8Bits stays 0.
    if (SpareSize == NAND_SPARE_SIZE_DOUBLE) {
        ZORV_NAND_EXT_CTRL_REG_u ExtCtrl;
        Dsm.Bits.SpareJumpSize = NAND_DSM_SPARE_JUMP_32;
        ExtCtrl.Data = pZorvNAND_Reg->ExtCtrl.Data;
        ExtCtrl.Bits.SpareDouble = 1;
        pZorvNAND_Reg->ExtCtrl.Data = ExtCtrl.Data;
    }

    // Both blocks get one word so that they step through main and spare data alike.
    pZorvFIO_Reg->DsmCtrl.Data = Dsm.Data;
    pZorvFIO_Reg->FioCtrl.Data = FioCtrl.Data;
    _pZorvFDMA_Reg->DsmCtrl.Data = Dsm.Data;
}

void ZorvCSL_NandDisableBch(void)
{
    ZORV_FIO_CTRL_REG_u FioCtrl;
    FioCtrl.Data = pZorvFIO_Reg->FioCtrl.Data;
    FioCtrl.Bits.SpareReadEnable = 1;
    FioCtrl.Bits.EccEnable = 0;
    FioCtrl.Bits.StopOnError = 0;
    FioCtrl.Bits.BchEnable = 0;
    FioCtrl.Bits.Bch8Bits = 0;
    pZorvFIO_Reg->FioCtrl.Data = FioCtrl.Data;
}

void ZorvCSL_NandWaitInt(void)
{
    ZORV_NAND_INT_REG_u Int;

    Int.Data = pZorvNAND_Reg->Interrupt.Data;
    while (Int.Bits.CmdDoneInt == 0) {
        // Being volatile keeps the empty loop from being optimised away; the test sees the value
        // before the decrement, so 10 gives ten passes.
        volatile UINT32 Delay = NAND_WAIT_INT_DELAY;
        while (Delay-- != 0) {
        }
        Int.Data = pZorvNAND_Reg->Interrupt.Data;
    }
    // Uses up the completion: another call waits until the unit sets the flag again.
    NandClearCmdDone();
}

void ZorvCSL_NandReset(void)
{
    NandClearCmdDone();
    NandStartCommand(ZORV_NAND_CMD_RESET);
}

void ZorvCSL_NandReadID4Cmd(void)
{
    ZORV_NAND_CTRL_REG_u Ctrl;
    Ctrl.Data = pZorvNAND_Reg->Ctrl.Data;
    Ctrl.Bits.ReadIDFour = 1;
    pZorvNAND_Reg->Ctrl.Data = Ctrl.Data;
    NandStartCommand(ZORV_NAND_CMD_READ_ID);
}

void ZorvCSL_NandReadID5Cmd(void)
{
    ZORV_NAND_EXT_CTRL_REG_u ExtCtrl;
    ZORV_NAND_CTRL_REG_u Ctrl;

    // The ID length is chosen before the command starts. ReadIDFour is cleared as well, since an
    // earlier four-byte read can leave it set.
    ExtCtrl.Data = pZorvNAND_Reg->ExtCtrl.Data;
    ExtCtrl.Bits.ReadIDFive = 1;
    pZorvNAND_Reg->ExtCtrl.Data = ExtCtrl.Data;

    Ctrl.Data = pZorvNAND_Reg->Ctrl.Data;
    Ctrl.Bits.ReadIDFour = 0;
    pZorvNAND_Reg->Ctrl.Data = Ctrl.Data;

    NandStartCommand(ZORV_NAND_CMD_READ_ID);
}

UINT32 ZorvCSL_NandReadID4Result(void)
{
    return pZorvNAND_Reg->ID.Data;
}

// Polls the command field instead of CmdDoneInt, so the done flag stays as it is. The loop has no
// time-out.
UINT32 ZorvCSL_NandReadStatusResult(void)
{
    while ((pZorvNAND_Reg->Command.Data & NAND_CMD_CODE_MASK) != 0) {
    }
    return pZorvNAND_Reg->Status.Data;
}

void ZorvCSL_NandErase(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr)
{
    ZORV_NAND_CTRL_REG_u Ctrl;
    ZORV_NAND_INT_REG_u Int;
    UINT32 CmdWord;

    /* Each setting is read back until it holds, so that it has landed before the command
     * starts. */
    do {
        pZorvFIO_Reg->DmaAddr = Addr;
    } while (pZorvFIO_Reg->DmaAddr != Addr);

    // Starts from the caller's default, not the live register, so mode bits left by an ID read do
    // not carry over.
    Ctrl.Data = DefaultNandCtrl;
    Ctrl.Bits.AddressHi = AddrHi & NAND_ADDR_HI_MASK;
    Ctrl.Bits.WriteStatusUpdate = 1;
    Ctrl.Bits.WriteProtect = 0;

    // Address and code share one word: Addr 0x00020000 becomes 0x00020009.
    CmdWord = (Addr & ~NAND_CMD_CODE_MASK) | ZORV_NAND_CMD_BLOCK_ERASE;

    // A stale flag here would make a following wait return before the erase is done.
    do {
        NandClearCmdDone();
        Int.Data = pZorvNAND_Reg->Interrupt.Data;
    } while (Int.Bits.CmdDoneInt != 0);

    // Ends only when the register reads back exactly as written; the write protection must be
    // lifted before the command goes out.
    do {
        pZorvNAND_Reg->Ctrl.Data = Ctrl.Data;
    } while (pZorvNAND_Reg->Ctrl.Data != Ctrl.Data);

    // Has to be last, as this write starts the erase. The function returns without waiting for it.
    pZorvNAND_Reg->Command.Data = CmdWord;
}

// A program also lifts write protection and asks for a status update; a read keeps both bits as
// DefaultNandCtrl has them.
static void NandLoadTransferCtrl(UINT32 DefaultNandCtrl, UINT32 AddrHi, bool Program)
{
    ZORV_NAND_CTRL_REG_u Ctrl;

    Ctrl.Data = DefaultNandCtrl;
    Ctrl.Bits.AddressHi = AddrHi & NAND_ADDR_HI_MASK;
    Ctrl.Bits.SpareEnable = 1;
    if (Program) {
        Ctrl.Bits.WriteStatusUpdate = 1;
        Ctrl.Bits.WriteProtect = 0;
    }
    NandClearCmdDone();
    pZorvNAND_Reg->Ctrl.Data = Ctrl.Data;
}

// Only the two high address bits are loaded; the low 32 bits are not written here.
void ZorvCSL_NandReadDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr)
{
    (void)Addr;
    NandLoadTransferCtrl(DefaultNandCtrl, AddrHi, false);
}

void ZorvCSL_NandProgramDsm(UINT32 DefaultNandCtrl, UINT32 AddrHi, UINT32 Addr)
{
    (void)Addr;
    NandLoadTransferCtrl(DefaultNandCtrl, AddrHi, true);
}

// Takes ready-packed words of 8-bit fields: TDS 3 and TCS 1 make the low half of Timing0 0x0103.
void ZorvCSL_NandSetTiming(UINT32 Timing0, UINT32 Timing1, UINT32 Timing2, UINT32 Timing3,
                           UINT32 Timing4, UINT32 Timing5)
{
    pZorvNAND_Reg->Timing0.Data = Timing0;
    pZorvNAND_Reg->Timing1.Data = Timing1;
    pZorvNAND_Reg->Timing2.Data = Timing2;
    pZorvNAND_Reg->Timing3.Data = Timing3;
    pZorvNAND_Reg->Timing4.Data = Timing4;
    pZorvNAND_Reg->Timing5.Data = Timing5;
}

}  // extern "C"
