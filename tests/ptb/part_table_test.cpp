// The partition table in partition 1: where the reader looks and what it returns, the writer's
// sanitising as it reaches the flash, the blocks it writes and leaves erased, and the results of
// a failed table write and of the meta write that follows a good one.
#include <gmock/gmock.h>

#include "PtbTest.h"

namespace {

using namespace ptbtest;

// Entries 0-9 (the firmware partitions) are kept when valid, else cleared to 24 zeros and the
// magic; entries 10-14 are never looked at.
Bytes Entry(const Bytes &table, int id) { return Slice(table, kEntryBytes * id, kEntryBytes); }
Bytes ValidEmptyEntry()
{
    Bytes e(kEntryBytes, 0);
    PutLe32(e, kEntryMagic, kPartMagic);
    return e;
}
Bytes ValidEmptyParam()
{
    Bytes p(kParamBytes, 0);
    PutLe32(p, kParamBytes - 4, kPartMagic);
    return p;
}

class PartTableTest : public PtbTest {};

TEST_F(PartTableTest, ErasedPartitionReadsAsZeroAndAllFF)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    PutMem(kRecord, RandomBytes(kTableBytes, 1));

    EXPECT_EQ(GetPartTable(), 0);
    EXPECT_EQ(Mem(kRecord, kTableBytes), Filled(kTableBytes, 0xFF));
    EXPECT_THAT(m().Console(), testing::IsEmpty()) << "no \"Out of buf\" with 2048-byte pages";
}

// Where the reader looks: the first block of partition 1 that the bad block table reports good.
// Each block of the partition holds its own pattern in pages 0-1 (laid down with an erased
// spare area, which the ECC decode takes for a blank page and so delivers as it lies).
TEST_F(PartTableTest, ReaderTakesTheFirstGoodBlockPastBadOnes)
{
    struct Case {
        const char *name;
        std::string plan;
        std::vector<uint32_t> lateMarks;
        int expected;      // result
        int blockRead;     // whose pattern the record holds; -1: 0xFF fill
    } cases[] = {
        {"no bad block", "", {}, 0, 1},
        {"first block factory bad", "bad=1", {}, 0, 2},
        {"first block late developed", "", {1}, 0, 2},
        {"both blocks bad", "bad=1", {2}, -2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pattern[3] = {{}, RandomBytes(kTableBytes, 11), RandomBytes(kTableBytes, 12)};
        ASSERT_NO_FATAL_FAILURE(StartBoard(c.plan, [&](board::nand::NandDevice &nand) {
            for (uint32_t b : {1u, 2u}) {
                LayMain(nand, b, 0, Slice(pattern[b], 0, kMainBytes));
                LayMain(nand, b, 1, Slice(pattern[b], kMainBytes, kMainBytes));
            }
            for (uint32_t b : c.lateMarks) {
                LayLateMark(nand, b);
            }
        }));
        EXPECT_EQ(GetPartTable(), c.expected);
        const Bytes record = Mem(kRecord, kTableBytes);
        if (c.blockRead < 0) {
            EXPECT_EQ(record, Filled(kTableBytes, 0xFF));
            EXPECT_TRUE(Printed("\r\nGet ptb failed"));
        } else {
            EXPECT_EQ(FirstDifference(record, pattern[c.blockRead]), -1);
            EXPECT_FALSE(Printed("\r\nGet ptb failed"));
        }
    }
}

// A partition without blocks has no table block either.
TEST_F(PartTableTest, EmptyPartitionFailsTheRead)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    m().Write32(m().Sym("ZorvNAND_FwPartInfo") + 40 + 4 * 1, 0);

    EXPECT_EQ(GetPartTable(), -2);
    EXPECT_EQ(Mem(kRecord, kTableBytes), Filled(kTableBytes, 0xFF));
    EXPECT_TRUE(Printed("\r\nGet ptb failed"));
}

// A failed read of the first good block ends the search although block 2 (erased by the write)
// would read: one failing transfer, or an uncorrectable page of the written table.
TEST_F(PartTableTest, FailedReadOfTheTableBlockTriesNoLaterBlock)
{
    struct Case {
        const char *name;
        std::string faults;  // added after the table was written
    } cases[] = {
        {"DMA read error", "dma=read-error:1"},
        {"7 flipped bits in page 1", "flip=1:1:3x7"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBoard());
        PutMem(kRecord, Filled(kTableBytes, 0xFF));
        ASSERT_EQ(SetPartTable(), 0);
        AddFaults(c.faults);
        PutMem(kRecord, RandomBytes(kTableBytes, 2));

        EXPECT_EQ(GetPartTable(), -2);
        EXPECT_EQ(Mem(kRecord, kTableBytes), Filled(kTableBytes, 0xFF));
        EXPECT_TRUE(Printed("\r\nGet ptb failed"));
        EXPECT_EQ(nand().faults().Counts().Total(), 1u) << "exactly one transfer failed";
    }
}

