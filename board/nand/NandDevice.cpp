/*
 * Models the flash chip on top of an image that holds the cells and a fault plan that decides what
 * fails. Erase and Program check in a fixed order: readiness, write protection, the operation
 * count, a bad block, an injected failure, and only then change cells. That order decides which
 * counter moves and leaves the cells untouched on a refusal or failure. A program count per page
 * runs alongside the cells and is reset by a successful erase.
 */
#include "NandDevice.h"

#include <algorithm>
#include <cstring>

namespace board::nand {

NandDevice::NandDevice(std::unique_ptr<NandImage> image, Faults faults)
    : image_(std::move(image)), faults_(std::move(faults)), programs_(kPages, 0)
{
    // A factory-bad block carries its mark for good, so a kept image gets it too; a marked block
    // works, and a kept image remembers whether an erase has removed its mark since.
    auto mark = [this](uint32_t block) { image_->MutablePage(block * kPagesPerBlock)[kMainBytes] = 0x00; };
    for (uint32_t block : faults_.BadBlocks()) {
        mark(block);
        faults_.CountBadRefusal();
    }
    if (!image_->Path().empty() && !image_->Created()) {
        return;
    }
    for (uint32_t block : faults_.MarkedBlocks()) {
        mark(block);
        faults_.CountMarked();
    }
}

// Builds the status without the fail bit, which callers add. A healthy, writable device gives
// 0xE0, a protected one 0x60, and a busy but writable one 0x80.
uint8_t NandDevice::StatusBase(bool writeProtect) const
{
    uint8_t status = 0;
    if (!faults_.Busy()) {
        status |= kStatusRdy | kStatusArdy;
    }
    if (!writeProtect && !faults_.WriteProtected()) {
        status |= kStatusNotWriteProtected;
    }
    return status;
}

void NandDevice::Reset()
{
    if (faults_.Busy()) {
        faults_.CountBusy();
    }
}

std::array<uint8_t, 5> NandDevice::ReadId()
{
    if (faults_.Busy()) {
        faults_.CountBusy();
        return {};
    }
    return kIdBytes;
}

uint8_t NandDevice::Erase(uint32_t block, bool writeProtect)
{
    const uint8_t base = StatusBase(writeProtect);
    if (faults_.Busy()) {
        faults_.CountBusy();
        return base;
    }
    if (writeProtect || faults_.WriteProtected()) {
        // Protection asked for by the controller is normal operation; it counts as a fault only
        // when the plan alone blocks the erase. Program follows the same rule.
        if (!writeProtect) {
            faults_.CountWriteProtect();
        }
        return base;
    }
    operations_.erases++;
    if (faults_.IsBad(block)) {
        faults_.CountBadRefusal();
        return base | kStatusFail;
    }
    if (faults_.EraseFails(block)) {
        return base | kStatusFail;
    }
    image_->EraseBlock(block);
    // Reset together with the cells and only on success, so after a failed erase the next program
    // of a used page is still seen as a repeat.
    std::fill_n(programs_.begin() + block * kPagesPerBlock, kPagesPerBlock, 0);
    return base;
}

namespace {

const std::array<uint8_t, kPageBytes> kErasedPage = [] {
    std::array<uint8_t, kPageBytes> p;
    p.fill(0xFF);
    return p;
}();

// cells &= data, a word at a time (the buffers may alias for all the compiler knows).
void AndInto(uint8_t *cells, const uint8_t *data, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // memcpy lets the buffers have any alignment. Byte order doesn't matter to a bitwise AND.
        uint64_t c, d;
        std::memcpy(&c, cells + i, 8);
        std::memcpy(&d, data + i, 8);
        c &= d;
        std::memcpy(cells + i, &c, 8);
    }
    for (; i < n; i++) {
        cells[i] &= data[i];
    }
}

}  // namespace

// Compares the spare bytes too, so a page that holds nothing but a factory mark is not erased.
bool NandDevice::Erased(uint32_t page) const
{
    return std::memcmp(image_->Page(page), kErasedPage.data(), kPageBytes) == 0;
}

uint8_t NandDevice::Program(uint32_t page, const uint8_t *main, const uint8_t *spare, bool writeProtect)
{
    const uint8_t base = StatusBase(writeProtect);
    if (faults_.Busy()) {
        faults_.CountBusy();
        return base;
    }
    if (writeProtect || faults_.WriteProtected()) {
        if (!writeProtect) {
            faults_.CountWriteProtect();
        }
        return base;
    }

    operations_.pagePrograms++;

    // A page that holds data although no program was seen since the erase was programmed
    // before this board existed (an image from an earlier run).
    uint8_t &count = programs_[page];
    // Must run before the cells change. A used page from a kept image goes from 0 to 1 here and to
    // 2 below, so its first program in this run is recorded as a reprogram.
    if (count == 0 && !Erased(page)) {
        count = 1;
    }
    // Stops at 255; wrapping to 0 would make the page look unprogrammed since its erase.
    count = static_cast<uint8_t>(std::min(count + 1, 255));
    const uint32_t block = page / kPagesPerBlock;
    // Recorded before the failure checks, so an attempt that then fails is listed as well.
    if (count >= 2) {
        reprograms_.push_back({block, page % kPagesPerBlock, count});
    }

    if (faults_.IsBad(block)) {
        faults_.CountBadRefusal();
        return base | kStatusFail;
    }
    if (faults_.ProgramFails(block, page % kPagesPerBlock)) {
        return base | kStatusFail;
    }
    uint8_t *cells = image_->MutablePage(page);
    AndInto(cells, main, kMainBytes);
    if (spare != nullptr) {
        AndInto(cells + kMainBytes, spare, kSpareBytes);
    }
    return base;
}

// Flips go into the copy in out, so the stored page stays as it was. When the device is busy, out
// is not written.
bool NandDevice::Read(uint32_t page, uint8_t *out)
{
    if (faults_.Busy()) {
        faults_.CountBusy();
        return false;
    }
    operations_.pageReads++;
    std::memcpy(out, image_->Page(page), kPageBytes);
    faults_.ApplyFlips(page / kPagesPerBlock, page % kPagesPerBlock, out);
    return true;
}

// Looks at the first spare byte of the block's first two pages. It reads the stored cells
// directly, so bit flips and a busy device don't affect the answer.
bool NandDevice::HasFactoryMark(uint32_t block) const
{
    return image_->Page(block * kPagesPerBlock)[kMainBytes] != 0xFF ||
           image_->Page(block * kPagesPerBlock + 1)[kMainBytes] != 0xFF;
}

}  // namespace board::nand
