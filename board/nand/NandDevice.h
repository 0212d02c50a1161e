// The NAND device (1 Gbit SLC, ATO AFND1G08U3 geometry) as the flash controller meets it: cells
// that an erase sets to 0xFF and a program can only clear, a status byte with the standard bit
// meanings, ID bytes, factory-bad blocks and the faults of a fault plan.
//
// Programs of a page since its block's last erase are counted; a second one is recorded (see
// Reprograms) so that a test can forbid it where the system must not do it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Faults.h"
#include "NandGeometry.h"
#include "NandImage.h"

namespace board::nand {

// Status byte bits (standard NAND status register).
inline constexpr uint8_t kStatusFail = 0x01;
inline constexpr uint8_t kStatusFailC = 0x02;  // cache operations only; the model has none
inline constexpr uint8_t kStatusArdy = 0x20;
inline constexpr uint8_t kStatusRdy = 0x40;
inline constexpr uint8_t kStatusNotWriteProtected = 0x80;
inline constexpr uint8_t kStatusReady = kStatusNotWriteProtected | kStatusRdy | kStatusArdy;  // 0xE0

// Maker, device (1 Gbit, 3.3 V, x8), third byte, fourth byte (2 KiB page, 16 spare bytes per
// 512, 128 KiB block, x8), fifth byte (one plane of 1 Gbit).
inline constexpr std::array<uint8_t, 5> kIdBytes = {0x5A, 0xF1, 0x80, 0x15, 0x40};

// Array times of a typical 1 Gbit SLC device, in microseconds; settable per device.
struct ArrayTimes {
    uint32_t readUs = 25;
    uint32_t programUs = 200;
    uint32_t eraseUs = 2000;
    uint32_t resetUs = 5;
    // How long the controller waits for a device that never becomes ready (`busy` fault).
    uint32_t busyTimeoutUs = 10000;
};

struct Reprogram {
    uint32_t block;
    uint32_t page;      // within the block
    uint32_t programs;  // programs of the page since the last erase, this one included

    bool operator==(const Reprogram &) const = default;
};

// Array operations since the device was made: a failed erase or program counts, one refused by
// write protect or a device that is not ready does not (nothing happened in the cells), and a
// read counts when it delivered the page.
struct OperationCounts {
    uint64_t erases = 0;
    uint64_t pagePrograms = 0;
    uint64_t pageReads = 0;

    bool operator==(const OperationCounts &) const = default;
};

class NandDevice {
public:
    // Writes the factory marks of the plan's bad blocks, and of its marked blocks when the image
    // is new (a created file or memory).
    NandDevice(std::unique_ptr<NandImage> image, Faults faults = {});

    NandImage &image() { return *image_; }
    Faults &faults() { return faults_; }
    // A new plan from here on; it writes no factory marks.
    void SetFaults(Faults faults) { faults_ = std::move(faults); }
    ArrayTimes &times() { return times_; }

    // Operations as the controller issues them. `writeProtect` is the controller's WP# output.
    // Erase and Program return the status byte the device reports afterwards.
    void Reset();
    std::array<uint8_t, 5> ReadId();
    uint8_t Erase(uint32_t block, bool writeProtect);
    // `page` counts over the device; `spare` may be null to leave the spare bytes as they are.
    uint8_t Program(uint32_t page, const uint8_t *main, const uint8_t *spare, bool writeProtect);
    // The page as a read sees it (kPageBytes, with the plan's bit flips); false when the device
    // is not ready and delivers nothing.
    bool Read(uint32_t page, uint8_t *out);
    bool Ready() const { return !faults_.Busy(); }

    // Inspection.
    const uint8_t *Cells(uint32_t page) const { return image_->Page(page); }
    bool HasFactoryMark(uint32_t block) const;
    uint32_t ProgramCount(uint32_t page) const { return programs_[page]; }
    const std::vector<Reprogram> &Reprograms() const { return reprograms_; }
    void ClearReprograms() { reprograms_.clear(); }
    const OperationCounts &Operations() const { return operations_; }

private:
    uint8_t StatusBase(bool writeProtect) const;
    bool Erased(uint32_t page) const;

    std::unique_ptr<NandImage> image_;
    Faults faults_;
    ArrayTimes times_;
    std::vector<uint8_t> programs_;  // per page, saturating
    std::vector<Reprogram> reprograms_;
    OperationCounts operations_;
};

}  // namespace board::nand
