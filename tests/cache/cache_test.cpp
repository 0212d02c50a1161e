// Data-cache maintenance and address translation. The L1 operations are CP15 instructions the
// bus never sees: the board's cache observer decodes each MCR the cache unit executes. A test
// reads one timeline of L1 operations, barriers, L2 controller operations, cacheability queries
// and critical-section hooks, in the order they happened.
#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "../nand_driver/NandDriverTest.h"

namespace {

using namespace nandtest;
using testing::ElementsAreArray;
using testing::IsEmpty;

std::string Hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

constexpr uint32_t kUserMap = kScratch;            // user map regions, 16 bytes each
constexpr uint32_t kRefuseStub = kScratch + 0x100;  // mov r0, #1; bx lr
constexpr uint32_t kCached = 0x008;                  // Attr: Cached, TEX 0

class CacheTest : public NandDriverTest {
protected:
    explicit CacheTest(bool l2On = false) : NandDriverTest(Options(l2On)) {}
    static board::BoardOptions Options(bool l2On)
    {
        board::BoardOptions o;
        o.l2CacheOn = l2On;
        return o;
    }

    void SetUp() override
    {
        ops_ = &board().ObserveCaches({.trackCpuWrites = false});
        ops_->onEvent = [this](const board::CacheEvent &e) {
            timeline_.push_back(e.op == board::CacheOp::Barrier ? "barrier"
                                                                : std::string(board::CacheOpName(e.op)) + " " + Hex(e.operand));
        };
        board().l2cc().onEvent = [this](const board::L2cc::Event &e) {
            static const char *const names[] = {"L2 invalidate", "L2 clean", "L2 clean+invalidate", "L2 by way", "L2 sync"};
            timeline_.push_back(std::string(names[static_cast<int>(e.op)]) + " " + Hex(e.value));
        };
        m().OnExecute(m().Sym("ZorvRTSL_MmuIsL2Cacheable"),
                      [this](board::Machine &mm) { timeline_.push_back("query " + Hex(mm.Reg(UC_ARM_REG_R0))); });
        m().OnExecute(m().Sym("CacheEnterCriticalSectionNonOS"), [this](board::Machine &) { timeline_.push_back("enter"); });
        m().OnExecute(m().Sym("CacheExitCriticalSectionNonOs"), [this](board::Machine &) { timeline_.push_back("exit"); });
        m().OnExecute(kRefuseStub, [this](board::Machine &) { timeline_.push_back("enter refused"); });
        FakeSctlrHook();
        NandDriverTest::SetUp();
        m().Write32(kRefuseStub, 0xE3A00001);      // mov r0, #1
        m().Write32(kRefuseStub + 4, 0xE12FFF1E);  // bx lr
        Reset();
    }
    void Reset()
    {
        timeline_.clear();
        ops_->ClearEvents();
        board().l2cc().ClearEvents();
        m().trace().Clear();
    }

    // The emulated CPU runs with the MMU and caches off (SCTLR 0x00C50078). To reach the code
    // that an MMU-on board runs, the bits in sctlrBits_ are or-ed into the value the cacheability
    // query reads, right after its MRC.
    void FakeSctlrHook()
    {
        const auto sym = m().FindSymbol("ZorvRTSL_MmuIsL2Cacheable");
        ASSERT_TRUE(sym);
        int found = 0;
        for (uint32_t pc = sym->value; pc + 4 <= sym->value + sym->size; pc += 4) {
            const uint32_t insn = m().Read32(pc);
            if ((insn & 0xFFFF0FFFu) == 0xEE110F10u) {  // mrc p15, 0, Rt, c1, c0, 0
                const int rt = UC_ARM_REG_R0 + static_cast<int>((insn >> 12) & 0xF);
                m().OnExecute(pc + 4, [this, rt](board::Machine &mm) { mm.SetReg(rt, mm.Reg(rt) | sctlrBits_); });
                found++;
            }
        }
        ASSERT_EQ(found, 1) << "one SCTLR read in the query";
    }
    // One user map region, made visible through ZorvMmuUserCtrl.
    void UserRegion(uint32_t virt, uint32_t phys, uint32_t size, uint32_t attr, int index = 0, int count = 1)
    {
        const uint32_t r = kUserMap + 16 * static_cast<uint32_t>(index);
        m().Write32(r, virt);
        m().Write32(r + 4, phys);
        m().Write32(r + 8, size);
        m().Write32(r + 12, attr);
        const uint32_t ctrl = m().Sym("ZorvMmuUserCtrl");
        m().Write32(ctrl + 4, kUserMap);
        m().Write32(ctrl + 8, static_cast<uint32_t>(count));
    }
    void CacheableDram()
    {
        sctlrBits_ = 0x5;  // MMU and data cache on
        UserRegion(0x00400000, 0x10400000, 0x00100000, kCached);
    }
    void RefuseEntry() { m().Write32(m().Sym("_ZorvRTSL_CacheEnterCriticalSectionCallBack"), kRefuseStub); }

