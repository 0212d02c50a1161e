// The tests' own flash reader against flash contents laid down by hand: which bad blocks it takes
// from where, and how it reads a range over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <zlib.h>

#include "FlashReader.h"
#include "fio/Bch.h"

namespace {

using namespace flashread;

// Each test gets a fresh device held in memory, so a test lays down just the bytes that differ
// from erased flash, then reads them back through View. Contents accumulate within a test, and
// what is laid later joins what is already there.
class FlashReaderTest : public ::testing::Test {
protected:
    // Filling with 0xFF leaves every block without a mark, table copy or parity.
    FlashReaderTest() : cells_(uint64_t{kBlocks} * kPagesPerBlock * kPageBytes, 0xFF) {}

    // The view points into cells_ rather than copying it, so it must not outlive the fixture.
    Flash View()
    {
        return Flash([this](uint32_t page) { return cells_.data() + uint64_t{page} * kPageBytes; });
    }
    // Gives the start of the main area; the spare area follows at kMainBytes, so index kMainBytes
    // is the first spare byte.
    uint8_t *Page(uint32_t block, uint32_t page)
    {
        return cells_.data() + (uint64_t{block} * kPagesPerBlock + page) * kPageBytes;
    }
    // A table copy in `block`: every block good but `late` (late developed) and `initial`.
    void LayCopy(uint32_t block, const char *signature, uint32_t late, uint32_t initial)
    {
        // Two bits per block, four blocks to a byte, lowest block in the lowest bits. Block 7 is
        // byte 1, bits 6-7, so late turns 0xFF into 0xBF; block 9 is byte 2, bits 2-3, so initial
        // gives 0xF3. Bits are only cleared, so a second call on the same block would add to the
        // first.
        uint8_t *main = Page(block, 0);
        main[late / 4] &= static_cast<uint8_t>(~(1u << (2 * (late % 4))));  // 11 -> 10
        main[initial / 4] &= static_cast<uint8_t>(~(3u << (2 * (initial % 4))));  // 11 -> 00
        // The signature starts at spare byte 1, leaving byte 0, the mark position, at 0xFF.
        std::memcpy(main + kMainBytes + 1, signature, 4);
    }

