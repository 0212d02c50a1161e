// The flash manager's start on a board brought up as main brings it up before it (clocks, pins,
// flash path, console): the order of reset, ID, configuration and the write-protect pin, a
// configuration or controller initialisation that fails, the table found or built (or not
// written, which does not stop the start), and the media layout
// from the top of the device, with the worked layout, bad blocks at the bounds of the walks and
// in the loaded table, a second storage partition with blocks, the board's size table, partitions
// that do not fit, firmware partitions that leave no room, a first storage partition too small
// for its reserve, device records with another block size or block count and the smallest ones,
// and a start without a host record.
#include "FlashTest.h"

namespace {

using namespace flashtest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr uint32_t kBlockBytes = kPagesPerBlock * kMainBytes;
constexpr uint32_t kTotalBlocksField = dev::DevLogicInfo + 2 * 11;
constexpr int kCal = 4, kPrf = 3, kIdx = 2, kStg2 = 1, kStg1 = 0;  // media index: id - 10

// One media entry of ZorvNAND_NftlPartInfo (five arrays of five words).
struct Media {
    uint32_t start, count, rsv, zones, trl;
    bool operator==(const Media &) const = default;
};
void PrintTo(const Media &e, std::ostream *os)
{
    *os << "{start " << e.start << ", count " << e.count << ", rsv " << e.rsv << ", zones " << e.zones
        << ", trl " << e.trl << "}";
}

class InitTest : public FlashTest {
protected:
    void SetUp() override
    {
        NandDriverTest::SetUp();  // booted to main, the device not configured
        m().trace().Enable(false);
        fwtest::RunSetUpOfMain(m());
        m().trace().Clear();
        m().ClearConsole();
    }
    int Init(uint32_t description = 0)
    {
        return Fw("ZorvNonOS_NandInit", {description != 0 ? description : m().Sym("ZorvNAND_DevInfo")});
    }
    Media Entry(int k)
    {
        const uint32_t at = m().Sym("ZorvNAND_NftlPartInfo") + 4 * static_cast<uint32_t>(k);
        return {m().Read32(at), m().Read32(at + 20), m().Read32(at + 40), m().Read32(at + 60), m().Read32(at + 80)};
    }
    std::vector<Media> Layout()
    {
        std::vector<Media> out;
        for (int k = 0; k < 5; k++) {
            out.push_back(Entry(k));
        }
        return out;
    }
    // The board's size of a partition, in the firmware's (writable) memory.
    void SetPartitionSize(int id, int32_t bytes)
    {
        m().Write32(m().Sym("ZorvFW_PartitionSize") + 4 * static_cast<uint32_t>(id), static_cast<uint32_t>(bytes));
    }
    int32_t PartitionSize(int id)
    {
        return static_cast<int32_t>(m().Read32(m().Sym("ZorvFW_PartitionSize") + 4 * static_cast<uint32_t>(id)));
    }
    // Messages after the scan.
    std::vector<std::string> LayoutMessages()
    {
        std::vector<std::string> out;
        for (const std::string &s : Console()) {
            if (s.rfind("\r\n", 0) != 0) {
                out.push_back(s);
            }
        }
        return out;
    }
    // The worked layout of the fitted device without bad blocks (ids 10 to 14).
    static std::vector<Media> Worked()
    {
        return {{335, 573, 24, 1, 16}, {908, 0, 0, 0, 0}, {908, 88, 24, 1, 16}, {996, 13, 5, 1, 0}, {1009, 13, 5, 1, 0}};
    }
};

TEST_F(InitTest, ResetIdConfigurationAndThePinComeInOrderBeforeTheTable)
{
    m().trace().Enable(true);
    EXPECT_EQ(Init(), 0);
    const std::vector<board::BusAccess> &t = m().trace().Accesses();
    auto first = [&](auto pred) {
        for (size_t i = 0; i < t.size(); i++) {
            if (t[i].write && pred(t[i])) {
                return static_cast<long>(i);
            }
        }
        return -1L;
    };
    const long reset = first([](const auto &a) { return a.address == kNandCommand && (a.value & 0xF) == 2; });
    const long id = first([](const auto &a) { return a.address == kNandCommand && (a.value & 0xF) == 0xA; });
    const long timing = first([](const auto &a) { return a.address == kNandTiming0; });
    const long pin = first([](const auto &a) { return a.address == board::Iomux::kBase + board::Iomux::kRegCtrl; });
    const long scan = first([](const auto &a) { return a.address == kFioDmaCtrl; });
    EXPECT_GE(reset, 0);
    EXPECT_LT(reset, id);
    EXPECT_LT(id, timing);
    EXPECT_LT(timing, pin);
    EXPECT_LT(pin, scan);
    // The ID read before the configuration is the four-byte one.
    uint32_t ctrl = 0;
    for (long i = 0; i < id; i++) {
        if (t[static_cast<size_t>(i)].write && t[static_cast<size_t>(i)].address == kNandCtrl) {
            ctrl = t[static_cast<size_t>(i)].value;
        }
    }
    EXPECT_NE(ctrl & (1u << 23), 0u) << "Ctrl.ReadIDFour";
    const auto readIds = std::count_if(t.begin(), t.end(), [](const board::BusAccess &a) {
        return a.write && a.address == kNandCommand && (a.value & 0xF) == 0xA;
    });
    EXPECT_EQ(readIds, 1) << "a description of four ID cycles reads the ID once";
    EXPECT_EQ(DevWord(dev::ID), 0x5AF18015u);
    EXPECT_EQ(board().iomux().PinFunction(54), 2) << "NAND write protect";
    EXPECT_EQ(BbtExist(), 1);
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), 1023u);
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 1022u);
}

