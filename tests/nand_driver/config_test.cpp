// Device configuration and controller init from a device description, the accessors, and the
// preconditions that stop the program in the halt function.
#include <gmock/gmock.h>

#include <cstring>
#include <tuple>

#include "NandDriverTest.h"

namespace {

using namespace nandtest;
using testing::ElementsAre;
using testing::ElementsAreArray;

using ConfigTest = NandDriverTest;

TEST_F(ConfigTest, HostAndDeviceRecordsShareTheOneAddress)
{
    EXPECT_EQ(m().Call("ZorvRTSL_NandGetHost"), Host());
    EXPECT_EQ(m().Call("ZorvRTSL_NandGetDev"), Host());
}

TEST_F(ConfigTest, FittedDeviceConfiguresItsRecordAndRaisesEccBitsToSix)
{
    const uint32_t info = m().Sym("ZorvNAND_DevInfo");
    Configure();

    EXPECT_EQ(DevWord(dev::pNandInfo), info);
    EXPECT_EQ(DevWord(dev::Ctrl), 0x03E00340u);
    EXPECT_EQ(m().ReadBytes(Host() + dev::Present, 1)[0], 1);
    EXPECT_EQ(m().ReadBytes(info + info::EccBits, 1)[0], 6) << "raised in the description itself";
    // The data sheet's values that no configuration step turns into anything the record shows
    // (1024 blocks per zone and 1000 both give one zone of 1024 blocks).
    uint16_t blocksPerZone = 0;
    m().Read(info + info::BlocksPerZone, &blocksPerZone, 2);
    EXPECT_EQ(blocksPerZone, 1024);
    EXPECT_EQ(m().ReadBytes(info + info::TotalZones, 1)[0], 1);
    EXPECT_EQ(m().ReadBytes(info + info::ColumnCycles, 2), (std::vector<uint8_t>{2, 2})) << "column, page cycles";
    EXPECT_EQ(m().Read32(info + info::PlaneAddrMask), 1u);
    EXPECT_EQ(m().ReadBytes(info + info::Timings + info::tREA, 1)[0], 15) << "tREA";

    // The geometry table of the fitted device.
    const uint16_t expected[] = {0xFFFC, 1, 1, 2048, 64, 2112, 512, 64, 4, 256, 1024, 1024, 1, 1};
    for (int i = 0; i < 14; i++) {
        EXPECT_EQ(Logic(i), expected[i]) << kLogicFields[i];
    }

    // The name and 103 zero bytes behind it, all 128 bytes of the field.
    const std::string name = "ATO AFND1G08U3_128MB_PG2K";
    std::vector<uint8_t> field(128, 0);
    std::memcpy(field.data(), name.data(), name.size());
    EXPECT_EQ(m().ReadBytes(Host() + dev::Name, 128), field);

    // Controller init: Format, the two dummy-write buffers of 0xFF, and page 16 of block 1022.
    EXPECT_EQ(DevWord(dev::Format), 0xFFFFFFFFu);
    EXPECT_EQ(DevWord(dev::Format + 4), 0xFFFFFFFFu);
    EXPECT_EQ(m().ReadBytes(DevWord(dev::pDWriteMain), 2048), std::vector<uint8_t>(2048, 0xFF));
    EXPECT_EQ(m().ReadBytes(DevWord(dev::pDWriteSpare), 128), std::vector<uint8_t>(128, 0xFF));
    // The pointers lead to the driver's own buffers, of one main and one 128-byte spare area.
    for (const auto &[buffer, field, size] : {std::tuple{"DummyWriteMainBuffer", dev::pDWriteMain, 2048u},
                                             std::tuple{"DummyWriteSpareBuffer", dev::pDWriteSpare, 128u}}) {
        EXPECT_EQ(DevWord(field), m().Sym(buffer)) << buffer;
        EXPECT_EQ(m().FindSymbol(buffer)->size, size) << buffer;
    }
    uint64_t dsmAddress = 0;
    m().Read(Host() + dev::DsmDWAddr64, &dsmAddress, 8);
    EXPECT_EQ(dsmAddress, uint64_t{FlashAddress(1022, 16)});
    EXPECT_EQ(dsmAddress, 0x07FC8000u);

    // Nothing fills the media partitions' translation layouts.
    EXPECT_EQ(m().ReadBytes(Host() + dev::DevPartInfo, 220), std::vector<uint8_t>(220, 0));
}

// Descriptions other than the fitted one, each on a fresh record.
TEST_F(ConfigTest, DescriptionVariantsConfigureAsTheirFieldsSay)
{
    struct Case {
        const char *name;
        std::function<void(uint32_t)> edit;
        uint8_t eccAfter;
        bool bchEnabled;          // a DSM word reached the controller
        uint32_t dsmWord;         // the word both DSM registers got
        bool spareDouble;         // ExtCtrl.SpareDouble written
        uint16_t totalBlocks, totalPlanes;
        bool dsmAddressSet;
    };
    const Case cases[] = {
        {"EccBits 0: no BCH, no DSM dummy-write address",
         [this](uint32_t d) { Poke8(d + info::EccBits, 0); }, 0, false, 0, false, 1024, 1,
         false},
        {"EccBits 3 runs as 6", [this](uint32_t d) { Poke8(d + info::EccBits, 3); }, 6,
         true, 0x80000094, false, 1024, 1, true},
        {"EccBits 5 runs as 6", [this](uint32_t d) { Poke8(d + info::EccBits, 5); }, 6,
         true, 0x80000094, false, 1024, 1, true},
        // Above the raised range, and not 8: no spare-size check, 8-bit BCH words.
        {"EccBits 7 stays 7 and runs as 8-bit BCH",
         [this](uint32_t d) { Poke8(d + info::EccBits, 7); }, 7, true, 0x80000095, false, 1024, 1,
         true},
        {"EccBits 8 with a 128-byte spare",
         [this](uint32_t d) {
             Poke8(d + info::EccBits, 8);
             Poke16(d + info::SpareSize, 128);
             Poke16(d + info::PageSize, 2048 + 128);
         },
         8, true, 0x80000095, true, 1024, 1, true},
        {"40000 blocks per plane x 2 planes wraps TotalBlocks to 16 bits",
         [this](uint32_t d) {
             Poke16(d + info::BlocksPerPlane, 40000);
             Poke8(d + info::TotalPlanes, 2);
             Poke16(d + info::BlocksPerZone, 1000);
         },
         6, true, 0x80000094, false, static_cast<uint16_t>(80000 & 0xFFFF), 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m().Fill(Host(), 0, dev::Size + 16);
        const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) { c.edit(at); });
        SetCorePllHz(432'000'000);
        m().trace().Clear();
        ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), d}), 0u);
        ASSERT_EQ(m().Call("ZorvRTSL_NandInit", {Host(), Host()}), 0u);

        EXPECT_EQ(m().ReadBytes(d + info::EccBits, 1)[0], c.eccAfter);
        std::vector<uint32_t> dsm, ext;
        for (const auto &[address, value] : FlashWrites()) {
            if (address == kFioDsmCtrl || address == kFdmaDsmCtrl) {
                dsm.push_back(value);
            } else if (address == kNandExtCtrl) {
                ext.push_back(value);
            }
        }
        if (c.bchEnabled) {
            EXPECT_THAT(dsm, ElementsAre(c.dsmWord, c.dsmWord));
        } else {
            EXPECT_TRUE(dsm.empty());
        }
        EXPECT_EQ(ext.size(), c.spareDouble ? 1u : 0u);
        EXPECT_EQ(Logic(11), c.totalBlocks);
        EXPECT_EQ(Logic(12), c.totalPlanes);
        uint64_t dsmAddress = 0;
        m().Read(Host() + dev::DsmDWAddr64, &dsmAddress, 8);
        EXPECT_EQ(dsmAddress != 0, c.dsmAddressSet);
    }
}