    std::vector<uint8_t> cells_;
};

// Sources are laid from least to most preferred and none is removed, so each step shows the new
// one outranking those before it.
TEST_F(FlashReaderTest, TakesTheMainCopyThenTheMirrorThenTheMarkBytes)
{
    // The page carrying the mark decides the kind: page 1 here reads as initial bad, page 3 below
    // as late bad.
    Page(40, 1)[kMainBytes] = 0x00;  // a factory mark
    Page(41, 3)[kMainBytes] = 0x00;  // the programmer's own mark
    BadBlocks bad = ReadBadBlocks(View());
    EXPECT_EQ(bad.source, BadBlocks::Source::MarkBytes);
    EXPECT_EQ(bad.kinds[40], Kind::InitialBad);
    EXPECT_EQ(bad.kinds[41], Kind::LateBad);
    EXPECT_EQ(bad.kinds[42], Kind::Good);

    LayCopy(1022, "3tbB", 7, 9);
    bad = ReadBadBlocks(View());
    EXPECT_EQ(bad.source, BadBlocks::Source::MirrorCopy);
    EXPECT_EQ(bad.kinds[7], Kind::LateBad);
    EXPECT_EQ(bad.kinds[9], Kind::InitialBad);
    EXPECT_EQ(bad.kinds[40], Kind::Good) << "a copy is taken whole, not mixed with the marks";

    LayCopy(1023, "Bbt2", 5, 6);
    bad = ReadBadBlocks(View());
    EXPECT_EQ(bad.source, BadBlocks::Source::MainCopy);
    EXPECT_EQ(bad.kinds[5], Kind::LateBad);
    EXPECT_EQ(bad.kinds[6], Kind::InitialBad);
    EXPECT_EQ(bad.kinds[7], Kind::Good);
    // The mirror can still be found by itself after the main copy has taken precedence.
    EXPECT_EQ(FindBbt(View(), true)->block, 1022u);
}

TEST_F(FlashReaderTest, ReadsARangeOverItsGoodBlocksOnly)
{
    // Each block is filled with its own number, so a byte read back tells which block it came
    // from.
    for (uint32_t b = 10; b < 13; b++) {
        for (uint32_t p = 0; p < kPagesPerBlock; p++) {
            std::memset(Page(b, p), static_cast<int>(b), kMainBytes);
        }
    }
    Page(11, 2)[kMainBytes] = 0x00;
    const BadBlocks bad = ReadBadBlocks(View());
    // Five bytes more than one block holds, so the read must go on into a second good block.
    const auto data = ReadRange(View(), bad, 10, 3, kBlockDataBytes + 5);
    ASSERT_TRUE(data);
    EXPECT_EQ((*data)[kBlockDataBytes - 1], 10);
    EXPECT_EQ((*data)[kBlockDataBytes], 12) << "block 11 is passed over";
    EXPECT_FALSE(ReadRange(View(), bad, 10, 3, 2 * kBlockDataBytes + 1)) << "two good blocks only";
    // Two blocks from 11 reach the good block 12; a count of one covers bad block 11 alone and
    // finds nothing.
    EXPECT_EQ(FirstGood(bad, 11, 2), 12u);
    EXPECT_FALSE(FirstGood(bad, 11, 1));
}

TEST_F(FlashReaderTest, EccMatchesOnlyTheParityOfThePageAsItStands)
{
    uint8_t *page = Page(20, 4);
    for (uint32_t i = 0; i < kMainBytes; i++) {
        page[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    EXPECT_FALSE(EccMatches(View(), 20, 4)) << "no parity yet";
    board::Bch::Get().EncodeSectors(page, page + kMainBytes, 4);
    EXPECT_TRUE(EccMatches(View(), 20, 4));
    // Byte 1636 lies in sector 3 (1536-2047). One flipped bit must already fail the check, which
    // asks for an exact match, not for correctable data.
    page[3 * 512 + 100] ^= 0x10;  // sector 3
    EXPECT_FALSE(EccMatches(View(), 20, 4));
    EXPECT_FALSE(EccMatches(View(), 20, 5)) << "an erased page is no codeword";
}

// The blobs of the default payload as the payload build lays them out in the ELF file.
TEST(CarriedImages, DefaultPayloadReadFromTheElf)
{
    const std::vector<CarriedImage> images = ReadCarriedImages(FWPROG_ELF);
    const struct {
        const char *kind;
        int partition;
        uint32_t blobBytes, imgLen;
    } want[] = {{"bst", 0, 4352, 2048},
                {"bld", 2, 76032, 73916},
                {"sys", 4, 5335296, 5334080},
                {"dsp", 5, 5077248, 5074944},
                {"rom", 6, 20568320, 20566016}};
    // Stops here on a wrong count, since the loop indexes want by image; the order of the images
    // counts too.
    ASSERT_EQ(images.size(), std::size(want));
    for (size_t i = 0; i < images.size(); i++) {
        const CarriedImage &image = images[i];
        SCOPED_TRACE(want[i].kind);
        EXPECT_EQ(image.kind, want[i].kind);
        EXPECT_EQ(image.partition, want[i].partition);
        EXPECT_EQ(image.begin % 2048, 0u);
        EXPECT_EQ(image.end - image.begin, want[i].blobBytes);
        ASSERT_EQ(image.blob.size(), want[i].blobBytes);
        EXPECT_EQ(image.header.magic, 0xA324EB90u);
        EXPECT_EQ(image.header.imgLen, want[i].imgLen);
        // The checksum covers imgLen bytes after the header, so neither the header nor the zero
        // fill enters it.
        EXPECT_EQ(image.header.crc32, crc32_z(0, image.blob.data() + kImageHeaderBytes, image.header.imgLen));
        EXPECT_EQ(image.Pages(), (want[i].imgLen + 2047) / 2048);
        // The last page is the end of the data and then the blob's zero fill.
        const std::vector<uint8_t> last = image.Page(image.Pages() - 1);
        // For bld, 73916 bytes make 37 pages, and 73916 - 36 * 2048 leaves 188 bytes in the last.
        // An exact multiple such as bst gives a full 2048, not 0.
        const uint32_t dataInLast = image.header.imgLen - (image.Pages() - 1) * kMainBytes;
        EXPECT_TRUE(std::equal(last.begin(), last.begin() + dataInLast,
                               image.blob.begin() + kImageHeaderBytes + (image.Pages() - 1) * kMainBytes));
        EXPECT_TRUE(std::all_of(last.begin() + dataInLast, last.end(), [](uint8_t b) { return b == 0; }));
    }
    // An ELF file without images is a valid, empty result, unlike the raw file below, which
    // throws.
    EXPECT_TRUE(ReadCarriedImages(FWPROG_VARIANT_NONE_ELF).empty());
    EXPECT_THROW(ReadCarriedImages(FWPROG_BIN), std::runtime_error) << "a raw image is no ELF file";
}

}  // namespace
