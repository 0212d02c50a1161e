// The meta record behind the partition table: its bytes as decoded from the cells (names,
// zeros, magic, layout, load regions, CRC-32 checked with zlib), the writer's read-back check
// made to fail on the board, and the reader's results.
#include <gmock/gmock.h>

#include "PtbTest.h"
#include "fio/Bch.h"

namespace {

using namespace ptbtest;

class MetaTest : public PtbTest {
protected:
    // Writes a table of 0xFF bytes (and so the meta record behind it) and returns its result.
    int WriteTable()
    {
        PutMem(kRecord, Filled(kTableBytes, 0xFF));
        return SetPartTable();
    }
};

// The fields one by one, as a reader of the record would take them.
TEST_F(MetaTest, RecordBytesDecodeAsTheLayoutNamesAndLoadRegions)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    ASSERT_EQ(WriteTable(), 0);
    const Bytes meta = MetaOnFlash(1);

    for (int id = 0; id < 15; id++) {
        SCOPED_TRACE(kNames[id]);
        const uint32_t at = kMetaEntryBytes * id;
        EXPECT_EQ(Le32(meta, at), kLayout[id].start);
        EXPECT_EQ(Le32(meta, at + 4), kLayout[id].count);
        const std::string name = kNames[id];
        Bytes field(name.begin(), name.end());
        field.resize(kMetaNameBytes, 0);  // no terminator of its own: zeros fill the field
        EXPECT_EQ(Slice(meta, at + kMetaName, kMetaNameBytes), field);
    }
    // The longest name: 25 characters, then 7 zero bytes.
    EXPECT_EQ(meta[kMetaEntryBytes * 12 + kMetaName + 24], 'g');
    EXPECT_EQ(Le32(meta, kMetaMagicAt), kMetaMagic);
    EXPECT_EQ(Slice(meta, 601, 3), (Bytes{0x9F, 0x21, 0x33}));
    EXPECT_EQ(Slice(meta, 604, 60 + 128), Filled(188, 0)) << "PartDev and ModelName";

    const Pload p = DefaultPload();
    for (uint32_t s = 0; s < 6; s++) {
        SCOPED_TRACE(testing::Message() << "slot " << s);
        EXPECT_EQ(Le32(meta, kMetaPload + 4 * s), p.roStart[s]);
        EXPECT_EQ(Le32(meta, kMetaPload + 24 + 4 * s), p.rwStart[s]);
        EXPECT_EQ(Le32(meta, kMetaPload + 48 + 4 * s), p.roSize[s]);
        EXPECT_EQ(Le32(meta, kMetaPload + 72 + 4 * s), p.rwSize[s]);
    }
    EXPECT_EQ(Le32(meta, 888), 0xA03ACEF0u);
    EXPECT_EQ(Le32(meta, 892), 0x48u);
    EXPECT_EQ(Le32(meta, 896), 0xA0484000u);
    EXPECT_EQ(Le32(meta, 900), 0x24A78u);

    // The CRC over bytes 0-947 with the CRC word itself read as zero; the rest is zero too.
    Bytes covered = Slice(meta, 0, kMetaCrcBytes);
    const uint32_t stored = Le32(covered, kMetaCrc);
    PutLe32(covered, kMetaCrc, 0);
    EXPECT_EQ(stored, Crc32(covered.data(), covered.size()));
    EXPECT_NE(stored, Crc32(meta.data(), kMetaCrcBytes)) << "taken while the field was zero";
    EXPECT_EQ(Slice(meta, 908, kMetaBytes - 908), Filled(kMetaBytes - 908, 0))
        << "FwProgStatus, FwProgMagic and Rsv";
}

