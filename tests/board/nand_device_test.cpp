// The NAND device model: AND programming, erase, program counts, factory marks, status bytes and
// every device-level fault of a plan firing exactly where it was set.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "nand/NandDevice.h"

namespace {

using namespace board::nand;

// Gives each test a device with its own image, without a file path. In a plan, semicolons separate
// the items and commas separate several places within one item.
std::unique_ptr<NandDevice> Device(const std::string &plan = "")
{
    return std::make_unique<NandDevice>(std::make_unique<NandImage>(), Faults::Parse(plan));
}

// The device numbers its pages straight through all blocks: with 64 pages to a block, page 5 of
// block 12 is 773.
uint32_t PageOf(uint32_t block, uint32_t page) { return block * kPagesPerBlock + page; }

// Fills main and spare bytes. The i * 11 term alone repeats every 256 bytes, which would make all
// sectors equal; the shift term tells them apart. With seed 1, byte 0 is 37 and byte 512 is 41, so
// data landing in the wrong sector is noticed.
std::vector<uint8_t> Pattern(uint8_t seed)
{
    std::vector<uint8_t> p(kPageBytes);
    for (uint32_t i = 0; i < kPageBytes; i++) {
        p[i] = static_cast<uint8_t>(seed * 37 + i * 11 + (i >> 7));
    }
    return p;
}

// Returns a copy of what is stored, main and spare, bypassing Read and so any flips a plan adds to
// reads.
std::vector<uint8_t> Cells(NandDevice &d, uint32_t page)
{
    return {d.Cells(page), d.Cells(page) + kPageBytes};
}

// Covers the spare bytes too, so a block that carries a factory mark does not count as erased.
bool Erased(NandDevice &d, uint32_t block)
{
    for (uint32_t p = 0; p < kPagesPerBlock; p++) {
        for (uint8_t b : Cells(d, PageOf(block, p))) {
            if (b != 0xFF) {
                return false;
            }
        }
    }
    return true;
}

TEST(NandDevice, FreshDeviceIsErasedAndReportsItsId)
{
    auto d = Device();
    // The first and the last block stand for the whole device.
    EXPECT_TRUE(Erased(*d, 0));
    EXPECT_TRUE(Erased(*d, kBlocks - 1));
    EXPECT_EQ(d->ReadId(), kIdBytes);
    EXPECT_FALSE(d->HasFactoryMark(0));
}

TEST(NandDevice, ProgramClearsBitsOnlyAndEraseSetsEveryByte)
{
    auto d = Device();
    const uint32_t page = PageOf(12, 5);
    const std::vector<uint8_t> a = Pattern(1), b = Pattern(2);
    EXPECT_EQ(d->Program(page, a.data(), a.data() + kMainBytes, false), kStatusReady);
    EXPECT_EQ(Cells(*d, page), a);
    // Programming without an erase is accepted and reports success; only the resulting cells show
    // it. Byte 0, for example, is 0x25 & 0x4A = 0x00.
    EXPECT_EQ(d->Program(page, b.data(), b.data() + kMainBytes, false), kStatusReady);
    std::vector<uint8_t> both(kPageBytes);
    for (uint32_t i = 0; i < kPageBytes; i++) {
        both[i] = a[i] & b[i];
    }
    EXPECT_EQ(Cells(*d, page), both) << "a second program ANDs into the cells";

    // A program without spare bytes leaves the spare area alone.
    const uint32_t other = PageOf(12, 6);
    d->Program(other, a.data(), nullptr, false);
    EXPECT_TRUE(std::memcmp(d->Cells(other), a.data(), kMainBytes) == 0);
    for (uint32_t i = kMainBytes; i < kPageBytes; i++) {
        // An assertion, so that one stray write does not report up to 64 failures.
        ASSERT_EQ(d->Cells(other)[i], 0xFF);
    }

    EXPECT_EQ(d->Erase(12, false), kStatusReady);
    EXPECT_TRUE(Erased(*d, 12));
    // The page had been programmed twice, so zero here comes from the erase.
    EXPECT_EQ(d->ProgramCount(page), 0u);
}

TEST(NandDevice, SecondProgramOfAPageSinceItsEraseIsRecorded)
{
    auto d = Device();
    const std::vector<uint8_t> data = Pattern(3);
    const std::vector<uint8_t> ones(kPageBytes, 0xFF);
    d->Program(PageOf(7, 0), data.data(), data.data() + kMainBytes, false);
    d->Program(PageOf(7, 1), data.data(), data.data() + kMainBytes, false);
    d->Program(PageOf(8, 0), data.data(), data.data() + kMainBytes, false);
    // The first program of a page after its erase is normal use, also when other pages of the
    // block are already written.
    EXPECT_TRUE(d->Reprograms().empty());

    // Marking a programmed page: 0xFF main bytes change nothing but still count.
    d->Program(PageOf(7, 1), ones.data(), ones.data() + kMainBytes, false);
    d->Program(PageOf(7, 1), ones.data(), ones.data() + kMainBytes, false);
    // Each entry holds block, page and the number of programs since the erase. The first program
    // of page 1 is not listed, so the counts start at 2.
    EXPECT_EQ(d->Reprograms(), (std::vector<Reprogram>{{7, 1, 2}, {7, 1, 3}}));

    // Empties only the list. The counts per page stay, which is why the next program of page 0 is
    // reported as its second.
    d->ClearReprograms();
    d->Erase(8, false);  // another block's erase does not reset block 7
    d->Program(PageOf(7, 0), data.data(), nullptr, false);
    EXPECT_EQ(d->Reprograms(), (std::vector<Reprogram>{{7, 0, 2}}));

    d->ClearReprograms();
    d->Erase(7, false);
    d->Program(PageOf(7, 0), data.data(), nullptr, false);
    d->Program(PageOf(8, 0), data.data(), nullptr, false);
    // Both blocks have been erased since their last programs, so these count as first ones again.
    EXPECT_TRUE(d->Reprograms().empty());
    EXPECT_EQ(d->ProgramCount(PageOf(7, 0)), 1u);
}

TEST(NandDevice, PageProgrammedBeforeTheBoardExistedCountsAsProgrammed)
{
    auto d = Device();
    d->image().MutablePage(PageOf(20, 3))[100] = 0x00;  // as an image from an earlier run holds it
    const std::vector<uint8_t> ones(kPageBytes, 0xFF);
    d->Program(PageOf(20, 3), ones.data(), ones.data() + kMainBytes, false);
    // This device has seen a single program, yet the count is 2: a page that already holds a byte
    // other than 0xFF is taken as programmed once.
    EXPECT_EQ(d->Reprograms(), (std::vector<Reprogram>{{20, 3, 2}}));
}

TEST(NandDevice, WriteProtectFromTheControllerChangesNothing)
{
    auto d = Device();
    const std::vector<uint8_t> data = Pattern(4);
    // Gives the block contents, since an erase let through by mistake would not show on an empty
    // block.
    d->Program(PageOf(3, 0), data.data(), data.data() + kMainBytes, false);
    // Ready, write-protected (bit 7 clear), no failure.
    EXPECT_EQ(d->Erase(3, true), 0x60);
    EXPECT_EQ(Cells(*d, PageOf(3, 0)), data);
    EXPECT_EQ(d->Program(PageOf(3, 1), data.data(), data.data() + kMainBytes, true), 0x60);
    EXPECT_TRUE(Erased(*d, 4));
    EXPECT_EQ(d->ProgramCount(PageOf(3, 1)), 0u);
    // Protection asked for by the caller is normal operation. The same refusal caused by a wp item
    // in the plan is counted.
    EXPECT_EQ(d->faults().Counts().Total(), 0u) << "the controller's WP# is no injected fault";
}

TEST(NandDevice, FactoryBadBlocksAreMarkedAndFailEveryEraseAndProgram)
{
    // A bad block carries the mark and refuses to work, while a marked block carries only the
    // mark.
    auto d = Device("bad=5,77;marked=9");
    const std::vector<uint8_t> data = Pattern(5);
    for (uint32_t block : {5u, 77u, 9u}) {
        SCOPED_TRACE(block);
        EXPECT_TRUE(d->HasFactoryMark(block));
        EXPECT_EQ(d->Cells(PageOf(block, 0))[kMainBytes], 0x00) << "byte 0 of page 0's spare";
    }
    EXPECT_FALSE(d->HasFactoryMark(6));

    EXPECT_EQ(d->Erase(5, false), kStatusReady | kStatusFail);
    // The mark must outlast the attempt, or software that tried the erase could later take the
    // block for a good one.
    EXPECT_TRUE(d->HasFactoryMark(5)) << "a failed erase keeps the mark";
    EXPECT_EQ(d->Program(PageOf(77, 10), data.data(), data.data() + kMainBytes, false),
              kStatusReady | kStatusFail);
    // A refused program leaves the cells as they were, with no partial data.
    EXPECT_EQ(Cells(*d, PageOf(77, 10)), std::vector<uint8_t>(kPageBytes, 0xFF));

    // A marked block works; its erase loses the mark.
    EXPECT_EQ(d->Erase(9, false), kStatusReady);
    EXPECT_FALSE(d->HasFactoryMark(9));
    EXPECT_EQ(d->Program(PageOf(9, 0), data.data(), data.data() + kMainBytes, false), kStatusReady);

    const FaultCounts &n = d->faults().Counts();
    // The bad counter covers both marking and refusals: blocks 5 and 77 were marked, then block 5
    // refused an erase and block 77 a program.
    EXPECT_EQ(n.bad, 2u + 2u) << "two marks written, one erase and one program refused";
    EXPECT_EQ(n.marked, 1u);
}

TEST(NandDevice, FactoryMarkInPageOneCounts)
{
    auto d = Device();
    // Any value other than 0xFF is a mark, not just 0x00. Page 1 is looked at as well as page 0,
    // but page 2 is not.
    d->image().MutablePage(PageOf(30, 1))[kMainBytes] = 0x12;
    EXPECT_TRUE(d->HasFactoryMark(30));
    d->image().MutablePage(PageOf(31, 2))[kMainBytes] = 0x00;  // the program's own mark page
    EXPECT_FALSE(d->HasFactoryMark(31));
}

TEST(NandDevice, EraseAndProgramFailuresFireOnlyWhereSet)
{
    auto d = Device("erase-fail=300;program-fail=400:3");
    const std::vector<uint8_t> data = Pattern(6);
    // Without data in the block, a failed erase and a successful one would look the same.
    d->Program(PageOf(300, 0), data.data(), nullptr, false);

    EXPECT_EQ(d->Erase(300, false), kStatusReady | kStatusFail);
    EXPECT_FALSE(Erased(*d, 300)) << "the failed erase changed nothing";
    EXPECT_EQ(d->Erase(300, false), kStatusReady | kStatusFail) << "every erase fails";
    EXPECT_EQ(d->Erase(301, false), kStatusReady);

    EXPECT_EQ(d->Program(PageOf(400, 3), data.data(), data.data() + kMainBytes, false),
              kStatusReady | kStatusFail);
    EXPECT_TRUE(Erased(*d, 400));
    // The next three programs vary one coordinate at a time, another page of block 400 or page 3
    // of another block, to show that the fault needs both to match.
    EXPECT_EQ(d->Program(PageOf(400, 2), data.data(), data.data() + kMainBytes, false), kStatusReady);
    EXPECT_EQ(d->Program(PageOf(401, 3), data.data(), data.data() + kMainBytes, false), kStatusReady);
    EXPECT_EQ(d->Program(PageOf(400, 4), data.data(), data.data() + kMainBytes, false), kStatusReady);

    EXPECT_EQ(d->faults().Counts().eraseFail, 2u);
    EXPECT_EQ(d->faults().Counts().programFail, 1u);
    // The successful operations add nothing: two failed erases and one failed program make 3.
    EXPECT_EQ(d->faults().Counts().Total(), 3u);
}

TEST(NandDevice, FlipsAreSeenByEveryReadOfThatSectorOnly)
{
    // The item reads block 410, page 7, sector 2, three bits. Sector 2 is bytes 1024 to 1535 of
    // the page.
    auto d = Device("flip=410:7:2x3");
    const std::vector<uint8_t> data = Pattern(7);
    d->Program(PageOf(410, 7), data.data(), data.data() + kMainBytes, false);
    d->Program(PageOf(410, 6), data.data(), data.data() + kMainBytes, false);

    std::vector<uint8_t> first(kPageBytes), again(kPageBytes), neighbour(kPageBytes);
    ASSERT_TRUE(d->Read(PageOf(410, 7), first.data()));
    ASSERT_TRUE(d->Read(PageOf(410, 7), again.data()));
    ASSERT_TRUE(d->Read(PageOf(410, 6), neighbour.data()));
    // The flipped bits are the same on each read, so a retry cannot make the error go away.
    EXPECT_EQ(first, again);
    EXPECT_EQ(neighbour, data);
    EXPECT_EQ(Cells(*d, PageOf(410, 7)), data) << "flips are in what a read sees, not in the cells";

    int flipped = 0;
    for (uint32_t i = 0; i < kPageBytes; i++) {
        // The XOR leaves a one for each differing bit. It yields an int, and std::popcount takes
        // only unsigned types, hence the cast.
        const int bits = std::popcount(static_cast<unsigned>(first[i] ^ data[i]));
        if (bits != 0) {
            EXPECT_GE(i, 2 * 512u);
            EXPECT_LT(i, 3 * 512u) << "outside sector 2";
        }
        flipped += bits;
    }
    EXPECT_EQ(flipped, 3);
    // Counts reads that saw flips, not bits: two reads of page 7 make 2, and the read of page 6
    // adds none.
    EXPECT_EQ(d->faults().Counts().flip, 2u);
}

TEST(NandDevice, EccFlipsLieInTheParityBytesOfTheirSectorsSpareChunk)
{
    // Bytes 7-15 of the chunk carry parity only; byte 6 keeps the bits that stop it reading 0xFF.
    auto d = Device("ecc-flip=410:7:2x72;flip=410:7:2x1");
    // Both items aim at the same sector of the same page, so any mixing of main and spare flips
    // would show.
    const std::vector<uint8_t> data = Pattern(7);
    d->Program(PageOf(410, 7), data.data(), data.data() + kMainBytes, false);
    std::vector<uint8_t> out(kPageBytes);
    ASSERT_TRUE(d->Read(PageOf(410, 7), out.data()));
    int main = 0;
    for (uint32_t i = 0; i < kPageBytes; i++) {
        const uint8_t diff = out[i] ^ data[i];
        // Each sector has a 16-byte chunk in the spare area. For sector 2 the parity is bytes 2087
        // to 2095 of the page, 9 bytes or 72 bits, so 72 flips invert every one of them.
        if (i >= kMainBytes + 2 * 16 + 7 && i < kMainBytes + 3 * 16) {
            EXPECT_EQ(diff, 0xFF) << "all 72 parity bits of sector 2, byte " << i;
        } else if (i < kMainBytes) {
            main += std::popcount(static_cast<unsigned>(diff));
        } else {
            EXPECT_EQ(diff, 0) << "spare byte " << i - kMainBytes;
        }
    }
    EXPECT_EQ(main, 1) << "the flip item keeps to the main bytes";
    EXPECT_EQ(d->faults().Counts().eccFlip, 1u);
    EXPECT_EQ(d->faults().Counts().flip, 1u);
}

TEST(NandDevice, FlipItemsForOneSectorAddUp)
{
    auto d = Device("flip=410:7:2x3;flip=410:7:2x4,410:7:1x1");
    std::vector<uint8_t> out(kPageBytes);
    // The page was never programmed and would read as 0xFF throughout, so each zero bit in the
    // result is a flip.
    ASSERT_TRUE(d->Read(PageOf(410, 7), out.data()));
    // The split is at byte 1024 and covers the whole page: a stray flip in sector 0 or in the
    // spare area would spoil one of the two sums.
    int sector1 = 0, sector2 = 0;
    for (uint32_t i = 0; i < kPageBytes; i++) {
        // The inversion works on an int and sets the upper bits as well. Without the cast back to
        // a byte, an untouched 0xFF would count as 24 flips.
        const int bits = std::popcount(static_cast<unsigned>(static_cast<uint8_t>(~out[i])));
        (i < 2 * 512 ? sector1 : sector2) += bits;
    }
    EXPECT_EQ(sector2, 7) << "3 + 4 flips, not the same bits flipped twice";
    EXPECT_EQ(sector1, 1);
    EXPECT_EQ(d->faults().Counts().flip, 1u) << "one read that saw flips";
}

TEST(NandDevice, WriteProtectedDeviceRefusesAndCounts)
{
    auto d = Device("wp");
    const std::vector<uint8_t> data = Pattern(8);
    // The caller does not ask for protection here; the refusal comes from the plan alone.
    EXPECT_EQ(d->Erase(1, false), 0x60);
    EXPECT_EQ(d->Program(PageOf(1, 0), data.data(), nullptr, false), 0x60);
    EXPECT_TRUE(Erased(*d, 1));
    EXPECT_EQ(d->faults().Counts().wp, 2u);
}

TEST(NandDevice, BusyDeviceNeverReportsReadyAndDeliversNothing)
{
    auto d = Device("busy");
    const std::vector<uint8_t> data = Pattern(9);
    EXPECT_FALSE(d->Ready());
    // Only bit 7 is set. With neither the ready bits nor the fail bit, software that polls for
    // ready gets no answer at all.
    EXPECT_EQ(d->Erase(1, false), kStatusNotWriteProtected) << "ready bits 5 and 6 clear";
    EXPECT_EQ(d->Program(PageOf(1, 0), data.data(), nullptr, false), kStatusNotWriteProtected);
    // 0xAA is neither erased data nor zero, so it shows that a failed Read leaves the caller's
    // buffer alone.
    std::vector<uint8_t> out(kPageBytes, 0xAA);
    EXPECT_FALSE(d->Read(PageOf(1, 0), out.data()));
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(d->ReadId(), (std::array<uint8_t, 5>{}));
    EXPECT_TRUE(Erased(*d, 1));
    // The erase, the program, the read and the ID read count once each. Asking Ready and looking
    // at the cells directly do not count.
    EXPECT_EQ(d->faults().Counts().busy, 4u);
}

}  // namespace
