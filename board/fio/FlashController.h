// The flash I/O controller at 0xE0001000 and its NAND command unit at 0xE0001100: commands
// (reset, block erase, read ID) written to `Command`, page transfers started by `DmaCtrl` and
// moved through the flash DMA's descriptor pair, BCH ECC, and the simulated time of each
// operation on the board clock. Register maps, reset values and what the model refuses:
// board/README.md.
//
// The board has no CPU clock, so an operation runs, in the model's terms, from its start until
// the CPU next reads a register of the flash blocks (the first moment it could see the end).
// A start inside that window is refused as a start while an operation is running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RegisterBlock.h"
#include "fio/BoardClock.h"
#include "fio/FlashDma.h"
#include "nand/NandDevice.h"

namespace board {

class FlashController {
public:
    static constexpr uint32_t kFioBase = 0xE0001000;
    static constexpr uint32_t kFioSize = 0x100;
    static constexpr uint32_t kNandBase = 0xE0001100;
    static constexpr uint32_t kNandSize = 0x100;

    // Flash I/O controller offsets.
    static constexpr uint32_t kFioCtrl = 0x00;
    static constexpr uint32_t kFioStatus = 0x04;
    static constexpr uint32_t kDmaCtrl = 0x80;
    static constexpr uint32_t kDmaAddr = 0x84;
    static constexpr uint32_t kDmaStatus = 0x8C;
    static constexpr uint32_t kDsmCtrl = 0xA0;
    static constexpr uint32_t kEccRpt = 0xA4;
    // NAND command unit offsets.
    static constexpr uint32_t kCtrl = 0x20;
    static constexpr uint32_t kCommand = 0x24;
    static constexpr uint32_t kTiming0 = 0x28;  // to Timing5 at 0x3C
    static constexpr uint32_t kStatus = 0x40;
    static constexpr uint32_t kId = 0x44;
    static constexpr uint32_t kCopyAddr = 0x48;
    static constexpr uint32_t kLength = 0x4C;
    static constexpr uint32_t kInterrupt = 0x50;
    static constexpr uint32_t kRdCmdWord = 0x54;
    static constexpr uint32_t kPgCmdWord = 0x58;
    static constexpr uint32_t kExtCtrl = 0x5C;
    static constexpr uint32_t kId5 = 0x60;

    // FioCtrl
    static constexpr uint32_t kRandomReadMode = 1u << 1;
    static constexpr uint32_t kEccEnable = 1u << 2;
    static constexpr uint32_t kStopOnError = 1u << 3;
    static constexpr uint32_t kSpareReadEnable = 1u << 4;
    static constexpr uint32_t kBch8Bits = 1u << 5;
    static constexpr uint32_t kBchEnable = 1u << 6;
    // DmaCtrl
    static constexpr uint32_t kTxByteCountMask = 0x003FFFFF;
    static constexpr uint32_t kDmaReadMem = 1u << 30;
    static constexpr uint32_t kDmaEnable = 1u << 31;
    // DmaStatus
    static constexpr uint32_t kDmaDone = 1u << 24;
    static constexpr uint32_t kDmaAddrError = 1u << 25;
    static constexpr uint32_t kDmaReadError = 1u << 26;
    // EccRpt
    static constexpr uint32_t kEccRptBlockMask = 0x7FFF;
    static constexpr uint32_t kEccFailed = 1u << 30;
    static constexpr uint32_t kEccCorrected = 1u << 31;
    // DsmCtrl (both blocks)
    static constexpr uint32_t kDsmEnable = 1u << 31;
    // Ctrl
    static constexpr uint32_t kWriteProtect = 1u << 9;
    static constexpr uint32_t kWriteStatusUpdate = 1u << 10;
    static constexpr uint32_t kReadIdFour = 1u << 23;
    static constexpr uint32_t kSpareEnable = 1u << 26;
    // ExtCtrl
    static constexpr uint32_t kSpareDouble = 1u << 0;
    static constexpr uint32_t kReadIdFive = 1u << 23;
    // Interrupt, FioStatus
    static constexpr uint32_t kCmdDoneInt = 1u << 0;
    // Command codes
    static constexpr uint32_t kCmdReset = 2;
    static constexpr uint32_t kCmdErase = 9;
    static constexpr uint32_t kCmdReadId = 0xA;