TEST_F(InitTest, ADescriptionWithFiveIdCyclesGetsASecondReadIdAfterThePin)
{
    const uint32_t d = CopyDescription(kScratch, [this](uint32_t at) { Poke8(at + info::IdCycles, 5); });
    m().trace().Enable(true);
    EXPECT_EQ(Init(d), 0);
    std::vector<size_t> ids;
    size_t pin = 0, scan = 0;
    const std::vector<board::BusAccess> &t = m().trace().Accesses();
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i].write && t[i].address == kNandCommand && (t[i].value & 0xF) == 0xA) {
            ids.push_back(i);
        }
        if (t[i].write && t[i].address == board::Iomux::kBase + board::Iomux::kRegCtrl && pin == 0) {
            pin = i;
        }
        if (t[i].write && t[i].address == kFioDmaCtrl && scan == 0) {
            scan = i;
        }
    }
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_LT(ids[0], pin);
    EXPECT_GT(ids[1], pin);
    EXPECT_LT(ids[1], scan) << "before the table is looked for";
    EXPECT_EQ(Reg(kNand + 0x60), 0x40u) << "the fifth ID byte";
}

// The device configuration or the controller initialisation returns a negative result, which
// the board's record never makes it do (the result is replaced where the start receives it): the
// start returns -1 at once. A failed configuration leaves the pin as it was; either way the table
// is neither looked for nor built, and both layouts stay as they were.
TEST_F(InitTest, AFailedConfigurationOrControllerInitialisationEndsTheStart)
{
    struct Case {
        const char *failing;
        bool pinSwitched;
    } cases[] = {{"ZorvRTSL_NandSetDevInfo", false}, {"ZorvRTSL_NandInit", true}};
    const char *failing = nullptr;
    // The instruction after the start's call of a function (an ARM BL).
    auto returnSite = [this](const char *callee) {
        const uint32_t start = m().Sym("ZorvNonOS_NandInit") & ~1u;
        const uint32_t target = m().Sym(callee) & ~1u;
        for (uint32_t at = start; at < start + m().FindSymbol("ZorvNonOS_NandInit")->size; at += 4) {
            const uint32_t w = m().Read32(at);
            const int32_t offset = static_cast<int32_t>((w & 0x00FFFFFFu) << 8) >> 6;
            if ((w & 0xFF000000u) == 0xEB000000u && at + 8 + static_cast<uint32_t>(offset) == target) {
                return at + 4;
            }
        }
        ADD_FAILURE() << "no call of " << callee;
        return 0u;
    };
    // Hooked before the start first runs, so that no translated code bypasses the hooks.
    for (const Case &c : cases) {
        m().OnExecute(returnSite(c.failing), [&failing, name = c.failing](board::Machine &mm) {
            if (failing == name) {
                mm.SetReg(UC_ARM_REG_R0, static_cast<uint32_t>(kErrIo));
            }
        });
    }
    const int pin = board().iomux().PinFunction(54);
    ASSERT_NE(pin, 2) << "not yet the NAND write protect";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        failing = c.failing;
        for (const char *record : {"ZorvNAND_FwPartInfo", "ZorvNAND_NftlPartInfo"}) {
            m().Fill(m().Sym(record), 0x5A, m().FindSymbol(record)->size);
        }
        m().ClearConsole();
        EXPECT_EQ(Init(), kErrIo);
        EXPECT_EQ(board().iomux().PinFunction(54), c.pinSwitched ? 2 : pin);
        EXPECT_EQ(BbtExist(), -1);
        EXPECT_THAT(Console(), IsEmpty()) << "no scan";
        for (const char *record : {"ZorvNAND_FwPartInfo", "ZorvNAND_NftlPartInfo"}) {
            EXPECT_EQ(m().ReadBytes(m().Sym(record), m().FindSymbol(record)->size),
                      std::vector<uint8_t>(m().FindSymbol(record)->size, 0x5A))
                << record;
        }
    }
}

