// The flash driver's register sequences (bring-up, reset, read ID, erase, page transfer and its
// completion), played from host C++ against the board's flash models, without firmware. Used by
// the model tests and the benchmark. Register values are the driver's, written out here as the
// hardware sees them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board.h"

namespace fiotest {

inline constexpr uint32_t kFio = board::FlashController::kFioBase;
inline constexpr uint32_t kNand = board::FlashController::kNandBase;
inline constexpr uint32_t kFdma = board::FlashDma::kBase;
inline constexpr uint32_t kSoftReset1 = board::Rct::kBase + board::Rct::kSoftReset1;

// Where the transfers keep their records in DRAM.
inline constexpr uint32_t kMainDescAddr = 0x00800000;
inline constexpr uint32_t kSpareDescAddr = 0x00800020;
inline constexpr uint32_t kMainRptAddr = 0x00800040;
inline constexpr uint32_t kSpareRptAddr = 0x00800044;
inline constexpr uint32_t kBounceMain = 0x00900000;   // scratch for a side the caller does not hand
inline constexpr uint32_t kBounceSpare = 0x00920000;

inline constexpr uint32_t kAreaMain = 0, kAreaSpare = 1, kAreaMainEcc = 2, kAreaSpareEcc = 3,
                          kAreaAllEcc = 4;

inline constexpr uint32_t kDefaultCtrl = 0x03E00340;  // the device record's default control word
inline constexpr uint32_t kDsmWord = 0x80000094;      // DSM on, 512-byte sectors, 16-byte chunks

// What the completion captured.
struct Completion {
    uint32_t mainStatus = 0, spareStatus = 0, eccRpt = 0, dmaStatus = 0, nandStatus = 0;
};

class HostDriver {
public:
    explicit HostDriver(board::Board &board) : board_(board), bus_(board.machine().bus()) {}

    uint32_t R(uint32_t address)
    {
        auto v = bus_.HostRead(address);
        if (!v) {
            throw std::runtime_error("bus error: " + bus_.Error()->reason);
        }
        return *v;
    }
    void W(uint32_t address, uint32_t value)
    {
        if (!bus_.HostWrite(address, value)) {
            throw std::runtime_error("bus error: " + bus_.Error()->reason);
        }
    }
    void Rmw(uint32_t address, uint32_t clear, uint32_t set) { W(address, (R(address) & ~clear) | set); }

    // Flash-path bring-up, NAND reset, BCH on for 6 bits and a 64-byte spare, device timing.
    void BringUp()
    {
        W(kSoftReset1, 0x0000000B);
        W(kSoftReset1, 0);
        Rmw(kFio + 0x00, 1u << 1, 0);  // leave random read mode
        Reset();
        EnableBch();
        const uint32_t timing[6] = {0x04040604, 0x03140303, 0x04041506,
                                    0x05051610, 0x0A040F02, 0x00161404};
        for (uint32_t i = 0; i < 6; i++) {
            W(kNand + 0x28 + 4 * i, timing[i]);
        }
    }
    void EnableBch()
    {
        const uint32_t fioCtrl = R(kFio + 0x00);
        W(kFio + 0xA0, kDsmWord);
        W(kFio + 0x00, (fioCtrl & ~(1u << 5)) | (1u << 2) | (1u << 4) | (1u << 6));
        W(kFdma + 0x3A0, kDsmWord);
    }
    void DisableBch() { Rmw(kFio + 0x00, (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6), 1u << 4); }

    void WaitCmdDone()
    {
        for (int polls = 0; (R(kNand + 0x50) & 1) == 0; polls++) {
            if (polls > 1000) {
                throw std::runtime_error("CmdDoneInt never set");
            }
        }
        Rmw(kNand + 0x50, 1, 0);
    }
    uint32_t CaptureAndClear(uint32_t address)
    {
        const uint32_t v = R(address);
        W(address, 0);
        return v;
    }

    void Reset()
    {
        Rmw(kNand + 0x50, 1, 0);
        Rmw(kNand + 0x24, 0xF, 2);
        WaitCmdDone();
        CaptureAndClear(kFio + 0xA4);
    }
    uint32_t ReadId(bool five)
    {
        if (five) {
            Rmw(kNand + 0x5C, 0, 1u << 23);
            Rmw(kNand + 0x20, 1u << 23, 0);
        } else {
            Rmw(kNand + 0x20, 0, 1u << 23);
        }
        Rmw(kNand + 0x24, 0xF, 0xA);
        WaitCmdDone();
        CaptureAndClear(kFio + 0xA4);
        return R(kNand + 0x44);
    }