    // The NAND bus clock, which times the cycles of the timing registers: the core clock, half
    // the core PLL (432 MHz on this board). The clock model sets it when it knows better.
    static constexpr uint64_t kDefaultNandClockHz = 216'000'000;

    FlashController(Bus &bus, nand::NandDevice &nand, FlashDma &dma, BoardClock &clock);
    FlashController(const FlashController &) = delete;
    FlashController &operator=(const FlashController &) = delete;

    RegisterBlock &fio() { return fio_; }
    RegisterBlock &nandUnit() { return nandUnit_; }

    void SetNandClockHz(uint64_t hz) { nandClockHz_ = hz; }
    uint64_t NandClockHz() const { return nandClockHz_; }

    // SoftReset1 of the clock controller: FioReset1 holds this controller and the flash DMA in
    // reset, FlashReset the NAND command unit (CfReset has nothing modelled to reset).
    void OnSoftReset1(uint32_t value);

    // Guest errors: what the hardware reported through a status bit, in words, for the test and
    // the run summary. At most kMaxGuestErrors are kept; GuestErrorCount counts them all.
    static constexpr size_t kMaxGuestErrors = 1000;
    const std::vector<std::string> &GuestErrors() const { return guestErrors_; }
    uint64_t GuestErrorCount() const { return guestErrorCount_; }
    void ClearGuestErrors();

private:
    class Block : public RegisterBlock {
    public:
        Block(FlashController &owner, std::string name, uint32_t base, uint32_t size)
            : RegisterBlock(std::move(name), size), owner_(owner), base_(base)
        {
        }
        std::optional<uint32_t> Read(uint32_t offset, unsigned size) override;
        bool Write(uint32_t offset, uint32_t value, unsigned size) override;
        bool held = false;

    private:
        FlashController &owner_;
        uint32_t base_;
    };

    // Bus cycles, in NAND clock cycles, from the timing registers.
    struct Cycles {
        uint64_t command, address, dataIn, dataOut, wb, rr, whr, ar;
    };
    Cycles LoadedCycles() const;
    uint64_t CyclesNs(uint64_t cycles) const;
    uint64_t StatusReadCycles(const Cycles &c) const { return c.command + c.whr + c.dataOut; }

    void DefineFio();
    void DefineNandUnit();
    void StartCommand(uint32_t word);
    void StartTransfer(uint32_t word);
    // The pages of a transfer that passed its checks, and what moving them gave.
    struct Pages {
        uint32_t first, count;
        bool withSpare, ecc;
        uint32_t mainMemory, spareMemory;
    };
    struct Moved {
        uint32_t bytes = 0;
        uint32_t dmaStatus = 0;  // controller DmaStatus error bits
        uint32_t mainError = 0;  // flash DMA Main.Status error bits
        uint32_t eccReport = 0;
        uint8_t status = 0;      // device status after a program (FAIL of any page kept)
        uint64_t ns = 0;
    };
    Moved ReadPages(const Pages &run);
    Moved ProgramPages(const Pages &run, bool writeProtect);
    bool TransferConfigModelled(uint32_t word, bool read, bool ecc);
    bool CtrlModelled(uint32_t faultAddress, uint32_t faultValue, bool pageTransfer, bool read);
    void Unmodelled(uint32_t address, uint32_t value, const std::string &what);
    void EndOperation(uint64_t durationNs);
    void GuestError(std::string message);

    Bus &bus_;
    nand::NandDevice &nand_;
    FlashDma &dma_;
    BoardClock &clock_;
    Block fio_;
    Block nandUnit_;
    uint64_t nandClockHz_ = kDefaultNandClockHz;
    bool unseen_ = false;  // an operation has started and the CPU has not looked since
    std::vector<std::string> guestErrors_;
    uint64_t guestErrorCount_ = 0;
    std::vector<uint8_t> page_;  // one page as it moves
};

}  // namespace board