// A geometry other than the fitted one, on a record that held other bytes: every geometry word
// from its own field of the description, the control word from the chip size code's low three
// bits, the name with zero bytes behind it, and the DSM dummy-write address as a 64-bit product.
TEST_F(ConfigTest, AnotherGeometryFillsTheRecordFromItsOwnFields)
{
    m().Write(kScratch + 0x100, "SHORT", 6);
    const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) {
        m().Write32(at + info::pDevName, kScratch + 0x100);
        Poke8(at + info::ChipSize, 0x0D);  // code 5 in its low three bits
        Poke16(at + info::PageSize, 2048 + 128);
        Poke16(at + info::SpareSize, 128);
        Poke16(at + info::PagesPerBlock, 256);
        Poke16(at + info::BlocksPerPlane, 20000);
        Poke16(at + info::BlocksPerZone, 1500);
        Poke8(at + info::TotalPlanes, 3);
        Poke8(at + info::EccBits, 8);
    });
    m().Fill(Host(), 0xA5, dev::Size);
    SetCorePllHz(432'000'000);
    ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), d}), 0u);
    ASSERT_EQ(m().Call("ZorvRTSL_NandInit", {Host(), Host()}), 0u);

    EXPECT_EQ(DevWord(dev::pNandInfo), d);
    EXPECT_EQ(DevWord(dev::Ctrl), 0x03E00350u);
    std::vector<uint8_t> name(128, 0);
    std::memcpy(name.data(), "SHORT", 5);
    EXPECT_EQ(m().ReadBytes(Host() + dev::Name, 128), name);
    // TotalBlocks 20000 x 3; TotalPlanes and TotalZones divide it (the description's own zone
    // count, 1, is not read).
    const uint16_t expected[] = {0xFFFC, 1, 1, 2048, 128, 2176, 512, 256, 4, 1024, 20000, 60000, 3, 40};
    for (int i = 0; i < 14; i++) {
        EXPECT_EQ(Logic(i), expected[i]) << kLogicFields[i];
    }
    // Page 16 of block 59998: page 15,359,504, whose byte address needs more than 32 bits.
    uint64_t dsmAddress = 0;
    m().Read(Host() + dev::DsmDWAddr64, &dsmAddress, 8);
    EXPECT_EQ(dsmAddress, (uint64_t{59998} * 256 + 16) * 2048);
    EXPECT_EQ(dsmAddress, 31'456'264'192ull);
}