// Rebuilt from memory on every write: both layout records and the twelve load-region constants
// as they stand, each value in its own slot. Partition 1 keeps its range (it places the record).
TEST_F(MetaTest, RecordReportsTheLayoutAndConstantsAsTheyStand)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    Blocks layout[15];
    std::copy(std::begin(kLayout), std::end(kLayout), layout);
    for (int id = 0; id < 15; id++) {
        if (id == 1) {
            continue;
        }
        layout[id] = {0x01000000u * id + 0x111u * id + 5, 0x80000000u | (0x10203u * id)};
        const uint32_t record = m().Sym(id < 10 ? "ZorvNAND_FwPartInfo" : "ZorvNAND_NftlPartInfo");
        const uint32_t index = id < 10 ? id : id - 10, counts = id < 10 ? 40 : 20;
        m().Write32(record + 4 * index, layout[id].start);
        m().Write32(record + counts + 4 * index, layout[id].count);
    }
    const char *const constants[12] = {
        "Region0RoBase", "Region0RoLength", "Region0RwBase", "Region0RwLength",
        "Region5RoBase", "Region5RoLength", "Region5RwBase", "Region5RwLength",
        "LinkerStubBase", "LinkerStubLength", "DspBufBase", "DspBufLength",
    };
    for (uint32_t k = 0; k < 12; k++) {
        m().Write32(m().Sym(constants[k]), 0xC0DE0000u + k);
    }
    Pload p;
    p.roStart[0] = 0xC0DE0000, p.roSize[0] = 0xC0DE0001, p.rwStart[0] = 0xC0DE0002, p.rwSize[0] = 0xC0DE0003;
    p.roStart[5] = 0xC0DE0004, p.roSize[5] = 0xC0DE0005, p.rwStart[5] = 0xC0DE0006, p.rwSize[5] = 0xC0DE0007;
    p.stubStart = 0xC0DE0008, p.stubSize = 0xC0DE0009, p.dspStart = 0xC0DE000A, p.dspSize = 0xC0DE000B;

    ASSERT_EQ(WriteTable(), 0);

    EXPECT_EQ(FirstDifference(MetaOnFlash(1), ExpectedMeta(layout, p)), -1);
}

// The reader's results: an erased page is returned as it is (no magic or CRC check); a failed
// read, or no good block, gives -5 and a record of 0xFF, and no later block is tried.
TEST_F(MetaTest, ReaderReturnsThePageOrMinus5)
{
    struct Case {
        const char *name;
        std::string plan;
        bool writeFirst;
        std::string faults;  // added before the read
        int expected;
    } cases[] = {
        {"erased page", "", false, "", 0},
        {"record written", "", true, "", 0},
        {"DMA read error", "", true, "dma=read-error:1", -5},
        {"7 flipped bits in the record's page", "", true, "flip=1:2:0x7", -5},
        {"no good block", "bad=1,2", false, "", -5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBoard(c.plan));
        if (c.writeFirst) {
            ASSERT_EQ(WriteTable(), 0);
        }
        if (!c.faults.empty()) {
            AddFaults(c.faults);
        }
        PutMem(kRecord, RandomBytes(kMetaBytes, 3));

        EXPECT_EQ(GetMeta(), c.expected);
        const Bytes record = Mem(kRecord, kMetaBytes);
        if (c.expected == 0) {
            EXPECT_EQ(record, MetaOnFlash(1));
            EXPECT_FALSE(Printed("\r\nGet meta failed"));
        } else {
            EXPECT_EQ(record, Filled(kMetaBytes, 0xFF));
            EXPECT_TRUE(Printed("\r\nGet meta failed"));
        }
        if (!c.faults.empty()) {
            EXPECT_EQ(nand().faults().Counts().Total(), 1u) << "one read of one block";
        }
    }
}