    // Block erase; returns the whole Status word.
    uint32_t Erase(uint32_t block, uint32_t ctrl = kDefaultCtrl | (1u << 10))
    {
        const uint32_t addr = block * 64 * 2048;
        W(kFio + 0x84, addr);
        Expect(R(kFio + 0x84) == addr, "DmaAddr read back");
        Rmw(kNand + 0x50, 1, 0);
        Expect((R(kNand + 0x50) & 1) == 0, "CmdDoneInt clear");
        W(kNand + 0x20, ctrl & ~(1u << 9));
        Expect(R(kNand + 0x20) == (ctrl & ~(1u << 9)), "Ctrl read back");
        W(kNand + 0x24, (addr & ~0xFu) | 9);
        WaitCmdDone();
        CaptureAndClear(kFio + 0xA4);
        while ((R(kNand + 0x24) & 0xF) != 0) {
        }
        return R(kNand + 0x40);
    }

    struct Page {
        uint32_t block, page, pages;
    };
    struct Buffers {
        uint32_t main, spare, mainLen, spareLen;  // a zero length: the side goes through scratch
    };

    // Starts a read or program of whole pages the way the driver does, then runs its completion
    // unless `complete` is false. `ctrl` is the NAND control word for the transfer (the driver's
    // unless a test says otherwise).
    Completion Transfer(bool program, uint32_t area, Page at, Buffers buf, uint32_t ctrl = 0,
                        bool complete = true)
    {
        if (area <= kAreaSpare) {
            DisableBch();
        } else {
            EnableBch();
        }
        if (ctrl == 0) {
            ctrl = (kDefaultCtrl | (1u << 26)) & ~(program ? 1u << 9 : 0u);
            ctrl |= program ? 1u << 10 : 0u;
        }
        Rmw(kNand + 0x50, 1, 0);
        W(kNand + 0x20, ctrl);

        uint32_t mainBuf = buf.main, spareBuf = buf.spare, mainLen = buf.mainLen, spareLen = buf.spareLen;
        if (mainLen == 0) {
            mainLen = spareLen / 64 * 2048;
            mainBuf = kBounceMain;
            if (program) {
                board_.machine().Fill(kBounceMain, 0xFF, mainLen);
            }
        } else if (spareLen == 0) {
            spareLen = mainLen / 2048 * 64;
            spareBuf = kBounceSpare;
            if (program) {
                board_.machine().Fill(kBounceSpare, 0xFF, spareLen);
            }
        }
        const uint32_t fifo = board::FlashDma::kFifoBase;
        WriteDescriptor(kMainDescAddr, program ? mainBuf : fifo, program ? fifo : mainBuf, kMainRptAddr,
                        mainLen, program ? 0x017E0007 : 0x01B60007);
        WriteDescriptor(kSpareDescAddr, program ? spareBuf : fifo, program ? fifo : spareBuf,
                        kSpareRptAddr, spareLen, 0);
        W(kFdma + 0x30C, 0);
        W(kFdma + 0x20C, 0);
        W(kFdma + 0x380, kMainDescAddr);
        W(kFdma + 0x280, kSpareDescAddr);
        W(kFdma + 0x300, 0xC0000000);
        const uint32_t n = (mainLen + spareLen) & 0x3FFFFF;
        W(kFio + 0x84, (at.block * 64 + at.page) * 2048);
        W(kFio + 0x80, DmaCtrlWord(program, n));
        (void)at.pages;

        Completion c;
        if (!complete) {
            return c;
        }
        if (program) {
            WaitCmdDone();
            c.eccRpt = CaptureAndClear(kFio + 0xA4);
            c.dmaStatus = CaptureAndClear(kFio + 0x8C);
            WaitFdma(c);
            while ((R(kNand + 0x24) & 0xF) != 0) {
            }
            c.nandStatus = R(kNand + 0x40);
        } else {
            WaitFdma(c);
            c.eccRpt = CaptureAndClear(kFio + 0xA4);
            c.dmaStatus = CaptureAndClear(kFio + 0x8C);
            WaitCmdDone();
        }
        return c;
    }

    static uint32_t DmaCtrlWord(bool program, uint32_t n)
    {
        return 0x80000000u | n | (n > 16 ? 6u : 1u) << 24 | (program ? (3u << 22 | 1u << 30) : 2u << 22);
    }

    void WriteDescriptor(uint32_t at, uint32_t src, uint32_t dest, uint32_t status, uint32_t size,
                         uint32_t ctrl)
    {
        const uint32_t words[6] = {src, dest, 0, status, size, ctrl};
        board_.machine().Write(at, words, sizeof words);
    }

private:
    void WaitFdma(Completion &c)
    {
        for (int polls = 0; (R(kFdma + 0x3F0) & 1) == 0; polls++) {
            if (polls > 1000) {
                throw std::runtime_error("flash DMA channel 0 never finished");
            }
        }
        c.mainStatus = CaptureAndClear(kFdma + 0x30C);
        c.spareStatus = CaptureAndClear(kFdma + 0x20C);
    }
    static void Expect(bool ok, const char *what)
    {
        if (!ok) {
            throw std::runtime_error(std::string("driver sequence: ") + what + " failed");
        }
    }

    board::Board &board_;
    board::Bus &bus_;
};

}  // namespace fiotest