TEST_F(ConfigTest, NameOf128CharactersOrMoreKeepsItsFirst128BytesWithoutATerminator)
{
    const std::string longName(130, 'N');
    m().Write(kScratch + 0x100, longName.c_str(), longName.size() + 1);
    m().Fill(Host() + dev::Name + 128, 0xA5, 1);  // the byte behind the field: Present
    const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) { m().Write32(at + info::pDevName, kScratch + 0x100); });
    SetCorePllHz(432'000'000);
    ASSERT_EQ(m().Call("ZorvRTSL_NandSetDevInfo", {Host(), d}), 0u);
    EXPECT_EQ(m().ReadBytes(Host() + dev::Name, 128), std::vector<uint8_t>(128, 'N'));
    EXPECT_EQ(m().ReadBytes(Host() + dev::Present, 1)[0], 1) << "nothing written past the field but Present";
}

// Every precondition that only a programming error breaks stops in the halt function.
TEST_F(ConfigTest, BrokenPreconditionsEndInTheHaltFunction)
{
    BringUp();
    SetCorePllHz(432'000'000);
    struct Case {
        const char *name;
        std::function<void(uint32_t)> edit;
        bool beforeBch;  // halts before BCH and timing reach the registers
    };
    const Case cases[] = {
        {"main size 4096", [this](uint32_t d) { Poke16(d + info::PageSize, 4096 + 64); }, true},
        {"8-bit ECC with a 64-byte spare", [this](uint32_t d) { Poke8(d + info::EccBits, 8); }, true},
        {"0 blocks per plane", [this](uint32_t d) { Poke16(d + info::BlocksPerPlane, 0); }, false},
        {"0 blocks per zone", [this](uint32_t d) { Poke16(d + info::BlocksPerZone, 0); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) { c.edit(at); });
        m().trace().Clear();
        ExpectHalt("ZorvRTSL_NandSetDevInfo", {Host(), d});
        if (c.beforeBch) {
            EXPECT_TRUE(FlashWrites().empty());
        }
    }

    // The main-size halt comes after the ECC raise: the description already says 6.
    const uint32_t d = CopyDescription(kScratch, [&](uint32_t at) { Poke16(at + info::PageSize, 4096 + 64); });
    ExpectHalt("ZorvRTSL_NandSetDevInfo", {Host(), d});
    EXPECT_EQ(m().ReadBytes(d + info::EccBits, 1)[0], 6);
}