// A read-back that does not compare equal, made on the board: the record's page read with 7
// flipped bits in a sector (beyond the BCH: the read fails and its data differs), main byte 0
// changed on its way to the device (the page reads back clean, one byte off), the record's last
// byte different in the cells when it is read back (with the ECC to match, so the page reads
// clean), a read-back transfer that fails and moves nothing although the record stands on the
// flash as built, or a read-back that reports success without moving a byte (the staging buffer
// must not still hold what was programmed from it). The table writer passes the meta writer's
// -4 on; the cells hold what the program left.
TEST_F(MetaTest, ReadBackThatDiffersGivesMinus4)
{
    struct Case {
        const char *name;
        std::string faults;
        long changedByte;  // in the cells, -1: none
        bool atReadBack;   // faults and change come when the writer reads the record back
        bool readMovesNothing = false;  // the read-back returns 0 at once
    } cases[] = {
        {"uncorrectable read-back", "flip=1:2:1x7", -1, false},
        {"one byte changed on its way", "program-corrupt=1:2", 0, false},
        {"last byte different on the flash", "", kMetaBytes - 1, true},
        {"read-back that moves nothing", "dma=read-error:1", -1, true},
        // Seven flips in parity bytes only: the main bytes arrive as written, yet no reader can
        // take the record.
        {"uncorrectable read-back of intact bytes", "ecc-flip=1:2:0x7", -1, false},
        {"read-back that moves nothing and reports success", "", -1, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBoard());
        if (c.atReadBack) {
            auto armed = std::make_shared<bool>(false);
            m().OnExecute(m().Sym("ZorvNonOS_NandRead"), [this, armed, c](board::Machine &mm) {
                if (*armed || mm.Reg(UC_ARM_REG_R0) != kPtbFirst || mm.Reg(UC_ARM_REG_R1) != 2) {
                    return;
                }
                *armed = true;
                if (!c.faults.empty()) {
                    AddFaults(c.faults);
                }
                if (c.readMovesNothing) {
                    mm.SetReg(UC_ARM_REG_R0, 0);
                    mm.SetReg(UC_ARM_REG_PC, mm.Reg(UC_ARM_REG_LR));
                }
                if (c.changedByte >= 0) {
                    uint8_t *cells = nand().image().MutablePage(kPtbFirst * kPagesPerBlock + 2);
                    cells[c.changedByte] ^= 0x01;
                    board::Bch::Get().EncodeSectors(cells, cells + kMainBytes, kMainBytes / board::Bch::kSectorBytes);
                }
            });
        } else {
            AddFaults(c.faults);
        }

        EXPECT_EQ(WriteTable(), -4);

        EXPECT_TRUE(Printed("set meta failed"));
        Bytes want = ExpectedMeta(kLayout, DefaultPload());
        if (c.changedByte >= 0) {
            want[c.changedByte] ^= 0x01;
        }
        EXPECT_EQ(FirstDifference(MetaOnFlash(1), want), -1);
        EXPECT_EQ(Le32(TableOnFlash(1), kParamMagic), kPartMagic) << "the table stays written";
        if (!c.faults.empty()) {
            EXPECT_GE(nand().faults().Counts().Total(), 1u) << "the fault came into force";
        }
    }
}

// Both records are read under the BCH, the meta writer's read-back included: six flipped bits in
// a sector of each of their pages, which the ECC corrects, change nothing that is read.
TEST_F(MetaTest, CorrectableFlipsAreCorrectedOnEveryRead)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    AddFaults("flip=1:0:0x6;flip=1:1:3x6;flip=1:2:1x6");

    EXPECT_EQ(WriteTable(), 0);
    EXPECT_FALSE(Printed("set meta failed"));
    EXPECT_EQ(FirstDifference(MetaOnFlash(1), ExpectedMeta(kLayout, DefaultPload())), -1);

    EXPECT_EQ(GetPartTable(kRecord + 0x2000), 0);
    EXPECT_EQ(FirstDifference(Mem(kRecord + 0x2000, kTableBytes), TableOnFlash(1)), -1);
    EXPECT_EQ(GetMeta(kRecord + 0x4000), 0);
    EXPECT_EQ(FirstDifference(Mem(kRecord + 0x4000, kMetaBytes), MetaOnFlash(1)), -1);
    EXPECT_GE(nand().faults().Counts().flip, 4u) << "the flips were seen";
}

// Without a good block in partition 1 the writer writes nothing.
TEST_F(MetaTest, WriterWithoutAGoodBlockGivesMinus4)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard("bad=1,2"));

    EXPECT_EQ(Call("ZorvNonOS_NandSetMeta"), -4);

    EXPECT_TRUE(Printed("set meta failed"));
    EXPECT_THAT(WrittenPages(1, 1), testing::IsEmpty());
    EXPECT_THAT(WrittenPages(2, 1), testing::IsEmpty());
}

