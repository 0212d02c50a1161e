// The five block copies: whole 32-byte blocks only, bytes as a plain copy would leave them, and
// the narrow side touched only with accesses of its own width.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Firmware.h"

namespace {

constexpr uint32_t kArea = 0x01000000;
constexpr uint32_t kAreaBytes = 0x1000;
constexpr uint32_t kSrc = kArea;           // source window
constexpr uint32_t kDst = kArea + 0x800;   // destination window
constexpr uint8_t kGuard = 0xEE;

struct Routine {
    const char *name;
    bool sourceFirst;  // the word-aligned side is the source and comes first
    unsigned narrowWidth;
};

// Width of the accesses on the narrow side: 16to32 reads halfwords, 32to8 writes bytes, ...
constexpr Routine kRoutines[] = {
    {"ZorvMemcpy_32to32", false, 4}, {"ZorvMemcpy_16to32", false, 2}, {"ZorvMemcpy_8to32", false, 1},
    {"ZorvMemcpy_32to16", true, 2},  {"ZorvMemcpy_32to8", true, 1},
};

struct Access {
    std::map<unsigned, int> readSizes, writeSizes;  // on the narrow side
    uint32_t from = 0, to = 0;
};

void OnAccess(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user)
{
    auto *a = static_cast<Access *>(user);
    if (address >= a->from && address < a->to) {
        (type == UC_MEM_WRITE ? a->writeSizes : a->readSizes)[static_cast<unsigned>(size)]++;
    }
}

class MemcpyTest : public fwtest::FirmwareTest {};

TEST_F(MemcpyTest, CopiesWholeBlocksForEveryAlignmentAndSize)
{
    Boot();
    uc_hook hook;
    Access access;
    ASSERT_EQ(uc_hook_add(m().uc(), &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void *>(&OnAccess), &access, kArea, kArea + kAreaBytes - 1),
              UC_ERR_OK);

    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); i++) {
        pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    const uint32_t sizes[] = {0, 1, 2, 3, 4, 15, 16, 17, 30, 31, 32, 33, 64, 100, 256};
    uint32_t spAtEntry = 0;
    for (const Routine &r : kRoutines) {
        m().OnExecute(m().Sym(r.name), [&](board::Machine &mm) { spAtEntry = mm.Reg(UC_ARM_REG_SP); });
    }
    for (const Routine &r : kRoutines) {
        // The narrow side at every offset its width allows; the word side on and off 8 bytes.
        for (uint32_t narrowOffset = 0; narrowOffset < 4; narrowOffset += r.narrowWidth) {
            for (uint32_t wordOffset : {0u, 4u}) {
                for (uint32_t size : sizes) {
                    SCOPED_TRACE(testing::Message() << r.name << " narrow+" << narrowOffset << " word+"
                                                    << wordOffset << " size " << size);
                    const uint32_t src = kSrc + (r.sourceFirst ? wordOffset : narrowOffset);
                    const uint32_t dst = kDst + (r.sourceFirst ? narrowOffset : wordOffset);
                    m().Write(src, pattern.data(), 300);
                    m().Fill(kDst, kGuard, 0x400);
                    access = Access{};
                    access.from = r.sourceFirst ? kDst : kSrc;
                    access.to = access.from + 0x400;
                    const uint32_t a0 = r.sourceFirst ? src : dst, a1 = r.sourceFirst ? dst : src;
                    // The caller's registers r4-r11 and its stack survive the call.
                    for (int i = 4; i <= 11; i++) {
                        m().SetReg(UC_ARM_REG_R0 + i, 0x0A0B0C00u + static_cast<uint32_t>(i));
                    }
                    ASSERT_EQ(m().TryCall(r.name, {a0, a1, size}).ended, board::Ended::Returned);
                    for (int i = 4; i <= 11; i++) {
                        EXPECT_EQ(m().Reg(UC_ARM_REG_R0 + i), 0x0A0B0C00u + static_cast<uint32_t>(i)) << "r" << i;
                    }
                    EXPECT_EQ(m().Reg(UC_ARM_REG_SP), spAtEntry);

                    const uint32_t copied = size / 32 * 32;
                    const auto out = m().ReadBytes(dst, copied + 8);
                    for (uint32_t i = 0; i < copied; i++) {
                        ASSERT_EQ(out[i], pattern[i]) << "byte " << i;
                    }
                    for (uint32_t i = copied; i < copied + 8; i++) {
                        ASSERT_EQ(out[i], kGuard) << "byte " << i << " past the last block";
                    }
                    const auto &narrow = r.sourceFirst ? access.writeSizes : access.readSizes;
                    for (const auto &[width, count] : narrow) {
                        EXPECT_EQ(width, r.narrowWidth) << count << " accesses of the wrong width";
                    }
                    if (copied != 0) {
                        EXPECT_EQ(narrow.count(r.narrowWidth) ? narrow.at(r.narrowWidth) : 0,
                                  static_cast<int>(copied / r.narrowWidth));
                    }
                }
            }
        }
    }
}

// Which instruction touched the word-aligned side: the code hook notes each instruction of the
// routine before its memory accesses run.
struct WordSide {
    uint32_t from = 0, to = 0;
    uint32_t pc = 0;
    std::map<uint32_t, int> wordsByPc;
    int otherSizes = 0;
};

void OnInstruction(uc_engine *, uint64_t address, uint32_t, void *user)
{
    static_cast<WordSide *>(user)->pc = static_cast<uint32_t>(address);
}

void OnWordSide(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t, void *user)
{
    auto *w = static_cast<WordSide *>(user);
    if (address >= w->from && address < w->to) {
        w->wordsByPc[w->pc]++;
        w->otherSizes += size != 4;
    }
}