// The acceptance run: the flash manager's initialisation, then a table of 0xFF bytes written
// back as a failed read would leave it. Decoded from the cells: Param and entries 0-9 valid and
// empty, entries 10-14 and Rsv still 0xFF, pages 0 and 1 of block 1, the meta record in page 2,
// nothing else in the partition.
TEST_F(PartTableTest, AllFFRecordWrittenBackAfterInitialisation)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    PutMem(kRecord, Filled(kTableBytes, 0xFF));

    ASSERT_EQ(SetPartTable(), 0);

    const Bytes table = TableOnFlash(1);
    for (int id = 0; id < 15; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Entry(table, id), id < 10 ? ValidEmptyEntry() : Filled(kEntryBytes, 0xFF));
    }
    EXPECT_EQ(Slice(table, kParam, kParamBytes), ValidEmptyParam());
    EXPECT_EQ(Slice(table, kTableRsv, kTableBytes - kTableRsv), Filled(kTableBytes - kTableRsv, 0xFF));
    EXPECT_EQ(Mem(kRecord, kTableBytes), table) << "the caller's record is sanitised in place";

    EXPECT_EQ(FirstDifference(MetaOnFlash(1), ExpectedMeta(kLayout, DefaultPload())), -1);
    EXPECT_THAT(WrittenPages(1), testing::ElementsAre(0u, 1u, 2u));
    EXPECT_THAT(WrittenPages(2), testing::IsEmpty());
    // Main area under BCH: byte 6 of each sector's spare chunk holds parity, never 0xFF.
    for (uint32_t page : {0u, 1u, 2u}) {
        const Bytes spare = SpareArea(1, page);
        for (uint32_t chunk = 0; chunk < 4; chunk++) {
            EXPECT_NE(spare[16 * chunk + 6], 0xFF) << "page " << page << " sector " << chunk;
        }
    }
    EXPECT_THAT(m().Console(), testing::IsEmpty());
}

// The sanitising, byte for byte on the flash: valid parts stay, invalid ones (random bytes, a
// magic one bit off, a voided entry of 0xFF) become valid and empty; entries 10-14 and Rsv go
// as they stand whatever they hold.
TEST_F(PartTableTest, WriterClearsOnlyWhatLacksItsMagic)
{
    for (bool paramValid : {true, false}) {
        SCOPED_TRACE(paramValid ? "valid Param" : "invalid Param");
        ASSERT_NO_FATAL_FAILURE(StartBoard());
        Bytes in = RandomBytes(kTableBytes, paramValid ? 21 : 22);
        PutLe32(in, kParamMagic, paramValid ? kPartMagic : kPartMagic ^ 0x80000000u);
        const std::vector<int> valid = {0, 3, 6};
        for (int id : valid) {
            PutLe32(in, kEntryBytes * id + kEntryMagic, kPartMagic);
        }
        PutLe32(in, kEntryBytes * 4 + kEntryMagic, kPartMagic ^ 1u);
        std::fill_n(in.begin() + kEntryBytes * 9, kEntryBytes, 0xFF);  // voided by an erase
        PutLe32(in, kEntryBytes * 12 + kEntryMagic, kPartMagic ^ 1u);  // a media entry
        PutMem(kRecord, in);
        Call("ZorvNonOS_NandGetDevParam", {kRecord});
        EXPECT_EQ(Mem(kRecord, kTableBytes), in) << "the hook changes nothing";

        ASSERT_EQ(SetPartTable(), 0);

        const Bytes table = TableOnFlash(1);
        for (int id = 0; id < 15; id++) {
            SCOPED_TRACE(id);
            const bool kept = id >= 10 || std::find(valid.begin(), valid.end(), id) != valid.end();
            EXPECT_EQ(Entry(table, id), kept ? Entry(in, id) : ValidEmptyEntry());
        }
        EXPECT_EQ(Slice(table, kParam, kParamBytes),
                  paramValid ? Slice(in, kParam, kParamBytes) : ValidEmptyParam());
        EXPECT_EQ(Slice(table, kTableRsv, kTableBytes - kTableRsv),
                  Slice(in, kTableRsv, kTableBytes - kTableRsv));
    }
}