// Main sizes that do not divide a record (the device configuration admits only 2048, so the
// device record is changed after it): whole pages are read into the staging buffer and exactly
// the record is handed over, never a byte past it; the meta record starts on the page after the
// table's. The patterns lie in the cells with an erased spare area, which the ECC decode takes
// for a blank page. Flash byte address = (block x 64 + page) x main size. A staged page that
// cannot be read, a page beyond the staging buffer (by one byte too) and a main size of 0 fail
// the read, the last without dividing by it (the run-time library's handler would hand back a
// quotient, so the handler is watched).
TEST_F(MetaTest, MainSizesThatDoNotDivideTheRecordStopAtItsEnd)
{
    struct Case {
        const char *name;
        const char *reader;
        uint16_t mainSize, spareSize;
        uint32_t recordBytes;
        int expected;
        bool outOfBuf;                 // "\r\nOut of buf" printed
        uint32_t cellBlock, cellPage;  // where the record's bytes come from
        const char *faults = "";       // added before the read
    } cases[] = {
        {"table, one 8192-byte page", "ZorvNonOS_NandGetPartTable", 8192, 256, kTableBytes, 0, false, 4, 0},
        {"meta, one 4096-byte page", "ZorvNonOS_NandGetMeta", 4096, 128, kMetaBytes, 0, false, 2, 2},
        // Page 1 of 8192 bytes (bytes 8192-16383 of block 1's range), not page 4096 / 8192 = 0,
        // which is the table's.
        {"meta, one 8192-byte page", "ZorvNonOS_NandGetMeta", 8192, 256, kMetaBytes, 0, false, 4, 4},
        // A page as large as the staging buffer still fits it: no warning.
        {"table, a page as large as the staging buffer", "ZorvNonOS_NandGetPartTable", 16384, 512,
         kTableBytes, 0, false, 8, 0},
        {"table, a page beyond the staging buffer", "ZorvNonOS_NandGetPartTable", 32768, 1024,
         kTableBytes, -2, true, 0, 0},
        {"table, a page one byte beyond the staging buffer", "ZorvNonOS_NandGetPartTable", 16385, 512,
         kTableBytes, -2, true, 0, 0},
        {"table, one 8192-byte page that cannot be read", "ZorvNonOS_NandGetPartTable", 8192, 256, kTableBytes,
         -2, false, 0, 0, "dma=read-error:1"},
        {"table, a main size of 0", "ZorvNonOS_NandGetPartTable", 0, 0, kTableBytes, -2, false, 0, 0},
        {"meta, a main size of 0", "ZorvNonOS_NandGetMeta", 0, 0, kMetaBytes, -5, false, 0, 0},
    };
    const uint32_t kCellBlocks[] = {2, 4, 8};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> cells;
        ASSERT_NO_FATAL_FAILURE(StartBoard("", [&](board::nand::NandDevice &nand) {
            for (uint32_t b : kCellBlocks) {
                for (uint32_t pg = 0; pg < 8; pg++) {
                    cells.push_back(RandomBytes(kMainBytes, 100 * b + pg));
                    LayMain(nand, b, pg, cells.back());
                }
            }
        }));
        const uint32_t logic = m().Sym("g_ZorvRTSL_FioCtrl") + 8 + 168;
        m().Write(logic + 6, &c.mainSize, 2);
        m().Write(logic + 8, &c.spareSize, 2);
        const Bytes guard = RandomBytes(0x8000, 7);
        PutMem(kRecord, RandomBytes(c.recordBytes, 8));
        PutMem(kRecord + c.recordBytes, guard);
        int divisionsByZero = 0;
        m().OnExecute(m().Sym("__aeabi_idiv0") & ~1u, [&divisionsByZero](board::Machine &) { divisionsByZero++; });
        AddFaults(c.faults);

        EXPECT_EQ(Call(c.reader, {kRecord}), c.expected);

        EXPECT_EQ(Mem(kRecord + c.recordBytes, guard.size()), guard) << "nothing past the record";
        Bytes want;
        if (c.expected == 0) {
            const size_t first = 8 * (std::find(std::begin(kCellBlocks), std::end(kCellBlocks), c.cellBlock) -
                                      std::begin(kCellBlocks)) + c.cellPage;
            for (size_t pg = first; want.size() < c.recordBytes; pg++) {
                want.insert(want.end(), cells[pg].begin(), cells[pg].end());
            }
            want.resize(c.recordBytes);
        } else {
            want = Filled(c.recordBytes, 0xFF);
        }
        EXPECT_EQ(Printed("\r\nOut of buf"), c.outOfBuf);
        EXPECT_EQ(FirstDifference(Mem(kRecord, c.recordBytes), want), -1);
        EXPECT_EQ(divisionsByZero, 0);
    }
}