// Each 32-byte block of the word-aligned side (one cache line of a DMA buffer) is read or
// written by one multiple-register access of eight words.
TEST_F(MemcpyTest, TheWordAlignedSideMovesInOneEightWordBurstPerBlock)
{
    Boot();
    constexpr uint32_t kBlocks = 3;
    for (const Routine &r : kRoutines) {
        SCOPED_TRACE(r.name);
        const board::Symbol fn = *m().FindSymbol(r.name);
        WordSide w;
        // 32to32: both sides are word-aligned; otherwise the side of the first argument.
        const bool bothSides = r.narrowWidth == 4;
        w.from = bothSides || r.sourceFirst ? kSrc : kDst;
        w.to = bothSides || !r.sourceFirst ? kDst + 0x400 : kSrc + 0x400;
        uc_hook code, mem;
        ASSERT_EQ(uc_hook_add(m().uc(), &code, UC_HOOK_CODE, reinterpret_cast<void *>(&OnInstruction), &w,
                              fn.value, fn.value + fn.size - 1),
                  UC_ERR_OK);
        ASSERT_EQ(uc_hook_add(m().uc(), &mem, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                              reinterpret_cast<void *>(&OnWordSide), &w, kArea, kArea + kAreaBytes - 1),
                  UC_ERR_OK);
        const uint32_t narrow = r.narrowWidth == 1 ? 1 : r.narrowWidth == 2 ? 2 : 0;  // off a word
        m().Call(r.name, {r.sourceFirst ? kSrc : kDst, (r.sourceFirst ? kDst : kSrc) + narrow, 32 * kBlocks});
        uc_hook_del(m().uc(), code);
        uc_hook_del(m().uc(), mem);

        EXPECT_EQ(w.otherSizes, 0);
        EXPECT_EQ(w.wordsByPc.size(), bothSides ? 2u : 1u);
        for (const auto &[pc, words] : w.wordsByPc) {
            const uint32_t insn = m().Read32(pc);
            EXPECT_EQ(insn & 0x0E000000u, 0x08000000u) << std::hex << pc << ": not a multiple-register access";
            EXPECT_EQ(__builtin_popcount(insn & 0xFFFFu), 8) << std::hex << pc;
            EXPECT_EQ(words, static_cast<int>(8 * kBlocks)) << std::hex << pc;
        }
    }
}

TEST_F(MemcpyTest, LittleEndianHalfwordsAndBytes)
{
    Boot();
    // A source word 0x44332211 becomes the halfwords 0x2211, 0x4433: the bytes 11 22 33 44.
    std::vector<uint32_t> words(8, 0);
    words[0] = 0x44332211u;
    words[7] = 0x88776655u;
    for (const char *name : {"ZorvMemcpy_32to16", "ZorvMemcpy_32to8"}) {
        SCOPED_TRACE(name);
        m().Write(kSrc, words.data(), 32);
        m().Fill(kDst, 0, 64);
        const uint32_t dst = kDst + (std::string(name).back() == '8' ? 1 : 2);
        m().Call(name, {kSrc, dst, 32});
        const auto b = m().ReadBytes(dst, 32);
        EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 4)), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
        EXPECT_EQ((std::vector<uint8_t>(b.end() - 4, b.end())), (std::vector<uint8_t>{0x55, 0x66, 0x77, 0x88}));
    }
}

TEST_F(MemcpyTest, AllocatorLockHooksTakeAndGiveTheSemaphoreAndReturnAtOnce)
{
    Boot();
    std::vector<std::string> calls;
    uint32_t takeSem = 0, takeTimeout = 0, giveSem = 0;
    m().OnExecute(m().Sym("__malloc_lock"), [&](board::Machine &) { calls.push_back("lock"); });
    m().OnExecute(m().Sym("__malloc_unlock"), [&](board::Machine &) { calls.push_back("unlock"); });
    m().OnExecute(m().Sym("ZorvKAL_SemTake"), [&](board::Machine &x) {
        takeSem = x.Reg(UC_ARM_REG_R0);
        takeTimeout = x.Reg(UC_ARM_REG_R1);
    });
    m().OnExecute(m().Sym("ZorvKAL_SemGive"), [&](board::Machine &x) { giveSem = x.Reg(UC_ARM_REG_R0); });

    // The semaphore is never created or read here: a pattern in it must survive the allocation.
    const uint32_t sem = m().Sym("_ZorvNewlibSemaphore");
    m().Fill(sem, 0xA7, 32);

    const uint32_t p = m().Call("malloc", {64});
    EXPECT_GE(p, m().Sym("end")) << "the heap starts at end";
    EXPECT_LT(p, 0x01F50000u);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "lock");
    EXPECT_EQ(calls.back(), "unlock");
    EXPECT_EQ(takeSem, m().Sym("_ZorvNewlibSemaphore"));
    EXPECT_EQ(takeTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(giveSem, m().Sym("_ZorvNewlibSemaphore"));
    EXPECT_EQ(m().FindSymbol("_ZorvNewlibSemaphore")->size, 32u);

    // The weak defaults succeed at once, whatever they are handed.
    EXPECT_EQ(m().Call("ZorvKAL_SemTake", {sem, 0xFFFFFFFF}), 0u);
    EXPECT_EQ(m().Call("ZorvKAL_SemGive", {sem}), 0u);
    EXPECT_EQ(m().ReadBytes(sem, 32), std::vector<uint8_t>(32, 0xA7)) << "the semaphore is not touched";
}

}  // namespace
