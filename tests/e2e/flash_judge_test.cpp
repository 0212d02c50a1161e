// The whole-run tests are only as good as their judge of the flash: after one default run, each
// fault laid into a copy of the cells (or into what is expected) must be named.
#include <functional>
#include <list>

#include "Firmware.h"
#include "WholeRun.h"

namespace {

using namespace e2e;

// The run's cells with pages changed on top of them.
class Overlay {
public:
    explicit Overlay(board::Board &board) : board_(board), pages_(kBlocks * kPagesPerBlock)
    {
        Clear();
    }
    uint8_t *Cell(uint32_t block, uint32_t page, uint32_t byte)
    {
        const uint32_t n = block * kPagesPerBlock + page;
        changed_.emplace_back(pages_[n], pages_[n] + kPageBytes);
        pages_[n] = changed_.back().data();
        return changed_.back().data() + byte;
    }
    Flash View() const
    {
        return Flash([this](uint32_t n) { return pages_[n]; });
    }
    void Clear()
    {
        for (uint32_t n = 0; n < pages_.size(); n++) {
            pages_[n] = board_.nand().Cells(n);
        }
        changed_.clear();
    }

private:
    board::Board &board_;
    std::vector<const uint8_t *> pages_;
    std::list<std::vector<uint8_t>> changed_;  // stays where it is while more are added
};

struct Fault {
    const char *name;
    // Changes the cells or the expectation.
    std::function<void(Overlay &cells, FlashExpectation &expected)> lay;
    const char *named;  // a part of one of the problems reported
};

const Fault kFaults[] = {
    {"ImageByte", [](auto &c, auto &) { *c.Cell(24, 36, 5) ^= 0x01; }, "block 24 page 36 (sys page 100): main byte 5"},
    {"ParityByte", [](auto &c, auto &) { *c.Cell(3, 3, kMainBytes + 16 + 9) ^= 0x80; }, "(bld page 3): the ECC"},
    {"MarkOnADataPage", [](auto &c, auto &) { *c.Cell(143, 2, kMainBytes) = 0x00; }, "block 143 reads as kind 2"},
    {"StaleDataBehindAnImage", [](auto &c, auto &) { *c.Cell(64, 0, 77) = 0x00; }, "block 64 page 0 is not erased"},
    {"StrayBitFarAway", [](auto &c, auto &) { *c.Cell(600, 7, kMainBytes + 63) = 0x7F; },
     "block 600 page 7 is not erased"},
    {"TableEntryWord", [](auto &c, auto &) { *c.Cell(1, 0, 28 * 4 + 8) ^= 0x02; }, "(partition table): main byte 120"},
    {"MetaRange", [](auto &c, auto &) { *c.Cell(1, 2, 40 * 14 + 4) ^= 0x04; }, "(meta record): main byte 564"},
    {"TableCopyLeftBehind", [](auto &c, auto &) { std::memcpy(c.Cell(1023, 0, kMainBytes + 1), "Bbt2", 4); },
     "a bad block table copy is on the flash"},
    {"ImageExpectedRefused", [](auto &, auto &e) { e.refused = {5}; }, "block 87 page 0 is not erased"},
    {"OtherMediaLayout", [](auto &, auto &e) { e.media[4] = {1008, 14}; }, "(meta record): main byte 560"},
    {"CopiesExpected", [](auto &, auto &e) { e.bbtCopies = FlashExpectation::Copies{1023, 1022}; },
     "no main table copy in block 1023"},
};

TEST(FlashJudge, NamesEachFaultInTheFlashOfADefaultRun)
{
    board::Board board;
    const host::RunReport report = RunOnBoard(board, fwtest::FirmwareBin(), fwtest::FirmwareElf());
    ASSERT_EQ(report.ExitStatus(), 0);
    Overlay cells(board);
    const Flash flash = cells.View();
    FlashExpectation expected;
    expected.images = ReadCarriedImages(fwtest::FirmwareElf());
    ASSERT_EQ(FlashProblems(flash, expected), std::vector<std::string>{});

    for (const Fault &fault : kFaults) {
        SCOPED_TRACE(fault.name);
        FlashExpectation wrong = expected;
        wrong.checkEcc = std::string(fault.name) == "ParityByte";  // the one fault it is for
        fault.lay(cells, wrong);
        const std::vector<std::string> problems = FlashProblems(flash, wrong);
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                                [&](const std::string &p) { return p.find(fault.named) != std::string::npos; }))
            << "not named: " << fault.named << Lines(problems);
        cells.Clear();
    }
}

}  // namespace