// Both writers with pages larger than a record (the device record changed after the device
// configuration, as above): the table fills page 0 of its block and the meta record the page
// after it, each followed by zeros to the end of its page, whatever the staging buffer held from
// an earlier read. Flash byte address = (block x 64 + page) x main size, so fake page p of block
// 1 lies at real page (64 + p) x main size / 2048. A page as large as the staging buffers still
// fits them.
TEST_F(MetaTest, LargerPagesCarryTheRecordsAndZerosBehindThem)
{
    struct Case {
        uint16_t mainSize, spareSize;
    } cases[] = {{4096, 128}, {8192, 256}, {16384, 512}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mainSize);
        const uint32_t realPages = c.mainSize / kMainBytes;
        const auto realPage = [&](uint32_t page) { return (kPagesPerBlock * kPtbFirst + page) * realPages; };
        // Old bytes where the table's page lies, so that a read of it stages them.
        ASSERT_NO_FATAL_FAILURE(StartBoard("", [&](board::nand::NandDevice &nand) {
            for (uint32_t p = 0; p < realPages; p++) {
                const uint32_t page = realPage(0) + p;
                LayMain(nand, page / kPagesPerBlock, page % kPagesPerBlock, RandomBytes(kMainBytes, 40 + p));
            }
        }));
        const uint32_t logic = m().Sym("g_ZorvRTSL_FioCtrl") + 8 + 168;
        m().Write(logic + 6, &c.mainSize, 2);
        m().Write(logic + 8, &c.spareSize, 2);
        ASSERT_EQ(GetPartTable(kRecord + 0x4000), 0);

        PutMem(kRecord, Filled(kTableBytes, 0xFF));
        ASSERT_EQ(SetPartTable(), 0);

        const auto cellsOf = [&](uint32_t page) {
            const uint32_t real = realPage(page);
            return MainArea(real / kPagesPerBlock, real % kPagesPerBlock, realPages);
        };
        Bytes table = Mem(kRecord, kTableBytes);  // the caller's record, sanitised in place
        table.resize(c.mainSize, 0);
        EXPECT_EQ(FirstDifference(cellsOf(0), table), -1) << "the table's page";
        Bytes meta = ExpectedMeta(kLayout, DefaultPload());
        meta.resize(c.mainSize, 0);
        EXPECT_EQ(FirstDifference(cellsOf(1), meta), -1) << "the meta record's page";

        // Read back through the staging buffer, under the BCH: six flipped bits are corrected.
        const uint32_t metaPage = realPage(1);
        AddFaults("flip=" + std::to_string(metaPage / kPagesPerBlock) + ":" + std::to_string(metaPage % kPagesPerBlock) +
                  ":1x6");
        EXPECT_EQ(GetMeta(kRecord + 0x8000), 0);
        EXPECT_EQ(FirstDifference(Mem(kRecord + 0x8000, kMetaBytes), ExpectedMeta(kLayout, DefaultPload())), -1);
        EXPECT_EQ(nand().faults().Counts().flip, 1u);
    }
}