TEST_F(InitTest, TheFittedDeviceWithoutBadBlocksGetsTheWorkedLayout)
{
    EXPECT_EQ(Init(), 0);
    EXPECT_THAT(Console(), ElementsAre("\r\nScanning device to create bad blocks table.", "\r\nNo bad block found."));
    EXPECT_EQ(Layout(), Worked());
    uint32_t fwBlocks = 0;
    for (uint32_t id = 0; id < 10; id++) {
        fwBlocks += m().Read32(m().Sym("ZorvNAND_FwPartInfo") + 40 + 4 * id);
    }
    EXPECT_EQ(fwBlocks, 335u) << "the media partitions start behind the firmware partitions";
}

TEST_F(InitTest, FactoryBadBlocksAtTheTopAndInAWindowMoveTheLayoutDown)
{
    Faults("bad=1023,1015");
    EXPECT_EQ(Init(), 0);
    const std::vector<Media> expected = {
        {335, 571, 24, 1, 16}, {906, 0, 0, 0, 0}, {906, 88, 24, 1, 16}, {994, 13, 5, 1, 0}, {1007, 14, 5, 1, 0}};
    EXPECT_EQ(Layout(), expected);
    EXPECT_EQ(DescBlock("g_MainBbtDesc"), 1022u);
    EXPECT_EQ(DescBlock("g_MirrBbtDesc"), 1021u);
    EXPECT_THAT(LayoutMessages(), IsEmpty());
}

TEST_F(InitTest, ALateDevelopedBlockCountsForTheCopiesButDoesNotGrowAWindow)
{
    FactoryMark(1015, 2);  // late developed, inside the calibration window
    FactoryMark(1022, 3);  // late developed, one of the top blocks
    EXPECT_EQ(Init(), 0);
    // 1023 good, 1022 bad, 1021 good: three blocks kept for the copies.
    const std::vector<Media> expected = {
        {335, 572, 24, 1, 16}, {907, 0, 0, 0, 0}, {907, 88, 24, 1, 16}, {995, 13, 5, 1, 0}, {1008, 13, 5, 1, 0}};
    EXPECT_EQ(Layout(), expected);
}