    int Query(uint32_t address) { return static_cast<int32_t>(m().Call("ZorvRTSL_MmuIsL2Cacheable", {address})); }
    void Range(const char *op, uint32_t address, uint32_t size) { m().Call(op, {address, size}); }
    int L2Accesses()
    {
        int n = 0;
        for (const board::BusAccess &a : m().trace().Accesses()) {
            n += (a.address >= 0xF0002000 && a.address < 0xF0003000) ? 1 : 0;
        }
        return n;
    }

    board::CacheOps *ops_ = nullptr;
    std::vector<std::string> timeline_;
    uint32_t sctlrBits_ = 0;
};

class L2OnCacheTest : public CacheTest {
protected:
    L2OnCacheTest() : CacheTest(true) {}
};

class EitherL2CacheTest : public CacheTest, public testing::WithParamInterface<bool> {
protected:
    EitherL2CacheTest() : CacheTest(GetParam()) {}
};

const char *const kRangeOps[] = {"ZorvRTSL_CacheInvalidateDataCacheRange", "ZorvRTSL_CacheCleanDataCacheRange",
                                 "ZorvRTSL_CacheFlushDataCacheRange"};

TEST_P(EitherL2CacheTest, SizeZeroTouchesNoCacheAndIssuesNoBarrier)
{
    CacheableDram();
    for (const char *op : kRangeOps) {
        SCOPED_TRACE(op);
        Reset();
        Range(op, 0x00401010, 0);
        EXPECT_THAT(timeline_, IsEmpty());
        EXPECT_EQ(L2Accesses(), 0) << "not even the control register";
    }
}

INSTANTIATE_TEST_SUITE_P(L2, EitherL2CacheTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "On" : "Off"; });

TEST_F(CacheTest, ObserverHooksEveryCp15OperationOfTheCacheUnit)
{
    // DCISW; DCIMVAC; DCCMVAC; DCCIMVAC and DCCMVAC for the flush; barriers.
    EXPECT_GE(ops_->Sites(), 8u);
}

// L2 off: the L1 operation on every line from the first line to the last byte, then one barrier.
TEST_F(CacheTest, RangeMaintainsEveryLineItTouches)
{
    struct Case {
        const char *op;
        uint32_t address, size;
        std::vector<std::string> timeline;
    };
    const Case cases[] = {
        {kRangeOps[0], 0x1010, 0x20, {"DCIMVAC 0x00001000", "DCIMVAC 0x00001020", "barrier"}},
        {kRangeOps[1], 0x1010, 0x20, {"DCCMVAC 0x00001000", "DCCMVAC 0x00001020", "barrier"}},
        {kRangeOps[2], 0x1010, 0x20, {"DCCIMVAC 0x00001000", "DCCIMVAC 0x00001020", "barrier"}},
        {kRangeOps[1], 0x1000, 0x20, {"DCCMVAC 0x00001000", "barrier"}},
        {kRangeOps[1], 0x101F, 1, {"DCCMVAC 0x00001000", "barrier"}},
        {kRangeOps[1], 0x1000, 0x21, {"DCCMVAC 0x00001000", "DCCMVAC 0x00001020", "barrier"}},  // last byte opens a line
        {kRangeOps[2], 0x1FFF, 3, {"DCCIMVAC 0x00001FE0", "DCCIMVAC 0x00002000", "barrier"}},
        {kRangeOps[1], 0xFFFFFFE0, 0x20, {"DCCMVAC 0xFFFFFFE0", "barrier"}},  // the top line, no wrap
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << Hex(c.address) << " + " << c.size);
        Reset();
        Range(c.op, c.address, c.size);
        EXPECT_THAT(timeline_, ElementsAreArray(c.timeline));
        EXPECT_EQ(L2Accesses(), 1) << "the control register read only";
    }
}