// Written and read back through the two functions, twice in a row (each write erases the
// partition first, so nothing is programmed twice): the record that went in, sanitised.
TEST_F(PartTableTest, TableReadsBackAsWrittenAcrossRewrites)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    for (uint32_t seed : {31u, 32u}) {
        SCOPED_TRACE(seed);
        Bytes in = RandomBytes(kTableBytes, seed);
        PutLe32(in, kParamMagic, kPartMagic);
        PutLe32(in, kEntryBytes * 2 + kEntryMagic, kPartMagic);
        PutMem(kRecord, in);
        ASSERT_EQ(SetPartTable(), 0);
        const Bytes sanitised = Mem(kRecord, kTableBytes);
        EXPECT_EQ(Entry(sanitised, 2), Entry(in, 2));
        EXPECT_EQ(Entry(sanitised, 5), ValidEmptyEntry());

        const uint32_t back = kRecord + 0x2000;
        PutMem(back, Filled(kTableBytes, 0));
        EXPECT_EQ(GetPartTable(back), 0);
        EXPECT_EQ(FirstDifference(Mem(back, kTableBytes), sanitised), -1);
    }
}

// Which block the writer takes, and that the meta record and both readers follow it: block 1
// factory bad sends everything to block 2 and leaves block 1 alone; a block 1 marked late
// developed is erased by the image writer (which reclaims it) and used.
TEST_F(PartTableTest, WriterAndReadersAgreeOnTheTableBlock)
{
    struct Case {
        const char *name;
        std::string plan;
        std::vector<uint32_t> lateMarks;
        uint32_t block, other;
    } cases[] = {
        {"no bad block", "", {}, 1, 2},
        {"first block factory bad", "bad=1", {}, 2, 1},
        {"first block late developed", "", {1}, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBoard(c.plan, [&](board::nand::NandDevice &nand) {
            for (uint32_t b : c.lateMarks) {
                LayLateMark(nand, b);
            }
        }));
        const std::vector<uint32_t> otherBefore = WrittenPages(c.other);
        PutMem(kRecord, Filled(kTableBytes, 0xFF));

        ASSERT_EQ(SetPartTable(), 0);

        EXPECT_THAT(WrittenPages(c.block), testing::ElementsAre(0u, 1u, 2u));
        EXPECT_EQ(WrittenPages(c.other), otherBefore);
        EXPECT_EQ(Le32(TableOnFlash(c.block), kParamMagic), kPartMagic);
        EXPECT_EQ(Le32(MetaOnFlash(c.block), kMetaMagicAt), kMetaMagic);

        EXPECT_EQ(GetPartTable(kRecord + 0x2000), 0);
        EXPECT_EQ(Mem(kRecord + 0x2000, kTableBytes), TableOnFlash(c.block));
        EXPECT_EQ(GetMeta(kRecord + 0x4000), 0);
        EXPECT_EQ(Mem(kRecord + 0x4000, kMetaBytes), MetaOnFlash(c.block));
    }
}

// A table write that fails gives -3 and no meta record: here the image writer has written the
// table into block 1 but the erase of block 2, the last of the range, fails.
TEST_F(PartTableTest, FailedTableWriteReturnsMinus3WithoutAMetaWrite)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard("erase-fail=2"));
    PutMem(kRecord, Filled(kTableBytes, 0xFF));

    EXPECT_EQ(SetPartTable(), -3);

    EXPECT_TRUE(Printed("\r\nSet ptb failed"));
    EXPECT_FALSE(Printed("set meta failed"));
    EXPECT_THAT(WrittenPages(1), testing::ElementsAre(0u, 1u)) << "the table, and no meta record";
    EXPECT_EQ(Le32(TableOnFlash(1), kParamMagic), kPartMagic);
}

// No usable block at all: the image writer fails before anything is written.
TEST_F(PartTableTest, PartitionWithoutUsableBlockFailsTheWrite)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard("bad=1,2"));
    PutMem(kRecord, Filled(kTableBytes, 0xFF));

    EXPECT_EQ(SetPartTable(), -3);
    EXPECT_TRUE(Printed("\r\nSet ptb failed"));
    EXPECT_FALSE(Printed("set meta failed"));
    EXPECT_THAT(WrittenPages(1, 1), testing::IsEmpty());
    EXPECT_THAT(WrittenPages(2, 1), testing::IsEmpty());
}

}  // namespace