// With pages larger than the record the meta writer's staging buffer holds more than the record,
// and a read-back leaves the whole page in it. Here the first record's read-back fails with 7
// flipped bits in the half of its page behind the record (4096-byte pages, the device record
// changed after the device configuration as above): the flipped bits stay in the buffer. The next
// record still goes to the flash with zeros behind it.
TEST_F(MetaTest, WhatAFailedReadBackLeftBehindTheRecordIsNotWrittenAgain)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    const uint16_t mainSize = 4096, spareSize = 128;
    const uint32_t logic = m().Sym("g_ZorvRTSL_FioCtrl") + 8 + 168;
    m().Write(logic + 6, &mainSize, 2);
    m().Write(logic + 8, &spareSize, 2);
    // Fake page 1 of block 1 is pages 2 and 3 of block 2: the record, then the half behind it.
    AddFaults("flip=2:3:0x7");
    ASSERT_EQ(WriteTable(), -4);
    nand().SetFaults(board::nand::Faults::Parse(""));

    EXPECT_EQ(WriteTable(), 0);

    Bytes meta = ExpectedMeta(kLayout, DefaultPload());
    meta.resize(mainSize, 0);
    EXPECT_EQ(FirstDifference(MainArea(2, 2, 2), meta), -1);
}

// Pages larger than the 16384-byte staging buffers, by one byte or more: neither writer programs a
// page that would be taken from beyond its buffer. The table writer refuses before the image
// writer erases anything, the meta writer before it programs. A main size of 0 (no page at all)
// is refused by the meta writer alike.
TEST_F(MetaTest, PagesBeyondTheStagingBuffersAreNotWritten)
{
    struct Case {
        uint16_t mainSize, spareSize;
        bool tableWriterToo;
    } cases[] = {{32768, 1024, true}, {16385, 512, true}, {0, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mainSize);
        ASSERT_NO_FATAL_FAILURE(StartBoard());
        const uint32_t logic = m().Sym("g_ZorvRTSL_FioCtrl") + 8 + 168;
        m().Write(logic + 6, &c.mainSize, 2);
        m().Write(logic + 8, &c.spareSize, 2);
        const board::nand::OperationCounts before = nand().Operations();

        if (c.tableWriterToo) {
            PutMem(kRecord, Filled(kTableBytes, 0xFF));
            EXPECT_EQ(SetPartTable(), -3);
            EXPECT_TRUE(Printed("\r\nSet ptb failed"));
        }
        m().ClearConsole();
        EXPECT_EQ(Call("ZorvNonOS_NandSetMeta"), -4);
        // Its own message only: no transfer was tried.
        EXPECT_EQ(m().Console(), std::vector<std::string>{"set meta failed"});
        EXPECT_EQ(nand().Operations().erases, before.erases);
        EXPECT_EQ(nand().Operations().pagePrograms, before.pagePrograms);
    }
}

// With 1024-byte pages the meta record is two pages from page 4, programmed in one transfer (two
// pages of 1024 + 32 bytes are one page of the device). The meta writer alone: the image writer
// programs single pages, which the controller takes only whole. Its pages are erased after the
// initialisation, as the table writer would leave them.
TEST_F(MetaTest, SmallerPagesTakeTheRecordInSeveralPages)
{
    ASSERT_NO_FATAL_FAILURE(StartBoard());
    const uint16_t mainSize = 1024, spareSize = 32;
    const uint32_t logic = m().Sym("g_ZorvRTSL_FioCtrl") + 8 + 168;
    m().Write(logic + 6, &mainSize, 2);
    m().Write(logic + 8, &spareSize, 2);

    EXPECT_EQ(Call("ZorvNonOS_NandSetMeta"), 0);

    // Fake page 4 of block 1: (64 + 4) x 1024 bytes, real page 34 of block 0.
    EXPECT_EQ(FirstDifference(MainArea(0, 34), ExpectedMeta(kLayout, DefaultPload())), -1);
    EXPECT_EQ(GetMeta(), 0);
    EXPECT_EQ(FirstDifference(Mem(kRecord, kMetaBytes), ExpectedMeta(kLayout, DefaultPload())), -1);
}

}  // namespace