// L2 on, nothing cacheable (this configuration): pieces per 4 KiB page, one query each.
TEST_F(L2OnCacheTest, RangeCrossingAPageIsTwoPiecesWithAQueryEach)
{
    struct Case {
        const char *op;
        std::vector<std::string> timeline;
    };
    const Case cases[] = {
        {kRangeOps[0], {"query 0x00001FE0", "DCIMVAC 0x00001FE0", "barrier", "query 0x00002000", "DCIMVAC 0x00002000", "barrier"}},
        {kRangeOps[1], {"DCCMVAC 0x00001FE0", "barrier", "query 0x00001FE0", "DCCMVAC 0x00002000", "barrier", "query 0x00002000"}},
        {kRangeOps[2], {"query 0x00001FE0", "DCCIMVAC 0x00001FE0", "barrier", "query 0x00002000", "DCCIMVAC 0x00002000", "barrier"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        Reset();
        Range(c.op, 0x1FFF, 3);
        EXPECT_THAT(timeline_, ElementsAreArray(c.timeline));
        EXPECT_THAT(board().l2cc().Events(), IsEmpty());
    }

    // Three pieces: the rest of the first page, a whole page, the start of the third.
    Reset();
    Range(kRangeOps[0], 0x1800, 0x2000);
    EXPECT_EQ(ops_->Count(board::CacheOp::DCIMVAC), 0x2000u / 32);
    EXPECT_EQ(ops_->Count(board::CacheOp::Barrier), 3u);
    EXPECT_EQ(std::count_if(timeline_.begin(), timeline_.end(), [](const std::string &s) { return s.rfind("query", 0) == 0; }), 3);
}

// L2 on and a cacheable range (an MMU-on board): each operation's own order of L1 and L2 work.
TEST_F(L2OnCacheTest, CacheablePiecesGetTheirL2PartInTheOperationsOrder)
{
    CacheableDram();
    auto l2 = [](const char *what, uint32_t pa) {
        return std::vector<std::string>{"enter", std::string(what) + " " + Hex(pa), "exit", "enter", "L2 sync 0x00000001", "exit"};
    };
    auto cat = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto &p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    struct Case {
        const char *op;
        std::vector<std::string> timeline;
    };
    const Case cases[] = {
        {kRangeOps[0], cat({{"query 0x00400FE0"}, l2("L2 invalidate", 0x10400FE0), {"DCIMVAC 0x00400FE0", "barrier"},
                            {"query 0x00401000"}, l2("L2 invalidate", 0x10401000), {"DCIMVAC 0x00401000", "barrier"}})},
        {kRangeOps[1], cat({{"DCCMVAC 0x00400FE0", "barrier", "query 0x00400FE0"}, l2("L2 clean", 0x10400FE0),
                            {"DCCMVAC 0x00401000", "barrier", "query 0x00401000"}, l2("L2 clean", 0x10401000)})},
        {kRangeOps[2], cat({{"query 0x00400FE0", "DCCMVAC 0x00400FE0", "barrier"}, l2("L2 clean+invalidate", 0x10400FE0),
                            {"DCCIMVAC 0x00400FE0", "barrier"},
                            {"query 0x00401000", "DCCMVAC 0x00401000", "barrier"}, l2("L2 clean+invalidate", 0x10401000),
                            {"DCCIMVAC 0x00401000", "barrier"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        Reset();
        Range(c.op, 0x00400FF0, 0x30);
        EXPECT_THAT(timeline_, ElementsAreArray(c.timeline));
    }
}

TEST_F(L2OnCacheTest, L2LinesGoOutInChunksOfSixteenBetweenCriticalSections)
{
    CacheableDram();
    Range(kRangeOps[1], 0x00400000, 0x1000);
    std::vector<std::string> expected;
    expected.push_back("enter");
    for (uint32_t chunk = 0; chunk < 8; chunk++) {
        for (uint32_t line = 0; line < 16; line++) {
            expected.push_back("L2 clean " + Hex(0x10400000 + 512 * chunk + 32 * line));
        }
        expected.push_back("exit");
        expected.push_back("enter");
    }
    expected.push_back("L2 sync 0x00000001");
    expected.push_back("exit");
    std::vector<std::string> l2Part;
    for (const std::string &s : timeline_) {
        if (s.rfind("L2", 0) == 0 || s == "enter" || s == "exit") {
            l2Part.push_back(s);
        }
    }
    EXPECT_THAT(l2Part, ElementsAreArray(expected));

    // A piece whose last byte opens a line: that line goes out too, in the same chunk.
    Reset();
    Range(kRangeOps[1], 0x00400000, 0x21);
    EXPECT_THAT(timeline_, ElementsAreArray(std::vector<std::string>{
                               "DCCMVAC 0x00400000", "DCCMVAC 0x00400020", "barrier", "query 0x00400000", "enter",
                               "L2 clean 0x10400000", "L2 clean 0x10400020", "exit", "enter", "L2 sync 0x00000001",
                               "exit"}));
}

// A last byte on the first byte of a line: the walk still reaches it, as a chunk of one line of
// its own behind a full chunk, or as the whole L2 part of a one-byte piece behind a page end.
TEST_F(L2OnCacheTest, ALastByteThatOpensALineGetsItsL2LineAfterAFullChunkOrAlone)
{
    CacheableDram();
    // The L2 part of one piece: per chunk its lines, then exit and enter; after the last, sync.
    auto piece = [](std::initializer_list<std::pair<uint32_t, uint32_t>> chunks) {
        std::vector<std::string> out{"enter"};
        for (const auto &[first, lines] : chunks) {
            for (uint32_t i = 0; i < lines; i++) {
                out.push_back("L2 clean " + Hex(first + 32 * i));
            }
            out.insert(out.end(), {"exit", "enter"});
        }
        out.insert(out.end(), {"L2 sync 0x00000001", "exit"});
        return out;
    };
    struct Case {
        uint32_t address, size;
        std::vector<std::vector<std::string>> pieces;
    };
    const Case cases[] = {
        {0x00400000, 0x201, {piece({{0x10400000, 16}, {0x10400200, 1}})}},
        {0x00400FF0, 0x11, {piece({{0x10400FE0, 1}}), piece({{0x10401000, 1}})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << Hex(c.address) << " + " << Hex(c.size));
        Reset();
        Range(kRangeOps[1], c.address, c.size);
        std::vector<std::string> expected, l2Part;
        for (const auto &p : c.pieces) {
            expected.insert(expected.end(), p.begin(), p.end());
        }
        for (const std::string &s : timeline_) {
            if (s.rfind("L2", 0) == 0 || s == "enter" || s == "exit") {
                l2Part.push_back(s);
            }
        }
        EXPECT_THAT(l2Part, ElementsAreArray(expected));
    }
}

// The L2 part of a piece runs from the translation of its first byte to the translation of its
// last: here the page is split between two regions, the second mapped 0x40 bytes further on.
TEST_F(L2OnCacheTest, TheL2PartRunsToTheTranslationOfThePiecesLastByte)
{
    sctlrBits_ = 0x5;
    UserRegion(0x00400000, 0x10400000, 0x800, kCached, 0, 2);
    UserRegion(0x00400800, 0x10400840, 0x800, kCached, 1, 2);
    Range(kRangeOps[1], 0x00400000, 0x1000);
    std::vector<uint32_t> lines;
    for (const board::L2cc::Event &e : board().l2cc().Events()) {
        if (e.op == board::L2cc::Op::CleanLine) {
            lines.push_back(e.value);
        }
    }
    ASSERT_EQ(lines.size(), 130u) << "0x10400000 up to 0x1040103F";
    EXPECT_EQ(lines.front(), 0x10400000u);
    EXPECT_EQ(lines.back(), 0x10401020u);
}

// The top line of the address space, cacheable: its L2 line is written once and the walk ends
// there instead of wrapping to address 0.
TEST_F(L2OnCacheTest, TheLastLineOfTheAddressSpaceEndsTheL2Walk)
{
    sctlrBits_ = 0x5;
    UserRegion(0xFFFFF000, 0xFFFFF000, 0x1000, kCached);
    m().budget().instructions = 2'000'000;
    Range(kRangeOps[1], 0xFFFFFFF0, 0x10);
    EXPECT_THAT(timeline_, ElementsAreArray(std::vector<std::string>{
                               "DCCMVAC 0xFFFFFFE0", "barrier", "query 0xFFFFFFE0", "enter", "L2 clean 0xFFFFFFE0",
                               "exit", "enter", "L2 sync 0x00000001", "exit"}));
}

// A hook that takes a lock hands a key back through the pointer it gets; every exit gets that
// key, from the range operations and from the whole-cache invalidate alike. The key lives on
// the operation's stack.
TEST_F(L2OnCacheTest, TheKeyTheEntryHookStoresIsHandedToEveryExit)
{
    constexpr uint32_t kKeyStub = kScratch + 0x140;
    const uint32_t stub[] = {
        0xE30B1EEF,  // movw r1, #0xBEEF
        0xE34C10DE,  // movt r1, #0xC0DE
        0xE5801000,  // str r1, [r0]
        0xE3A00000,  // mov r0, #0
        0xE12FFF1E,  // bx lr
    };
    m().Write(kKeyStub, stub, sizeof stub);
    m().Write32(m().Sym("_ZorvRTSL_CacheEnterCriticalSectionCallBack"), kKeyStub);
    std::vector<uint32_t> keyAt, exitKeys;
    m().OnExecute(kKeyStub, [&](board::Machine &mm) { keyAt.push_back(mm.Reg(UC_ARM_REG_R0)); });
    m().OnExecute(m().Sym("CacheExitCriticalSectionNonOs"), [&](board::Machine &mm) { exitKeys.push_back(mm.Reg(UC_ARM_REG_R0)); });
    CacheableDram();

    for (const char *op : kRangeOps) {
        Range(op, 0x00400FF0, 0x30);
    }
    m().Call("ZorvRTSL_CacheInvalidateEntireDataCache");

    EXPECT_EQ(exitKeys, std::vector<uint32_t>(3 * 2 * 2 + 1, 0xC0DEBEEF)) << "two pieces of two exits each, per operation";
    ASSERT_EQ(keyAt.size(), exitKeys.size());
    for (uint32_t at : keyAt) {
        EXPECT_GE(at, m().Sym("__svc_stack_start"));
        EXPECT_LT(at, m().Sym("__svc_stack_end"));
    }
}

TEST_F(L2OnCacheTest, RefusedCriticalSectionSkipsTheL2WorkAndKeepsTheL1Work)
{
    CacheableDram();
    RefuseEntry();
    Range(kRangeOps[2], 0x00400FF0, 0x30);
    EXPECT_THAT(timeline_, ElementsAreArray(std::vector<std::string>{
                               "query 0x00400FE0", "DCCMVAC 0x00400FE0", "barrier", "enter refused", "DCCIMVAC 0x00400FE0", "barrier",
                               "query 0x00401000", "DCCMVAC 0x00401000", "barrier", "enter refused", "DCCIMVAC 0x00401000", "barrier"}));
    EXPECT_THAT(board().l2cc().Events(), IsEmpty());

    Reset();
    m().Call("ZorvRTSL_CacheInvalidateEntireDataCache");
    EXPECT_THAT(board().l2cc().Events(), IsEmpty()) << "no invalidate by way, no sync";
    EXPECT_EQ(std::count(timeline_.begin(), timeline_.end(), "exit"), 0) << "no exit after a refused entry";
    EXPECT_EQ(ops_->Count(board::CacheOp::DCISW), 1024u);
}

TEST_F(L2OnCacheTest, WithTheMmuOrTheDataCacheOffEveryRangeGetsL1Only)
{
    UserRegion(0x00400000, 0x10400000, 0x00100000, kCached);
    for (uint32_t bits : {0x0u, 0x1u, 0x4u}) {  // neither, MMU only, data cache only
        SCOPED_TRACE(bits);
        sctlrBits_ = bits;
        Reset();
        for (const char *op : kRangeOps) {
            Range(op, 0x00400FF0, 0x30);
        }
        EXPECT_THAT(board().l2cc().Events(), IsEmpty());
        EXPECT_EQ(ops_->Count(board::CacheOp::Barrier), 3u * 2u);
    }
}

TEST_F(CacheTest, CacheabilityFollowsTheMapAttributesOnlyWithMmuAndDataCacheOn)
{
    // This configuration: the MMU is off, so nothing is cacheable, a cached user region neither.
    UserRegion(0x00400000, 0x10400000, 0x00100000, kCached);
    for (uint32_t a : {0x00100000u, 0x00400000u, 0xE0000000u, 0xEF000000u, 0xF0002000u}) {
        EXPECT_EQ(Query(a), -1) << Hex(a);
    }

    sctlrBits_ = 0x5;
    struct Case {
        uint32_t attr;
        int result;
    };
    const Case cases[] = {
        {0x0008, 0},   // Cached, TEX[2] clear
        {0x000C, 0},   // Cached and Buffered
        {0x4008, -1},  // Cached with TEX[2] set and no outer policy
        {0x4000, -1},
        {0x5000, 0},   // TEX[2] set with an outer policy
        {0x6000, 0},
        {0x7000, 0},
        {0x0004, -1},  // Buffered only
        {0x0611, -1},  // the device attributes of the fixed map
        {0x060D, 0},   // Cached and Buffered, with the fixed map's descriptor type and access
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Hex(c.attr));
        UserRegion(0x00400000, 0x10400000, 0x00100000, c.attr);
        EXPECT_EQ(Query(0x00400000), c.result);
        EXPECT_EQ(Query(0x004FFFFF), c.result);
        EXPECT_EQ(Query(0x00500000), -1) << "the end of a region is outside it";
    }
    // Only the counted regions are searched: a cacheable region behind the count is not.
    UserRegion(0x00600000, 0x00600000, 0x1000, kCached, 1, 1);
    EXPECT_EQ(Query(0x00600000), -1);
    // A fixed region that holds the address without cacheable attributes does not end the search.
    UserRegion(0xE0000000, 0xE0000000, 0x1000, kCached);
    EXPECT_EQ(Query(0xE0000800), 0);
    // No user map: the fixed map alone, nothing cacheable. A count without a table is no map
    // either, whatever address 0 holds (here a cacheable region over the address).
    m().Write(0, std::array<uint32_t, 4>{0xE0000000, 0xE0000000, 0x1000, kCached}.data(), 16);
    m().Write32(m().Sym("ZorvMmuUserCtrl") + 4, 0);
    EXPECT_EQ(Query(0xE0000800), -1);
    EXPECT_EQ(m().Call("ZorvRTSL_MmuVirtToPhys", {0xE0000800}), 0xE0000800u);
}

// With the MMU and the data cache on, no address of the fixed map is cacheable: device memory,
// each region from its first to its last byte. The map's words as the firmware holds them.
TEST_F(CacheTest, NoAddressOfTheFixedMapIsCacheableWithTheMmuOn)
{
    const uint32_t map[5][4] = {
        {0xE0000000, 0xE0000000, 0x08000000, 0x611}, {0xE8000000, 0xE8000000, 0x01000000, 0x611},
        {0xEC000000, 0xEC000000, 0x01000000, 0x611}, {0xEF000000, 0xDFFE0000, 0x00020000, 0x613},
        {0xF0000000, 0xF0000000, 0x00100000, 0x611},
    };
    for (uint32_t r = 0; r < 5; r++) {
        for (uint32_t w = 0; w < 4; w++) {
            EXPECT_EQ(m().Read32(m().Sym("MMU_MmioMap") + 16 * r + 4 * w), map[r][w]) << "region " << r << ", word " << w;
        }
    }

    sctlrBits_ = 0x5;
    const uint32_t addresses[] = {0xE0000000, 0xE7FFFFFF, 0xE8000000, 0xE8FFFFFF, 0xEC000000,
                                  0xECFFFFFF, 0xEF000000, 0xEF01FFFF, 0xF0000000, 0xF00FFFFF};
    for (uint32_t a : addresses) {
        EXPECT_EQ(Query(a), -1) << Hex(a);
    }
}

TEST_F(CacheTest, VirtualToPhysicalOnTheFixedAndTheUserMap)
{
    struct Case {
        uint32_t virt, phys;
    };
    const Case fixed[] = {
        {0xEF000000, 0xDFFE0000}, {0xEF000010, 0xDFFE0010}, {0xEF01FFFF, 0xDFFFFFFF},
        {0xEF020000, 0xEF020000},  // the end of a region is outside it
        {0xE0000000, 0xE0000000},  // the FIFO window
        {0x00123456, 0x00123456},  // DRAM is in no map
        {0xF00FFFFF, 0xF00FFFFF}, {0xF0100000, 0xF0100000}, {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case &c : fixed) {
        EXPECT_EQ(m().Call("ZorvRTSL_MmuVirtToPhys", {c.virt}), c.phys) << Hex(c.virt);
    }
    UserRegion(0x00400000, 0x10400000, 0x00100000, kCached, 0, 2);
    UserRegion(0xEF000000, 0x12340000, 0x1000, kCached, 1, 2);
    const Case user[] = {
        {0x00400020, 0x10400020}, {0x004FFFFF, 0x104FFFFF}, {0x00500000, 0x00500000},
        {0xEF000000, 0xDFFE0000},  // the fixed map is searched first
    };
    for (const Case &c : user) {
        EXPECT_EQ(m().Call("ZorvRTSL_MmuVirtToPhys", {c.virt}), c.phys) << Hex(c.virt);
    }
    // Only the counted regions are searched.
    UserRegion(0x00600000, 0x16600000, 0x1000, kCached, 1, 1);
    EXPECT_EQ(m().Call("ZorvRTSL_MmuVirtToPhys", {0x00600000}), 0x00600000u);
    EXPECT_EQ(m().Call("ZorvRTSL_MmuVirtToPhys", {0x00400020}), 0x10400020u);

    // A user region over the whole top of the address space, behind the fixed map: every fixed
    // region keeps its own translation up to its last byte, the gaps between them take the
    // user's, up to the last address (the region's end, 2^32, does not wrap to 0).
    UserRegion(0xE0000000, 0x20000000, 0x20000000, kCached);
    const Case behind[] = {
        {0xE7FFFFFF, 0xE7FFFFFF}, {0xE8FFFFFF, 0xE8FFFFFF}, {0xE9000000, 0x29000000},
        {0xEBFFFFFF, 0x2BFFFFFF}, {0xEC000000, 0xEC000000}, {0xECFFFFFF, 0xECFFFFFF},
        {0xED000000, 0x2D000000}, {0xEF000000, 0xDFFE0000}, {0xEF020000, 0x2F020000},
        {0xF0000000, 0xF0000000}, {0xF00FFFFF, 0xF00FFFFF}, {0xF0100000, 0x30100000},
        {0xFFFFFFFF, 0x3FFFFFFF}, {0xDFFFFFFF, 0xDFFFFFFF},
    };
    for (const Case &c : behind) {
        EXPECT_EQ(m().Call("ZorvRTSL_MmuVirtToPhys", {c.virt}), c.phys) << Hex(c.virt);
    }
}

TEST_F(CacheTest, WholeCacheInvalidateWithTheL2OffSweepsEverySetAndWayOfL1)
{
    m().Call("ZorvRTSL_CacheInvalidateEntireDataCache");
    std::vector<uint32_t> expected;
    for (uint32_t way = 0; way < 4; way++) {
        for (uint32_t set = 0; set < 256; set++) {
            expected.push_back(way << 30 | set << 5);
        }
    }
    EXPECT_EQ(ops_->Operands(board::CacheOp::DCISW), expected);
    ASSERT_FALSE(timeline_.empty());
    EXPECT_EQ(timeline_.back(), "barrier");
    EXPECT_EQ(ops_->Count(board::CacheOp::Barrier), 1u);
    EXPECT_THAT(board().l2cc().Events(), IsEmpty());
    EXPECT_EQ(L2Accesses(), 1) << "only the control register is read";
}

TEST_F(L2OnCacheTest, WholeCacheInvalidateDiscardsL2FirstAndWaitsForTheWays)
{
    m().Call("ZorvRTSL_CacheInvalidateEntireDataCache");
    ASSERT_GE(timeline_.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(timeline_.begin(), timeline_.begin() + 5),
                ElementsAreArray({"enter", "L2 by way 0x0000FFFF", "L2 sync 0x00000001", "exit", "DCISW 0x00000000"}));
    EXPECT_EQ(ops_->Count(board::CacheOp::DCISW), 1024u);
    // The by-way register was read until it read 0, and only then was the sync written.
    std::vector<uint32_t> polls;
    bool synced = false;
    for (const board::BusAccess &a : m().trace().Accesses()) {
        if (!a.write && a.address == 0xF000277C) {
            polls.push_back(a.value);
            EXPECT_FALSE(synced) << "a poll after the sync";
        }
        synced = synced || (a.write && a.address == 0xF0002730);
    }
    std::vector<uint32_t> busy(board::L2cc::kInvalidateByWayBusyReads, 0xFFFF);
    busy.push_back(0);
    EXPECT_EQ(polls, busy);
    EXPECT_TRUE(synced);
}

// A whole run on a core on which an earlier boot stage left the MMU, the data cache and the L2
// on (the board's start state, not Unicorn's): DRAM is in no map, so every range query answers
// -1 and the L2 sees the whole-cache invalidate at start and nothing else, while every flash DMA
// buffer is still maintained in L1.
TEST(MmuOnRunTest, TheL2GetsOnlyTheWholeCacheInvalidateAndL1KeepsEveryBufferCoherent)
{
    board::BoardOptions options;
    options.l2CacheOn = true;
    options.sctlr = 0x00C5187D;  // MMU, data cache, instruction cache and branch prediction on
    board::Board b(options);
    board::Machine &mm = b.machine();
    mm.LoadElf(FWPROG_VARIANT_NONE_ELF);
    board::CacheOps &ops = b.ObserveCaches({.trackCpuWrites = false});
    int queries = 0;
    mm.OnExecute(mm.Sym("ZorvRTSL_MmuIsL2Cacheable"), [&](board::Machine &) { queries++; });

    const board::RunResult r = mm.Run();
    ASSERT_EQ(r.ended, board::Ended::JumpToZero) << r.detail;
    using Op = board::L2cc::Op;
    std::vector<std::pair<Op, uint32_t>> l2;
    for (const board::L2cc::Event &e : b.l2cc().Events()) {
        l2.emplace_back(e.op, e.value);
    }
    EXPECT_THAT(l2, ElementsAreArray(std::vector<std::pair<Op, uint32_t>>{{Op::InvalidateByWay, 0xFFFF}, {Op::Sync, 1}}));
    EXPECT_GT(queries, 1000) << "a query per page of every buffer maintained";
    EXPECT_GT(ops.BuffersChecked(), 0u);
    EXPECT_THAT(ops.Violations(), IsEmpty());

    // The program does read the MMU as on: a cacheable user region answers 0.
    const uint32_t region[] = {0x00400000, 0x00400000, 0x1000, kCached};
    mm.Write(kUserMap, region, sizeof region);
    mm.Write32(mm.Sym("ZorvMmuUserCtrl") + 4, kUserMap);
    mm.Write32(mm.Sym("ZorvMmuUserCtrl") + 8, 1);
    EXPECT_EQ(mm.Call("ZorvRTSL_MmuIsL2Cacheable", {0x00400000}), 0u);
}

// The coherence check of the observer, fed the way the flash DMA feeds it: the firmware's own
// range operations and CPU stores on a buffer, then the buffer handed to the check.
class CoherenceTest : public NandDriverTest {
protected:
    void SetUp() override
    {
        ops_ = &board().ObserveCaches();  // CPU stores tracked
        NandDriverTest::SetUp();
        m().Write32(kStoreStub, 0xE5801000);      // str r1, [r0]
        m().Write32(kStoreStub + 4, 0xE12FFF1E);  // bx lr
        ops_->ClearViolations();
    }
    void Store(uint32_t address) { ASSERT_EQ(m().TryCallAt(kStoreStub, {address, 0x5A5A5A5A}).ended, board::Ended::Returned); }

    static constexpr uint32_t kStoreStub = kScratch + 0x200;
    board::CacheOps *ops_ = nullptr;
};

TEST_F(CoherenceTest, ABufferPassesOnlyWithEachLineMaintainedSinceTheLastCpuStore)
{
    constexpr const char *kClean = "ZorvRTSL_CacheCleanDataCacheRange";
    constexpr const char *kFlush = "ZorvRTSL_CacheFlushDataCacheRange";
    constexpr const char *kInvalidate = "ZorvRTSL_CacheInvalidateDataCacheRange";
    struct Step {
        const char *op;  // nullptr: a CPU store at offset
        uint32_t offset, size;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool deviceReads;
        uint32_t offset, size;  // the buffer the engine uses
        std::string complaint;  // empty: none
    };
    const Case cases[] = {
        {"cleaned, engine reads", {{kClean, 0, 0x40}}, true, 0, 0x40, ""},
        {"flushed, engine reads", {{kFlush, 0, 0x40}}, true, 0, 0x40, ""},
        {"flushed, engine writes", {{kFlush, 0, 0x40}}, false, 0, 0x40, ""},
        {"misaligned buffer cleaned", {{kClean, 0x10, 0x20}}, true, 0x10, 0x20, ""},
        {"store before the clean", {{nullptr, 0x24, 4}, {kClean, 0, 0x40}}, true, 0, 0x40, ""},
        {"nothing done", {}, true, 0, 0x40, "2 line(s), first +0x00, not cleaned"},
        {"cleaned only, engine writes", {{kClean, 0, 0x40}}, false, 0, 0x40, "2 line(s), first +0x00, not flushed"},
        {"invalidated only", {{kInvalidate, 0, 0x40}}, false, 0, 0x40, "2 line(s), first +0x00, not flushed"},
        {"range one line short", {{kClean, 0, 0x20}}, true, 0, 0x40, "1 line(s), first +0x20, not cleaned"},
        {"store after the clean", {{kClean, 0, 0x40}, {nullptr, 0x24, 4}}, true, 0, 0x40, "1 line(s), first +0x20, not cleaned"},
        {"store after the flush", {{kFlush, 0, 0x40}, {nullptr, 0x3C, 4}}, false, 0, 0x40, "1 line(s), first +0x20, not flushed"},
    };
    uint32_t base = kScratch + 0x1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        base += 0x1000;
        for (const Step &s : c.steps) {
            if (s.op == nullptr) {
                Store(base + s.offset);
            } else {
                m().Call(s.op, {base + s.offset, s.size});
            }
        }
        const uint64_t checked = ops_->BuffersChecked();
        ops_->ClearViolations();
        ops_->CheckDmaBuffer(base + c.offset, c.size, c.deviceReads);
        EXPECT_EQ(ops_->BuffersChecked(), checked + 1);
        if (c.complaint.empty()) {
            EXPECT_THAT(ops_->Violations(), IsEmpty());
        } else {
            std::string expected = c.complaint;
            const size_t plus = expected.find('+');
            const uint32_t first = base + static_cast<uint32_t>(std::stoul(expected.substr(plus + 1, 4), nullptr, 16));
            expected.replace(plus, 5, Hex(first));
            ASSERT_EQ(ops_->Violations().size(), 1u);
            EXPECT_THAT(ops_->Violations()[0], testing::HasSubstr(expected));
        }
        // The next transfer of the same buffer needs its own maintenance.
        ops_->ClearViolations();
        ops_->CheckDmaBuffer(base + c.offset, c.size, c.deviceReads);
        EXPECT_EQ(ops_->Violations().size(), 1u) << "maintenance carried over to a second transfer";
    }
    ops_->ClearViolations();

    // A buffer the observer cannot see must not pass unchecked, maintained or not.
    for (const auto &[address, size] : {std::pair<uint32_t, uint32_t>{board::kDramBytes - 0x20, 0x40}, {0xE0000000, 0x20}}) {
        SCOPED_TRACE(Hex(address));
        m().Call(kFlush, {address, size});
        ops_->CheckDmaBuffer(address, size, true);
        ASSERT_EQ(ops_->Violations().size(), 1u);
        EXPECT_THAT(ops_->Violations()[0], testing::HasSubstr("outside DRAM"));
        ops_->ClearViolations();
    }
}

// The decoder against the architecture's encodings: code of its own in place of a cache
// function's body, every form the observer names, a conditional MCR, and the source register.
TEST_F(CoherenceTest, ObserverDecodesEveryMaintenanceAndBarrierEncoding)
{
    const char *const function = "ZorvRTSL_CacheInvalidateDataCacheRange";
    const auto sym = m().FindSymbol(function);
    ASSERT_TRUE(sym);
    const uint32_t code[] = {
        0xE3A05C12,  // mov r5, #0x1200
        0xEE075F3A,  // mcr p15, 0, r5, c7, c10, 1   DCCMVAC
        0xEE070F5A,  // mcr p15, 0, r0, c7, c10, 2   DCCSW
        0xEE070F5E,  // mcr p15, 0, r0, c7, c14, 2   DCCISW
        0xEE070F56,  // mcr p15, 0, r0, c7, c6, 2    DCISW
        0xEE071F36,  // mcr p15, 0, r1, c7, c6, 1    DCIMVAC
        0xEE071F3E,  // mcr p15, 0, r1, c7, c14, 1   DCCIMVAC
        0xE3500000,  // cmp r0, #0 (r0 is not 0)
        0x0E071F3A,  // mcreq ... DCCMVAC: condition fails, not executed
        0x1E071F36,  // mcrne ... DCIMVAC
        0xEE070F9A,  // mcr p15, 0, r0, c7, c10, 4   CP15DSB
        0xEE070FBA,  // mcr p15, 0, r0, c7, c10, 5   CP15DMB
        0xEE070F95,  // mcr p15, 0, r0, c7, c5, 4    CP15ISB
        0xEE070F15,  // mcr p15, 0, r0, c7, c5, 0    ICIALLU: not a data-cache operation
        0xF57FF04F,  // dsb sy
        0xF57FF05F,  // dmb sy
        0xF57FF06F,  // isb sy
        0xE12FFF1E,  // bx lr
    };
    ASSERT_GE(sym->size, sizeof code);
    for (uint32_t at = 0; at + 4 <= sym->size; at += 4) {
        m().Write32(sym->value + at, 0xE320F000);  // nop
    }
    for (size_t i = 0; i < std::size(code); i++) {
        m().Write32(sym->value + 4 * static_cast<uint32_t>(i), code[i]);
    }
    uc_ctl_remove_cache(m().uc(), sym->value, sym->value + sym->size);
    board::CacheOps ops(m(), {function}, {.trackCpuWrites = false});
    EXPECT_EQ(ops.Sites(), 15u) << "every MCR p15 and barrier of the body, nothing else";

    const uint32_t r0 = 0x40000FE0, r1 = 0x00345678;
    m().Call(function, {r0, r1});
    using Op = board::CacheOp;
    std::vector<std::pair<Op, uint32_t>> seen;
    for (const board::CacheEvent &e : ops.Events()) {
        seen.emplace_back(e.op, e.operand);
    }
    EXPECT_THAT(seen, ElementsAreArray(std::vector<std::pair<Op, uint32_t>>{
                          {Op::DCCMVAC, 0x1200}, {Op::DCCSW, r0}, {Op::DCCISW, r0}, {Op::DCISW, r0},
                          {Op::DCIMVAC, r1}, {Op::DCCIMVAC, r1}, {Op::DCIMVAC, r1},
                          {Op::Barrier, r0}, {Op::Barrier, r0}, {Op::Barrier, r0}, {Op::OtherCp15, r0},
                          {Op::Barrier, 0}, {Op::Barrier, 0}, {Op::Barrier, 0}}));
}

}  // namespace