TEST_F(ConfigTest, RecordNotMarkedPresentHaltsBeforeAnythingIsWritten)
{
    m().Fill(Host(), 0, dev::Size);
    m().trace().Clear();
    ExpectHalt("ZorvRTSL_NandDBDevConfig", {Host(), m().Sym("ZorvNAND_DevInfo")});
    EXPECT_EQ(m().ReadBytes(Host(), dev::Size), std::vector<uint8_t>(dev::Size, 0));
    EXPECT_TRUE(FlashWrites().empty());
    EXPECT_EQ(m().ReadBytes(m().Sym("ZorvNAND_DevInfo") + info::EccBits, 1)[0], 1);
}

// Only a Present of 0 halts: any other value the byte can hold counts as present.
TEST_F(ConfigTest, AnyNonZeroPresentCountsAsPresent)
{
    SetCorePllHz(432'000'000);
    for (const uint8_t present : {2, 0x80, 0xFF}) {
        SCOPED_TRACE(int{present});
        m().Fill(Host(), 0, dev::Size);
        Poke8(Host() + dev::Present, present);
        m().budget().instructions = 50'000'000;
        const board::RunResult r = m().TryCall("ZorvRTSL_NandDBDevConfig", {Host(), m().Sym("ZorvNAND_DevInfo")});
        m().budget().instructions = 0;
        ASSERT_EQ(r.ended, board::Ended::Returned) << board::EndedName(r.ended) << ": " << r.detail;
        EXPECT_EQ(DevWord(dev::pNandInfo), m().Sym("ZorvNAND_DevInfo"));
        EXPECT_EQ(DevWord(dev::Ctrl), 0x03E00340u);
        EXPECT_EQ(Logic(11), 1024) << "TotalBlocks";
    }
}

TEST_F(ConfigTest, NullDescriptionHaltsBeforeAnythingIsReadThroughIt)
{
    // A plausible description at address 0: configuring "through NULL" would succeed on it.
    CopyDescription(0);
    const uint32_t name = 0x01000000;
    m().Write(name, "AT ADDRESS 0", 13);
    m().Write32(0, name);  // pDevName is the first field
    ExpectHalt("ZorvRTSL_NandSetDevInfo", {Host(), 0});
    EXPECT_EQ(DevWord(dev::pNandInfo), 0u) << "the record took nothing from address 0";
    EXPECT_EQ(m().ReadBytes(Host() + dev::Name, 1)[0], 0);
}

TEST_F(ConfigTest, NullRecordsHaltWhereTheDriverTakesThem)
{
    ExpectHalt("NandConfigTiming", {Host(), 0});
    ExpectHalt("ZorvRTSL_NandSetTiming", {0});
    ExpectHalt("ZorvRTSL_NandErase", {0, 0, 0});
}

}  // namespace
