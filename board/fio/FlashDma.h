// The flash DMA engine at 0xE0012000, channel 0 (the flash channel) in descriptor mode, and the
// data FIFO window at 0xE0000000 that is the device side of its descriptors.
//
// Loading `Main.Ctrl` with Enable and DescMode reads the main and the spare descriptor from DRAM
// at the physical addresses in `MainDesc` and `SpareDesc` and arms the channel; the flash
// controller's `DmaCtrl` start then moves the data (FlashController) and ends the transfer here:
// both status registers, both descriptors' status words and `IrqStatus` bit 0. Register map,
// reset values and what the engine refuses: board/README.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bus.h"
#include "RegisterBlock.h"

namespace board {

class Machine;

class FlashDma : public RegisterBlock {
public:
    static constexpr uint32_t kBase = 0xE0012000;
    static constexpr uint32_t kSize = 0x400;
    static constexpr uint32_t kFifoBase = 0xE0000000;
    static constexpr uint32_t kFifoSize = 0x1000;

    static constexpr uint32_t kSpareCount = 0x200;
    static constexpr uint32_t kSpareSrc = 0x204;
    static constexpr uint32_t kSpareDest = 0x208;
    static constexpr uint32_t kSpareStatus = 0x20C;
    static constexpr uint32_t kSpareDesc = 0x280;
    static constexpr uint32_t kMainCtrl = 0x300;
    static constexpr uint32_t kMainSrc = 0x304;
    static constexpr uint32_t kMainDest = 0x308;
    static constexpr uint32_t kMainStatus = 0x30C;
    static constexpr uint32_t kMainDesc = 0x380;
    static constexpr uint32_t kDsmCtrl = 0x3A0;
    static constexpr uint32_t kIrqStatus = 0x3F0;

    // Main.Ctrl
    static constexpr uint32_t kCtrlEnable = 1u << 31;
    static constexpr uint32_t kCtrlDescMode = 1u << 30;
    // Main.Status and Spare.Status (Spare.Status has no bit 24)
    static constexpr uint32_t kStatusCountMask = 0x003FFFFF;
    static constexpr uint32_t kStatusDmaDone = 1u << 22;
    static constexpr uint32_t kStatusAddrError = 1u << 23;
    static constexpr uint32_t kStatusBusReadWriteError = 1u << 24;
    static constexpr uint32_t kStatusBusError = 1u << 25;
    static constexpr uint32_t kStatusMemError = 1u << 26;
    static constexpr uint32_t kStatusDescDmaDone = 1u << 27;
    static constexpr uint32_t kStatusDescChainDone = 1u << 28;
    static constexpr uint32_t kStatusDescAddrError = 1u << 29;

    static constexpr uint32_t kDescriptorBytes = 24;

    FlashDma(Bus &bus, Machine &machine);

    // Called for every memory buffer the engine reads or writes (the descriptors when they are
    // fetched, the data buffers before their bytes move), with deviceReadsMemory true when the
    // engine reads the memory. The descriptors' status words are not reported: nothing reads them.
    std::function<void(uint32_t address, uint32_t size, bool deviceReadsMemory)> onDmaBuffer;
    // Called on every CPU read of the engine's registers (the controller's view of "running"),
    // and with a message for every guest error the engine alone sees.
    std::function<void()> onCpuRead;
    std::function<void(const std::string &)> onGuestError;

    // One side of an armed transfer, checked against what the controller is about to move.
    struct Side {
        uint32_t memory = 0;    // the DRAM buffer
        uint32_t error = 0;     // engine status error bits for this side
        bool countMismatch = false;
        std::vector<std::string> problems;
    };
    struct Transfer {
        Side main, spare;
        bool notArmed = false;
        bool Failed() const;
    };
    // For a transfer of `mainBytes` and `spareBytes` in the given direction: checks the armed
    // descriptors and reports the buffers to onDmaBuffer when they pass.
    Transfer Prepare(bool read, uint32_t mainBytes, uint32_t spareBytes);
    // Memory access for the data; false on an emulator error.
    bool ReadMemory(uint32_t address, void *dst, uint32_t n);
    bool WriteMemory(uint32_t address, const void *src, uint32_t n);
    // Ends the transfer: status registers, descriptor status words, disarms the channel.
    void Complete(const Transfer &t, uint32_t mainMoved, uint32_t spareMoved, uint32_t mainError,
                  uint32_t spareError);
    // A start refused because the channel is busy: reported in Main.Status only.
    void Refuse(uint32_t error);

    bool Armed() const { return armed_; }
    // Main and spare bytes the engine has moved between DRAM and the FIFO since it was made
    // (a soft reset does not clear it): what the completed transfers report as moved.
    uint64_t BytesMoved() const { return bytesMoved_; }
    // While held in reset the registers read their reset values and writes are ignored.
    void HoldInReset(bool held);
    uint32_t DsmCtrl() const { return Get(kDsmCtrl); }

    std::optional<uint32_t> Read(uint32_t offset, unsigned size) override;
    bool Write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    struct Descriptor {
        uint32_t address = 0;
        bool fetched = false;
        uint32_t src = 0, dest = 0, next = 0, status = 0, size = 0, ctrl = 0;
    };
    void Arm();
    bool Fetch(uint32_t address, Descriptor &d, const char *which);
    Side Check(const Descriptor &d, const char *which, bool read, uint32_t bytes);
    void WriteStatusWord(const Descriptor &d, uint32_t value);

    Bus &bus_;
    Machine &machine_;
    bool armed_ = false;
    bool held_ = false;
    Descriptor main_, spare_;
    uint64_t bytesMoved_ = 0;
};

// The data FIFO window: reached by the flash DMA only, so every CPU access is a bus error.
class FlashFifo : public Device {
public:
    std::string Name() const override { return "flash data FIFO window (flash DMA only)"; }
    std::optional<uint32_t> Read(uint32_t, unsigned) override { return std::nullopt; }
    bool Write(uint32_t, uint32_t, unsigned) override { return false; }
};

}  // namespace board
