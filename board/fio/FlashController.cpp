/*
 * Models a flash controller as two register blocks, one for page transfers and one for single NAND
 * commands. A CPU write that sets a start bit runs the whole operation inside that write: the
 * settings are checked, the NAND device and the DMA do the work, results go into status registers,
 * and the simulated clock moves on. Nothing stays in progress, so unseen_ stands in for "busy": it
 * is set when an operation ends and dropped by the next CPU register read or a soft reset. A
 * driver's mistakes are recorded as guest errors, while settings the model does not cover become
 * bus faults. Address and configuration registers must therefore be written before the start bit.
 */
#include "FlashController.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "fio/Bch.h"
#include "rct/Rct.h"

namespace board {

namespace {

using namespace board::nand;

std::string Hex(uint64_t v)
{
    // The longest result, "0x" with 16 digits and the terminator, takes 19 bytes. Eight digits is
    // a minimum width, so a 34-bit flash address prints longer rather than cut off.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

uint32_t Field(uint32_t word, unsigned shift, unsigned bits)
{
    // `bits` must stay below 32, since the shift would otherwise be undefined. For a DsmCtrl low
    // byte of 0x94, Field(0x94, 4, 4) gives 9 and Field(0x94, 0, 4) gives 4.
    return (word >> shift) & ((1u << bits) - 1);
}

void Clearable(Register &r)
{
    // Writing 0 to a bit clears it and writing 1 keeps it, so the CPU can never set a bit here:
    // with old 0x3, writing 0x1 leaves 0x1 and writing 0x7 leaves 0x3. The model raises bits
    // through Set.
    r.onWrite = [](Register &reg, uint32_t old) { reg.value &= old; };
}

constexpr uint32_t kStandardReadCmdWord = 0x00000030;     // 00h ... 30h
constexpr uint32_t kStandardProgramCmdWord = 0x00800010;  // 80h ... 10h
// The jump sizes are powers of two: 1 << 9 is 512 and 1 << 4 is 16.
constexpr uint32_t kDsmMainJump = 9;                      // 512-byte sectors
constexpr uint32_t kDsmSpareJump = 4;                     // 16 spare bytes per sector
constexpr uint32_t kColumnCycles = 2;
constexpr uint32_t kRowCycles = 3;

}  // namespace

// page_ holds one page, main bytes first and spare bytes behind them, and is shared by reads and
// programs. The callbacks given to the DMA capture `this`, so the controller must stay at its
// address for as long as the DMA can call them.
FlashController::FlashController(Bus &bus, nand::NandDevice &nand, FlashDma &dma, BoardClock &clock)
    : bus_(bus),
      nand_(nand),
      dma_(dma),
      clock_(clock),
      fio_(*this, "FIO", kFioBase, kFioSize),
      nandUnit_(*this, "NAND command unit", kNandBase, kNandSize),
      page_(kPageBytes)
{
    DefineFio();
    DefineNandUnit();
    // Reading a DMA register also counts as the CPU looking at the outcome, just as a read of this
    // controller's own registers does.
    dma_.onCpuRead = [this] { unseen_ = false; };
    dma_.onGuestError = [this](const std::string &message) { GuestError(message); };
}

void FlashController::DefineFio()
{
    // Comes out of reset in random read mode, which the driver leaves at bring-up.
    fio_.Define(kFioCtrl, "FioCtrl", kRandomReadMode, 0x0000007E);
    Clearable(fio_.Define(kFioStatus, "FioStatus", 0, kCmdDoneInt));
    // The transfer runs to its end inside this handler, which may itself rewrite DmaCtrl. A write
    // without the enable bit only stores the value.
    fio_.Define(kDmaCtrl, "DmaCtrl").onWrite = [this](Register &r, uint32_t) {
        if (r.value & kDmaEnable) {
            StartTransfer(r.value);
        }
    };
    fio_.Define(kDmaAddr, "DmaAddr");
    Clearable(fio_.Define(kDmaStatus, "DmaStatus", 0, 0x073FFFFF));
    fio_.Define(kDsmCtrl, "DsmCtrl", 0, 0x800000FF);
    Clearable(fio_.Define(kEccRpt, "EccRpt", 0, kEccCorrected | kEccFailed | kEccRptBlockMask));
}

void FlashController::DefineNandUnit()
{
    nandUnit_.Define(kCtrl, "Ctrl", 0, 0x3FFF07FF);
    nandUnit_.Define(kCommand, "Command").onWrite = [this](Register &r, uint32_t old) {
        // The low four bits are the command code and the rest is address, so a word with a zero
        // code is stored and starts nothing.
        if (r.value & 0xF) {
            if (unseen_) {
                GuestError("command " + Hex(r.value & 0xF) +
                           " started while an operation is running; the unit ignored it");
                // Puts the previous word back, so the ignored command leaves no trace in the
                // register.
                r.value = old;
                return;
            }
            StartCommand(r.value);
        }
    };
    // Slowest timing until the driver loads the device's own.
    for (uint32_t i = 0; i < 6; i++) {
        // Timing5 has no top byte here. All-ones fields make each wait as long as the register can
        // express.
        const uint32_t mask = i == 5 ? 0x00FFFFFF : 0xFFFFFFFF;
        nandUnit_.Define(kTiming0 + 4 * i, "Timing" + std::to_string(i), mask, mask);
    }
    nandUnit_.Define(kStatus, "Status", 0, 0);
    nandUnit_.Define(kId, "ID", 0, 0);
    nandUnit_.Define(kCopyAddr, "CopyAddr");
    nandUnit_.Define(kLength, "Length", 0, 0x7FFF000F);
    Clearable(nandUnit_.Define(kInterrupt, "Interrupt", 0, kCmdDoneInt));
    nandUnit_.Define(kRdCmdWord, "RdCmdWord", kStandardReadCmdWord, 0x00FF00FF);
    nandUnit_.Define(kPgCmdWord, "PgCmdWord", kStandardProgramCmdWord, 0x00FF00FF);
    nandUnit_.Define(kExtCtrl, "ExtCtrl", 0, kSpareDouble | kReadIdFive);
    nandUnit_.Define(kId5, "ID5", 0, 0);
}

std::optional<uint32_t> FlashController::Block::Read(uint32_t offset, unsigned size)
{
    // Any read counts, whichever register it hits, so a driver polling a status register releases
    // the next operation on its first poll.
    owner_.unseen_ = false;
    try {
        return RegisterBlock::Read(offset, size);
    } catch (const std::exception &e) {
        // The exception is turned into a bus fault here so that it does not unwind into the
        // caller, and the read yields 0.
        owner_.bus_.Fault({base_ + offset, false, 0, size, Name() + " model error: " + e.what()});
        return 0;
    }
}

bool FlashController::Block::Write(uint32_t offset, uint32_t value, unsigned size)
{
    if (held) {
        // Uses the base class read to test whether a register exists, because Block::Read would
        // clear unseen_ as a side effect. The write itself is dropped either way.
        const bool exists = RegisterBlock::Read(offset, size).has_value();
        if (exists) {
            owner_.GuestError(Name() + " written at " + Hex(base_ + offset) + " while held in soft reset");
        }
        return exists;
    }
    try {
        return RegisterBlock::Write(offset, value, size);
    } catch (const std::exception &e) {
        owner_.bus_.Fault({base_ + offset, true, value, size, Name() + " model error: " + e.what()});
        return true;
    }
}

// The two reset bits act independently, and the flash DMA follows the FIO bit. The NAND device is
// not touched, so its contents and any busy state survive a controller reset.
void FlashController::OnSoftReset1(uint32_t value)
{
    const bool fio = (value & Rct::kFioReset1) != 0;
    const bool unit = (value & Rct::kFlashReset) != 0;
    if (fio) {
        fio_.Reset();
        dma_.HoldInReset(true);
    } else {
        dma_.HoldInReset(false);
    }
    if (unit) {
        nandUnit_.Reset();
    }
    // The blocks go back to their reset values before `held` is updated; from then on CPU writes
    // to a held block are dropped until its bit is released.
    fio_.held = fio;
    nandUnit_.held = unit;
    if (fio || unit) {
        // A reset abandons the finished but unread operation, so the first command after it is
        // accepted. Releasing both bits leaves the flag alone.
        unseen_ = false;
    }
}

void FlashController::GuestError(std::string message)
{
    // The count goes on rising after the list is full, so it can exceed the number of stored
    // messages; the earliest messages are the ones kept.
    guestErrorCount_++;
    if (guestErrors_.size() < kMaxGuestErrors) {
        guestErrors_.push_back(std::move(message));
    }
}

void FlashController::ClearGuestErrors()
{
    guestErrors_.clear();
    guestErrorCount_ = 0;
}

void FlashController::Unmodelled(uint32_t address, uint32_t value, const std::string &what)
{
    // Reported as a 4-byte write to the register that triggered the operation, which ties the
    // fault to the CPU access behind it.
    bus_.Fault({address, true, value, 4, what});
}

// Adds up the per-field timings into the cost of each kind of bus cycle, still in clock cycles.
// With the reset timings each field is 255, so a command or address cycle costs 3 * 255 = 765, a
// data-in cycle 510 and a data-out cycle 255.
FlashController::Cycles FlashController::LoadedCycles() const
{
    const uint32_t t0 = nandUnit_.Get(kTiming0), t1 = nandUnit_.Get(kTiming0 + 4),
                   t2 = nandUnit_.Get(kTiming0 + 8), t4 = nandUnit_.Get(kTiming0 + 16),
                   t5 = nandUnit_.Get(kTiming0 + 20);
    const uint64_t tCls = Field(t0, 24, 8), tAls = Field(t0, 16, 8);
    const uint64_t tClh = Field(t1, 24, 8), tAlh = Field(t1, 16, 8);
    const uint64_t tWp = Field(t2, 24, 8), tWh = Field(t2, 16, 8), tWb = Field(t2, 8, 8),
                   tRr = Field(t2, 0, 8);
    const uint64_t tRDelay = Field(t4, 24, 8), tWhr = Field(t4, 8, 8);
    const uint64_t tAr = Field(t5, 0, 8);
    // Filled by position, so this order must match the member order of Cycles.
    return {tCls + tWp + tClh, tAls + tWp + tAlh, tWp + tWh, tRDelay, tWb, tRr, tWhr, tAr};
}

uint64_t FlashController::CyclesNs(uint64_t cycles) const
{
    // Multiplies before dividing to keep precision, then rounds down: 33 cycles at 33,000,000 Hz
    // give 1000 ns. While the clock rate is 0, bus cycles cost nothing and only array times count.
    return nandClockHz_ == 0 ? 0 : cycles * 1'000'000'000ull / nandClockHz_;
}

// Shared end of commands and transfers. Done is raised in both blocks whichever one started the
// work, and the next start is refused until the CPU has read something.
void FlashController::EndOperation(uint64_t durationNs)
{
    nandUnit_.Set(kInterrupt, nandUnit_.Get(kInterrupt) | kCmdDoneInt);
    fio_.Set(kFioStatus, fio_.Get(kFioStatus) | kCmdDoneInt);
    clock_.Advance(durationNs);
    unseen_ = true;
}

// Checks Ctrl and the command words, and faults on the first mismatch, before anything has been
// changed. Erase passes pageTransfer false, which skips the column, confirm, spare-column and
// command-word checks; reset and read ID do not come here.
bool FlashController::CtrlModelled(uint32_t faultAddress, uint32_t faultValue, bool pageTransfer, bool read)
{
    const uint32_t ctrl = nandUnit_.Get(kCtrl);
    std::string why;
    if (Field(ctrl, 0, 2) != 0) {
        why = "DataBusWidth " + std::to_string(Field(ctrl, 0, 2)) + ": the fitted device has an 8-bit bus";
    } else if (Field(ctrl, 2, 2) != 0) {
        why = "ExternalBanks " + std::to_string(Field(ctrl, 2, 2)) + ": one device is fitted";
    } else if (Field(ctrl, 4, 3) != 4) {
        why = "FlashChipSize " + std::to_string(Field(ctrl, 4, 3)) +
              " does not describe the fitted 1 Gbit device (4)";
    } else if (Field(ctrl, 16, 4) != 0) {
        why = "the command unit's own ECC (EccGenEnable/EccCheckEnable) is not modelled";
    } else if (ctrl & (1u << 20)) {
        why = "copy-back (CopyEnable) is not modelled";
    } else if ((ctrl & (1u << 24)) == 0) {
        why = "PageAddrThree 0: two row-address cycles cannot reach this device's pages";
    } else if (pageTransfer && (ctrl & (1u << 25)) == 0) {
        why = "ColumnAddrTwo 0: a 2112-byte page needs two column-address cycles";
    } else if (pageTransfer && read && (ctrl & (1u << 22)) == 0) {
        why = "ReadConfirm 0: a large-page read needs its confirm cycle";
    } else if (pageTransfer && (ctrl & (1u << 27))) {
        why = "SpareAddr (a transfer from the spare column) is not modelled";
    } else if (pageTransfer && read && nandUnit_.Get(kRdCmdWord) != kStandardReadCmdWord) {
        why = "RdCmdWord " + Hex(nandUnit_.Get(kRdCmdWord)) + " is not the device's read (00h/30h)";
    } else if (pageTransfer && !read && nandUnit_.Get(kPgCmdWord) != kStandardProgramCmdWord) {
        why = "PgCmdWord " + Hex(nandUnit_.Get(kPgCmdWord)) + " is not the device's program (80h/10h)";
    }
    if (why.empty()) {
        return true;
    }
    Unmodelled(faultAddress, faultValue, "NAND command unit Ctrl " + Hex(ctrl) + ": " + why);
    return false;
}

// `ecc` means EccEnable and BchEnable are both set. The first mismatch is reported as a fault on
// DmaCtrl, and the caller then stops without moving data.
bool FlashController::TransferConfigModelled(uint32_t word, bool read, bool ecc)
{
    const uint32_t fioCtrl = fio_.Get(kFioCtrl);
    const uint32_t dsm = fio_.Get(kDsmCtrl);
    const uint32_t ctrl = nandUnit_.Get(kCtrl);
    std::string why;
    if (fioCtrl & kRandomReadMode) {
        why = "FioCtrl.RandomReadMode is set (the reset state); random read mode is not modelled";
    } else if (fioCtrl & kStopOnError) {
        why = "FioCtrl.StopOnError is not modelled";
    } else if ((fioCtrl & kEccEnable) && !(fioCtrl & kBchEnable)) {
        why = "FioCtrl.EccEnable without BchEnable (the non-BCH ECC) is not modelled";
    } else if (ecc && (fioCtrl & kBch8Bits)) {
        // The controller and the flash DMA each hold their own copy of DsmCtrl, and both must
        // describe the same page layout.
        why = "8-bit BCH (FioCtrl.Bch8Bits) needs a 128-byte spare; the fitted device has 64 bytes";
    } else if (dsm != dma_.DsmCtrl()) {
        why = "DsmCtrl of the controller (" + Hex(dsm) + ") and of the flash DMA (" +
              Hex(dma_.DsmCtrl()) + ") differ";
    } else if ((dsm & kDsmEnable) == 0) {
        why = "a transfer without DSM (DsmCtrl.DsmEnable 0) is not modelled";
    } else if (Field(dsm, 4, 4) != kDsmMainJump || Field(dsm, 0, 4) != kDsmSpareJump) {
        why = "DSM jump sizes main " + std::to_string(Field(dsm, 4, 4)) + ", spare " +
              std::to_string(Field(dsm, 0, 4)) + " are not modelled (this device: main 9, spare 4)";
    } else if (nandUnit_.Get(kExtCtrl) & kSpareDouble) {
        why = "ExtCtrl.SpareDouble (a 128-byte spare) does not match the fitted 64-byte spare";
    } else if (ecc && !(ctrl & kSpareEnable)) {
        // The parity lives in bytes 6-15 of each spare chunk, so without the spare area there is
        // nowhere to store it or to check it against.
        why = "BCH without the spare area (Ctrl.SpareEnable 0) is not modelled";
    } else if (read && (ctrl & kSpareEnable) && !(fioCtrl & kSpareReadEnable)) {
        why = "a read of the spare area with FioCtrl.SpareReadEnable 0 is not modelled";
    } else if (Field(word, 28, 2) != 0) {
        why = "DmaCtrl.MemTarget " + std::to_string(Field(word, 28, 2)) +
              " is not modelled (0: the flash DMA)";
    }
    if (why.empty()) {
        return true;
    }
    Unmodelled(kFioBase + kDmaCtrl, word, "FIO: " + why);
    return false;
}

void FlashController::StartCommand(uint32_t word)
{
    const uint32_t code = word & 0xF;
    const uint32_t ctrl = nandUnit_.Get(kCtrl);
    const Cycles c = LoadedCycles();
    const ArrayTimes &times = nand_.times();
    // Sampled before the operation, so the time charged follows the state the device was in when
    // the command arrived: the normal array time if ready, the busy timeout if not.
    const bool ready = nand_.Ready();
    uint64_t ns = 0;

    switch (code) {
    case kCmdReset:
        nand_.Reset();
        ns = CyclesNs(c.command + c.wb) + 1000ull * (ready ? times.resetUs : times.busyTimeoutUs);
        break;
    case kCmdErase: {
        if (!CtrlModelled(kNandBase + kCommand, word, false, false)) {
            // Leaving here skips the common end: the command code stays in the register, no done
            // bit rises and no time passes.
            return;
        }
        // Two Ctrl bits supply address bits 32-33, and the command code is masked out of the low
        // bits. Word 0x00020009 with that field at 1 gives 0x100020000, which is beyond a 1 Gbit
        // device and is rejected.
        const uint64_t address = (uint64_t{Field(ctrl, 28, 2)} << 32) | (word & ~0xFu);
        uint8_t status;
        if (address >= kMainAddressSpace) {
            GuestError("block erase at flash address " + Hex(address) + ", beyond the device");
            // The device is not asked, but the command still finishes with its usual time and done
            // bits, so the driver sees an ordinary erase failure.
            status = kStatusReady | kStatusFail;
        } else {
            // The division rounds down, so any address inside a block selects that block.
            status = nand_.Erase(static_cast<uint32_t>(address / (uint64_t{kPagesPerBlock} * kMainBytes)),
                                 (ctrl & kWriteProtect) != 0);
        }
        if (ctrl & kWriteStatusUpdate) {
            nandUnit_.Set(kStatus, status);
        }
        ns = CyclesNs(2 * c.command + kRowCycles * c.address + c.wb + StatusReadCycles(c)) +
             1000ull * (ready ? times.eraseUs : times.busyTimeoutUs);
        break;
    }
    case kCmdReadId: {
        unsigned bytes = 0;
        // ReadIDFour wins when both flags are set, and ID5 then keeps its old value.
        if (ctrl & kReadIdFour) {
            bytes = 4;
        } else if (nandUnit_.Get(kExtCtrl) & kReadIdFive) {
            bytes = 5;
        } else {
            Unmodelled(kNandBase + kCommand, word,
                       "NAND command unit: read ID with neither Ctrl.ReadIDFour nor ExtCtrl.ReadIDFive "
                       "is not modelled");
            return;
        }
        const std::array<uint8_t, 5> id = nand_.ReadId();
        // The first ID byte goes into the top byte: 01 02 03 04 becomes 0x01020304.
        nandUnit_.Set(kId, uint32_t{id[0]} << 24 | uint32_t{id[1]} << 16 | uint32_t{id[2]} << 8 | id[3]);
        if (bytes == 5) {
            nandUnit_.Set(kId5, id[4]);
        }
        ns = ready ? CyclesNs(c.command + c.address + c.ar + bytes * c.dataOut)
                   : 1000ull * times.busyTimeoutUs;
        break;
    }
    default:
        Unmodelled(kNandBase + kCommand, word,
                   "NAND command unit: command code " + Hex(code) +
                       " is not modelled (reset 2, block erase 9, read ID 0xA)");
        return;
    }
    // Clearing the code shows the command as finished while the address bits stay readable.
    nandUnit_.Set(kCommand, word & ~0xFu);
    EndOperation(ns);
}

void FlashController::StartTransfer(uint32_t word)
{
    if (unseen_) {
        // A refusal shows up as a bus error in the DMA and a cleared enable bit. DmaStatus, the
        // done bits and the clock are left alone, so the earlier operation's result can still be
        // read.
        dma_.Refuse(FlashDma::kStatusBusError);
        fio_.Set(kDmaCtrl, word & ~kDmaEnable);
        GuestError("page transfer started while an operation is running; refused");
        return;
    }
    // The bit describes the memory side: reading memory means programming the flash.
    const bool read = (word & kDmaReadMem) == 0;
    const uint32_t fioCtrl = fio_.Get(kFioCtrl);
    const bool ecc = (fioCtrl & kEccEnable) && (fioCtrl & kBchEnable);
    if (!CtrlModelled(kFioBase + kDmaCtrl, word, true, read) || !TransferConfigModelled(word, read, ecc)) {
        // After a fault the enable bit stays set and no completion is signalled.
        return;
    }
    const uint32_t ctrl = nandUnit_.Get(kCtrl);
    const bool withSpare = (ctrl & kSpareEnable) != 0;
    const bool writeProtect = (ctrl & kWriteProtect) != 0;
    // TxByteCount includes the spare bytes when they are enabled: 8448 bytes are 4 pages of 2112.
    // The flash address counts main bytes only, so 0x1000 is page 2 either way.
    const uint32_t unit = withSpare ? kPageBytes : kMainBytes;
    const uint32_t count = word & kTxByteCountMask;
    const uint64_t address = (uint64_t{Field(ctrl, 28, 2)} << 32) | fio_.Get(kDmaAddr);
    const char *what = read ? "page read" : "page program";

    uint32_t dmaStatus = 0;
    auto flashError = [&](const std::string &message) {
        dmaStatus |= kDmaAddrError;
        GuestError(std::string(what) + ": " + message);
    };
    uint32_t pages = count / unit;
    if (count == 0 || count % unit != 0) {
        flashError("TxByteCount " + std::to_string(count) + " is not a whole number of " +
                   std::to_string(unit) + "-byte pages");
        // With no whole page count the DMA is prepared for zero bytes. The other two errors keep
        // the page count, and the error flag alone stops the move.
        pages = 0;
    } else if (address % kMainBytes != 0) {
        flashError("flash address " + Hex(address) + " is not the start of a page");
    } else if (address / kMainBytes + pages > kPages) {
        flashError(std::to_string(pages) + " pages from flash address " + Hex(address) +
                   " run past the end of the device");
    }
    const uint32_t mainBytes = pages * kMainBytes;
    const uint32_t spareBytes = withSpare ? pages * kSpareBytes : 0;
    // Prepared even after a flash-side error, so that problems on the memory side are reported too
    // and Complete below has a transfer to close.
    const FlashDma::Transfer t = dma_.Prepare(read, mainBytes, spareBytes);
    for (const auto *side : {&t.main, &t.spare}) {
        for (const std::string &p : side->problems) {
            GuestError(std::string(what) + ": " + p);
        }
    }
    if (t.main.countMismatch || t.spare.countMismatch) {
        dmaStatus |= kDmaAddrError;
    }
    // Asked for every transfer that gets this far, including one that is already failing.
    const DmaFaults injected = nand_.faults().NextTransfer(read);
    dmaStatus |= (injected.readError ? kDmaReadError : 0) | (injected.addrError ? kDmaAddrError : 0);
    uint32_t mainError = injected.memError ? FlashDma::kStatusMemError : 0;

    Pages run{static_cast<uint32_t>(address / kMainBytes), pages, withSpare, ecc, t.main.memory,
              t.spare.memory};
    Moved moved;
    // Any error found so far, on either side, means that no page is moved; `moved` then reports
    // zero bytes.
    if (dmaStatus == 0 && mainError == 0 && !t.Failed()) {
        moved = read ? ReadPages(run) : ProgramPages(run, writeProtect);
        // Status is left as it was if no page reached the device.
        if (!read && moved.bytes != 0 && (ctrl & kWriteStatusUpdate)) {
            nandUnit_.Set(kStatus, moved.status);
        }
    }
    dmaStatus |= moved.dmaStatus;
    mainError |= moved.mainError;

    // Done is set on failure as well; the error bits and the byte count tell the outcomes apart.
    // EccRpt is replaced on each transfer, so a read without ECC events resets it to 0.
    fio_.Set(kDmaStatus, (moved.bytes & kTxByteCountMask) | kDmaDone | dmaStatus);
    fio_.Set(kEccRpt, moved.eccReport);
    // Splits the total back into the two DMA streams: 6336 bytes with spare are 3 pages, hence
    // 6144 main and 192 spare bytes.
    const uint32_t pagesMoved = moved.bytes / unit;
    dma_.Complete(t, pagesMoved * kMainBytes, withSpare ? pagesMoved * kSpareBytes : 0, mainError, 0);
    fio_.Set(kDmaCtrl, word & ~kDmaEnable);
    // Comes last, so every status register is already filled in when the done bits rise.
    EndOperation(moved.ns);
}

// Each page goes from the device into page_, is corrected there, and is then copied to memory. A
// sector that cannot be corrected is copied as read and does not stop the run; only a device or
// memory failure does, and the pages before it still count.
FlashController::Moved FlashController::ReadPages(const Pages &run)
{
    const Cycles c = LoadedCycles();
    const ArrayTimes &times = nand_.times();
    const uint32_t unit = run.withSpare ? kPageBytes : kMainBytes;
    Moved moved;
    bool corrected = false, failed = false;
    uint32_t reportSector = 0;
    for (uint32_t i = 0; i < run.count; i++) {
        if (!nand_.Read(run.first + i, page_.data())) {
            moved.dmaStatus |= kDmaReadError;  // a `busy` fault, counted as such
            moved.ns += 1000ull * times.busyTimeoutUs;
            break;
        }
        moved.ns += CyclesNs(2 * c.command + (kColumnCycles + kRowCycles) * c.address + c.wb + c.rr +
                             uint64_t{unit} * c.dataOut) +
                    1000ull * times.readUs;
        if (run.ecc) {
            Bch::Result results[kSectorsPerPage];
            // An erased sector is not a codeword, so reading a blank page with ECC on reports a
            // failure while the bytes arrive unchanged.
            Bch::Get().DecodeSectors(page_.data(), page_.data() + kMainBytes, kSectorsPerPage, results);
            for (uint32_t s = 0; s < kSectorsPerPage; s++) {
                // Numbered across the whole transfer: with four sectors per page, sector 2 of the
                // second page is 6.
                const uint32_t sector = i * kSectorsPerPage + s;
                // Both flags can be set; the block field names the first failed sector, else
                // the first corrected one.
                if (results[s].outcome == Bch::Outcome::Failed && !failed) {
                    failed = true;
                    // Overwrites an earlier corrected sector: a correction in sector 1 and a
                    // failure in sector 5 report 5 with both flags set.
                    reportSector = sector;
                } else if (results[s].outcome == Bch::Outcome::Corrected && !corrected) {
                    corrected = true;
                    if (!failed) {
                        reportSector = sector;
                    }
                }
            }
        }
        // If the spare copy fails, the main bytes are already in memory, yet the page is left out
        // of the byte count.
        if (!dma_.WriteMemory(run.mainMemory + i * kMainBytes, page_.data(), kMainBytes) ||
            (run.withSpare &&
             !dma_.WriteMemory(run.spareMemory + i * kSpareBytes, page_.data() + kMainBytes, kSpareBytes))) {
            moved.mainError |= FlashDma::kStatusMemError;
            GuestError("page read: the emulator refused a DRAM write");
            break;
        }
        moved.bytes += unit;
    }
    // Only the bits that fit the block field are kept, and the field is 0 when there was nothing
    // to report.
    moved.eccReport = (failed ? kEccFailed : 0) | (corrected ? kEccCorrected : 0) |
                      ((failed || corrected) ? (reportSector & kEccRptBlockMask) : 0);
    return moved;
}

// Each page is copied from memory into page_, given its parity there and sent to the device, so
// the driver's buffers are never modified. A failed page does not stop the run; it shows in the
// status, not in the byte count.
FlashController::Moved FlashController::ProgramPages(const Pages &run, bool writeProtect)
{
    const Cycles c = LoadedCycles();
    const ArrayTimes &times = nand_.times();
    const uint32_t unit = run.withSpare ? kPageBytes : kMainBytes;
    Moved moved;
    uint8_t failures = 0;
    uint8_t *main = page_.data();
    uint8_t *spare = page_.data() + kMainBytes;
    for (uint32_t i = 0; i < run.count; i++) {
        if (!dma_.ReadMemory(run.mainMemory + i * kMainBytes, main, kMainBytes) ||
            (run.withSpare && !dma_.ReadMemory(run.spareMemory + i * kSpareBytes, spare, kSpareBytes))) {
            moved.mainError |= FlashDma::kStatusMemError;
            GuestError("page program: the emulator refused a DRAM read");
            break;
        }
        // A byte changed between memory and the device: the ECC then covers the changed data,
        // so the page reads back clean and different.
        const uint32_t page = run.first + i;
        if (nand_.faults().CorruptsProgram(page / kPagesPerBlock, page % kPagesPerBlock)) {
            main[0] ^= 0x01;
        }
        if (run.ecc) {
            // Overwrites bytes 6-15 of each 16-byte spare chunk, whatever the driver put there.
            // Without ECC the spare is programmed exactly as supplied. ECC implies a spare area
            // here, as TransferConfigModelled has checked.
            Bch::Get().EncodeSectors(main, spare, kSectorsPerPage);
        }
        const bool ready = nand_.Ready();
        moved.status = nand_.Program(run.first + i, main, run.withSpare ? spare : nullptr, writeProtect);
        // Each page replaces moved.status, so the fail bit is collected separately.
        failures |= moved.status & kStatusFail;
        moved.ns += CyclesNs(2 * c.command + (kColumnCycles + kRowCycles) * c.address +
                             uint64_t{unit} * c.dataIn + c.wb + StatusReadCycles(c)) +
                    1000ull * (ready ? times.programUs : times.busyTimeoutUs);
        moved.bytes += unit;
    }
    // If page 2 of 4 fails, the result is the fourth page's status with the fail bit added, so one
    // bad page marks the whole run.
    moved.status |= failures;
    return moved;
}

}  // namespace board