// A second storage partition with blocks: a reserve of at least 24 per zone added to its own
// blocks, 16 translation blocks, placed below the index; the first storage partition takes what
// is left below it.
TEST_F(InitTest, ASecondStoragePartitionGetsItsReserveAndTranslationBlocks)
{
    SetPartitionSize(11, static_cast<int32_t>(kBlockBytes) + 1);  // 2 blocks
    EXPECT_EQ(Init(), 0);
    std::vector<Media> expected = Worked();
    expected[kStg2] = {882, 26, 24, 1, 16};
    expected[kStg1] = {335, 547, 24, 1, 16};
    EXPECT_EQ(Layout(), expected);
    EXPECT_THAT(LayoutMessages(), IsEmpty());
}

// A partition that reaches below the firmware partitions is placed overlapping, its shortfall in
// blocks and bytes printed with its tag, and the partitions after it stay empty.
TEST_F(InitTest, APartitionThatDoesNotFitIsPlacedOverlappingAndTheLayoutStops)
{
    const Media none{0, 0, 0, 0, 0};
    const std::vector<Media> w = Worked();
    struct Case {
        int id;
        int32_t blocks;  // its size
        const char *message;
        std::vector<Media> layout;
    } cases[] = {
        // 800 blocks and a reserve of 20 from block 1008 down to 189.
        {13, 800, "Need 146 blocks (19136512 bytes) for PRF partition.",
         {none, none, none, {189, 820, 20, 1, 0}, w[kCal]}},
        // 700 blocks and 24 from 995 down to 272.
        {12, 700, "Need 63 blocks (8257536 bytes) for IDX partition.",
         {none, none, {272, 724, 24, 1, 16}, w[kPrf], w[kCal]}},
        // 600 blocks and 24 from 907 down to 284.
        {11, 600, "Need 51 blocks (6684672 bytes) for STG2 partition.",
         {none, {284, 624, 24, 1, 16}, w[kIdx], w[kPrf], w[kCal]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const int32_t size = PartitionSize(c.id);
        SetPartitionSize(c.id, c.blocks * static_cast<int32_t>(kBlockBytes));
        Forget();
        m().ClearConsole();
        EXPECT_EQ(Init(), 0);
        EXPECT_THAT(LayoutMessages(), ElementsAre(c.message, "Warning: This partition overlaps the next partition."));
        EXPECT_EQ(Layout(), c.layout);
        SetPartitionSize(c.id, size);
    }
}

// The firmware partitions end at block 1023, or at 1022, the lowest block kept for the table's
// copies: no block is left above them either way.
TEST_F(InitTest, FirmwarePartitionsReachingTheTopBlocksLeaveNoMediaLayout)
{
    struct Case {
        int32_t more;  // blocks added to the System ROM Data partition
        const char *message;
    } cases[] = {
        {688, "Exceed 1 blocks. No space for media partition!"},  // to block 1023
        {687, "Exceed 0 blocks. No space for media partition!"},  // to block 1022
    };
    const int32_t rom = PartitionSize(6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        SetPartitionSize(6, rom + c.more * static_cast<int32_t>(kBlockBytes));
        Forget();
        m().ClearConsole();
        EXPECT_EQ(Init(), 0);
        EXPECT_THAT(LayoutMessages(), ElementsAre(c.message));
        EXPECT_EQ(Layout(), std::vector<Media>(5, Media{0, 0, 0, 0, 0}));
    }
}

// The first storage partition takes what is left; with no more than its one-zone reserve of 24
// blocks it stays empty, and with none left at all it stays empty without a message: the index
// partition ending exactly at the firmware partitions does not overlap them, and no reserve of no
// zone is computed and divided by (the run-time library's handler would hand back a quotient, so
// the handler is watched).
TEST_F(InitTest, FirstStorageNeedsMoreBlocksThanItsReserve)
{
    int divisionsByZero = 0;
    m().OnExecute(m().Sym("__aeabi_idiv0") & ~1u, [&divisionsByZero](board::Machine &) { divisionsByZero++; });
    struct Case {
        int32_t left;  // blocks between the firmware partitions and the index partition
        Media entry;
    } cases[] = {{24, {0, 0, 0, 0, 0}}, {25, {883, 25, 24, 1, 16}}, {1, {0, 0, 0, 0, 0}}, {0, {0, 0, 0, 0, 0}}};
    const int32_t rom = PartitionSize(6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        SetPartitionSize(6, rom + (573 - c.left) * static_cast<int32_t>(kBlockBytes));
        Forget();
        m().ClearConsole();
        EXPECT_EQ(Init(), 0);
        EXPECT_EQ(Entry(kStg1), c.entry);
        EXPECT_EQ(Entry(kIdx).start, 908u);
        EXPECT_THAT(LayoutMessages(), IsEmpty());
        EXPECT_EQ(divisionsByZero, 0);
    }
}

// Laid out again on a larger device record (2049 blocks, the table read in memory): the end of
// the first storage partition is rounded down to a multiple of its two zones.
TEST_F(InitTest, TheFirstStorageEndIsRoundedDownToAWholeNumberOfZones)
{
    ASSERT_EQ(Init(), 0);
    Poke16(Host() + kTotalBlocksField, 2049);
    m().Call("NandCalNftlPart", {Host()});
    EXPECT_EQ(Entry(kIdx).start, 1933u);
    EXPECT_EQ(Entry(kStg1), (Media{335, 1597, 24, 2, 16}));
    Poke16(Host() + kTotalBlocksField, kBlocks);
}

// Below a media partition almost every block is factory bad: the growth walk stops at block 0
// instead of querying below it, and the partition is reported as not fitting.
TEST_F(InitTest, TheGrowthWalkNeverQueriesBelowBlock0)
{
    // Hooked before the query first runs, so that no translated code bypasses the hook.
    std::vector<uint32_t> queried;
    m().OnExecute(m().Sym("ZorvNonOS_NandBbtIsBadBlock"),
                  [&](board::Machine &mm) { queried.push_back(mm.Reg(UC_ARM_REG_R0)); });
    ASSERT_EQ(Init(), 0);
    queried.clear();
    Poke16(Host() + kTotalBlocksField, 40);
    for (uint32_t id = 0; id < 10; id++) {
        m().Write32(m().Sym("ZorvNAND_FwPartInfo") + 40 + 4 * id, 0);
    }
    for (uint32_t b = 0; b < 26; b++) {
        SetEntry(b, 3);
    }
    m().ClearConsole();
    m().Call("NandCalNftlPart", {Host()});
    ASSERT_FALSE(queried.empty());
    EXPECT_LT(*std::max_element(queried.begin(), queried.end()), 40u) << "no block below 0 or past the end";
    EXPECT_THAT(Console(), ElementsAre("Need 1 blocks (131072 bytes) for CAL partition.",
                                       "Warning: This partition overlaps the next partition."));
    EXPECT_EQ(Entry(kCal).count, 39u) << "13 blocks, grown by the 26 bad blocks below";
    Poke16(Host() + kTotalBlocksField, kBlocks);
}

// Bad blocks the layout meets, each row after one step of the walks: two bad blocks among the top
// ones, the second met only because the first made the walk longer; a bad block at the top and
// one at the bottom of the calibration window; a bad block met only because another one made the
// window longer; and a block that the table loaded from its copies holds bad while the flash has
// no mark for it, which shows that the layout reads the table.
TEST_F(InitTest, BadBlocksTheWalksMeetMoveTheLayoutDown)
{
    struct Case {
        const char *plan;
        std::vector<uint32_t> tableBad;  // initial bad in the copies laid at 1023 and 1022 only
        std::vector<Media> layout;
        uint32_t main, mirr;
    } cases[] = {
        {"bad=1023,1021", {},
         {{335, 571, 24, 1, 16}, {906, 0, 0, 0, 0}, {906, 88, 24, 1, 16}, {994, 13, 5, 1, 0}, {1007, 13, 5, 1, 0}},
         1022, 1020},
        {"bad=1021", {},
         {{335, 572, 24, 1, 16}, {907, 0, 0, 0, 0}, {907, 88, 24, 1, 16}, {995, 13, 5, 1, 0}, {1008, 14, 5, 1, 0}},
         1023, 1022},
        {"bad=1009", {},
         {{335, 572, 24, 1, 16}, {907, 0, 0, 0, 0}, {907, 88, 24, 1, 16}, {995, 13, 5, 1, 0}, {1008, 14, 5, 1, 0}},
         1023, 1022},
        {"bad=1015,1008", {},
         {{335, 571, 24, 1, 16}, {906, 0, 0, 0, 0}, {906, 88, 24, 1, 16}, {994, 13, 5, 1, 0}, {1007, 15, 5, 1, 0}},
         1023, 1022},
        {"", {1015},
         {{335, 572, 24, 1, 16}, {907, 0, 0, 0, 0}, {907, 88, 24, 1, 16}, {995, 13, 5, 1, 0}, {1008, 14, 5, 1, 0}},
         1023, 1022},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.plan << " " << testing::PrintToString(c.tableBad));
        for (uint32_t blk = 1000; blk < kBlocks; blk++) {
            board().nand().image().EraseBlock(blk);
        }
        if (!c.tableBad.empty()) {
            std::vector<int> kinds = NoBadBlocks();
            for (uint32_t b : c.tableBad) {
                kinds[b] = kInitialBad;
            }
            LayCopy(1023, kinds, kMainPattern);
            LayCopy(1022, kinds, kMirrPattern);
        }
        Faults(c.plan);
        Forget();
        m().ClearConsole();
        EXPECT_EQ(Init(), 0);
        EXPECT_EQ(Layout(), c.layout);
        EXPECT_EQ(DescBlock("g_MainBbtDesc"), c.main);
        EXPECT_EQ(DescBlock("g_MirrBbtDesc"), c.mirr);
        EXPECT_THAT(LayoutMessages(), IsEmpty());
    }
}

// The table's copies cannot be written (the device is write-protected): the start goes on with
// the table in memory and lays the partitions out all the same.
TEST_F(InitTest, ATableThatCannotBeWrittenDoesNotStopTheStart)
{
    Faults("wp");
    EXPECT_EQ(Init(), 0);
    EXPECT_GE(Printed("Erase failed. <block 1023>."), 1);
    EXPECT_EQ(BbtExist(), 1);
    EXPECT_EQ(Layout(), Worked());
    uint32_t fwBlocks = 0;
    for (uint32_t id = 0; id < 10; id++) {
        fwBlocks += m().Read32(m().Sym("ZorvNAND_FwPartInfo") + 40 + 4 * id);
    }
    EXPECT_EQ(fwBlocks, 335u);
}

// The media layout takes the sizes of ids 11 to 14 from the board's table, and its start from
// the end of the firmware partitions, id 9 included; the first storage partition, id 10, takes
// what is left whatever its own size says. A calibration partition of 300 blocks gets a reserve of
// 8, above its minimum of 5; one of a single byte takes one block and its reserve of 5; a size
// below 0 places no block, as a size of 0 does.
TEST_F(InitTest, TheMediaLayoutFollowsTheBoardsSizeTable)
{
    const std::vector<Media> w = Worked();
    struct Case {
        const char *what;
        int id;
        int32_t size;
        std::vector<Media> layout;
    } cases[] = {
        {"a hibernation partition of one block", 9, 1, {{336, 572, 24, 1, 16}, w[kStg2], w[kIdx], w[kPrf], w[kCal]}},
        {"a first storage partition of 10 blocks", 10, 10 * static_cast<int32_t>(kBlockBytes), w},
        {"a calibration partition of 300 blocks", 14, 300 * static_cast<int32_t>(kBlockBytes),
         {{335, 278, 24, 1, 16}, {613, 0, 0, 0, 0}, {613, 88, 24, 1, 16}, {701, 13, 5, 1, 0}, {714, 308, 8, 1, 0}}},
        {"a calibration partition of one byte", 14, 1,
         {{335, 580, 24, 1, 16}, {915, 0, 0, 0, 0}, {915, 88, 24, 1, 16}, {1003, 13, 5, 1, 0}, {1016, 6, 5, 1, 0}}},
        {"a calibration size of minus two blocks", 14, -2 * static_cast<int32_t>(kBlockBytes),
         {{335, 586, 24, 1, 16}, {921, 0, 0, 0, 0}, {921, 88, 24, 1, 16}, {1009, 13, 5, 1, 0}, {1022, 0, 0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t size = PartitionSize(c.id);
        SetPartitionSize(c.id, c.size);
        Forget();
        m().ClearConsole();
        EXPECT_EQ(Init(), 0);
        EXPECT_EQ(Layout(), c.layout);
        EXPECT_THAT(LayoutMessages(), IsEmpty());
        SetPartitionSize(c.id, size);
    }
}

// Laid out again on device records other than the fitted one (the table read in memory): blocks
// of 128 pages (256 KiB) size every partition and the shortfall in bytes, and on 4096 blocks an
// index partition of 1500 blocks takes its reserve once per zone, in two zones, while the first
// storage partition gets three; an index of 1001 blocks is one block into its second zone of 1000.
TEST_F(InitTest, OtherDeviceRecordsAreLaidOutWithTheirOwnBlockSizeAndCount)
{
    constexpr uint32_t kPagesPerBlockField = dev::DevLogicInfo + 2 * 7;
    const Media none{0, 0, 0, 0, 0};
    struct Case {
        const char *what;
        uint16_t pagesPerBlock, blocks;
        int id;
        int32_t size;  // of partition id; 0 keeps the board's size
        std::vector<Media> layout;
        std::vector<std::string> messages;
    } cases[] = {
        {"256 KiB blocks", 128, 1024, 0, 0,
         {{335, 613, 24, 1, 16}, {948, 0, 0, 0, 0}, {948, 56, 24, 1, 16}, {1004, 9, 5, 1, 0}, {1013, 9, 5, 1, 0}}, {}},
        {"256 KiB blocks, user settings of 700 of them", 128, 1024, 13, 700 * 262144,
         {none, none, none, {296, 717, 17, 1, 0}, {1013, 9, 5, 1, 0}},
         {"Need 39 blocks (10223616 bytes) for PRF partition.",
          "Warning: This partition overlaps the next partition."}},
        {"4096 blocks, an index of 1500", 64, 4096, 12, 1500 * static_cast<int32_t>(kBlockBytes),
         {{335, 2185, 24, 3, 16}, {2520, 0, 0, 0, 0}, {2520, 1548, 24, 2, 16}, {4068, 13, 5, 1, 0},
          {4081, 13, 5, 1, 0}},
         {}},
        {"4096 blocks, an index of 1001", 64, 4096, 12, 1001 * static_cast<int32_t>(kBlockBytes),
         {{335, 2683, 24, 3, 16}, {3019, 0, 0, 0, 0}, {3019, 1049, 24, 2, 16}, {4068, 13, 5, 1, 0},
          {4081, 13, 5, 1, 0}},
         {}},
    };
    ASSERT_EQ(Init(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t size = c.size != 0 ? PartitionSize(c.id) : 0;
        if (c.size != 0) {
            SetPartitionSize(c.id, c.size);
        }
        Poke16(Host() + kPagesPerBlockField, c.pagesPerBlock);
        Poke16(Host() + kTotalBlocksField, c.blocks);
        m().ClearConsole();
        m().Call("NandCalNftlPart", {Host()});
        EXPECT_EQ(Layout(), c.layout);
        EXPECT_EQ(Console(), c.messages);
        Poke16(Host() + kPagesPerBlockField, kPagesPerBlock);
        Poke16(Host() + kTotalBlocksField, kBlocks);
        if (c.size != 0) {
            SetPartitionSize(c.id, size);
        }
    }
}

// The smallest device records (the table read in memory, no firmware partition): the top blocks
// kept for the copies are counted down to block 0 and no further, and a record of no block keeps
// the two without looking at any block. Every row leaves no room for a media partition.
TEST_F(InitTest, TheBlocksKeptForTheCopiesAreCountedDownToBlock0AndNoFurther)
{
    // Hooked before the query first runs, so that no translated code bypasses the hook.
    std::vector<uint32_t> queried;
    m().OnExecute(m().Sym("ZorvNonOS_NandBbtIsBadBlock"),
                  [&](board::Machine &mm) { queried.push_back(mm.Reg(UC_ARM_REG_R0)); });
    ASSERT_EQ(Init(), 0);
    for (uint32_t id = 0; id < 10; id++) {
        m().Write32(m().Sym("ZorvNAND_FwPartInfo") + 40 + 4 * id, 0);
    }
    struct Case {
        uint16_t blocks;
        std::vector<uint32_t> bad;  // initial bad in the table
        const char *message;
    } cases[] = {
        // Kept: 2, 3 (block 0 bad), 4 (both bad) and 3 (block 1 bad, block 0 good), from the top
        // of a device of 0, 1, 2 and 2 blocks.
        {0, {}, "Exceed 2 blocks. No space for media partition!"},
        {1, {0}, "Exceed 2 blocks. No space for media partition!"},
        {2, {0, 1}, "Exceed 2 blocks. No space for media partition!"},
        {2, {1}, "Exceed 1 blocks. No space for media partition!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.blocks);
        for (uint32_t b = 0; b < 2; b++) {
            SetEntry(b, std::find(c.bad.begin(), c.bad.end(), b) != c.bad.end() ? 3 : 0);
        }
        Poke16(Host() + kTotalBlocksField, c.blocks);
        queried.clear();
        m().ClearConsole();
        m().budget().instructions = 20'000'000;
        const board::RunResult r = m().TryCall("NandCalNftlPart", {Host()});
        m().budget().instructions = 0;
        ASSERT_EQ(r.ended, board::Ended::Returned) << board::EndedName(r.ended) << ": " << r.detail;
        EXPECT_THAT(Console(), ElementsAre(c.message));
        EXPECT_EQ(Layout(), std::vector<Media>(5, Media{0, 0, 0, 0, 0}));
        std::vector<uint32_t> fromTop;
        for (uint32_t b = c.blocks; b-- > 0;) {
            fromTop.push_back(b);
        }
        EXPECT_EQ(queried, fromTop) << "every block once, from the top";
    }
    Poke16(Host() + kTotalBlocksField, kBlocks);
    SetEntry(0, 0);
    SetEntry(1, 0);
}

// Without a host record the start stops the program before it touches the device.
TEST_F(InitTest, WithoutAHostRecordTheStartHaltsBeforeTheReset)
{
    bool none = true;
    AnswerNoHostRecordWhileArmed(&none);
    m().trace().Enable(true);
    m().trace().Clear();
    ExpectHalt("ZorvNonOS_NandInit", {m().Sym("ZorvNAND_DevInfo")});
    EXPECT_FALSE(none) << "the host record was asked for";
    EXPECT_EQ(FlashAccesses().size(), 0u) << "no access of the flash controller";
    EXPECT_EQ(BbtExist(), -1);
}

// In a run, main starts the flash manager after its banner (the build without payload: what
// follows the start is not the subject).
TEST(InitInMain, MainStartsTheFlashManagerAfterTheBanner)
{
    board::Board b;
    b.machine().LoadElf(FWPROG_VARIANT_NONE_ELF);
    const board::RunResult r = b.machine().Run();
    ASSERT_TRUE(r.Ok()) << r.detail;
    const std::vector<std::string> &c = b.machine().Console();
    const auto banner = std::find_if(c.begin(), c.end(), [](const std::string &s) {
        return s.find("NAND Flash Programming Utility") != std::string::npos;
    });
    const auto scan = std::find(c.begin(), c.end(), "\r\nScanning device to create bad blocks table.");
    ASSERT_NE(banner, c.end());
    ASSERT_NE(scan, c.end());
    EXPECT_LT(banner, scan);
    EXPECT_NE(std::find(scan, c.end(), "\r\nNo bad block found."), c.end());
    EXPECT_EQ(b.machine().Read32(b.machine().Sym("BBT_EXIST")), 1u);
    EXPECT_THAT(b.nand().Reprograms(), IsEmpty());
}

}  // namespace
