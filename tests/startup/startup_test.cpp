// Start-up from reset to main: stacks, FPU, core parking, and which memory is cleared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Firmware.h"

namespace {

using board::Ended;
using fwtest::FirmwareTest;
using ::testing::HasSubstr;

constexpr uint8_t kStale = 0x5A;  // what DRAM "held before the start"
constexpr uint32_t kProgramMemoryEnd = 0x01F70000;

class StartupTest : public FirmwareTest {
protected:
    explicit StartupTest(const std::string &elf = fwtest::FirmwareElf()) : FirmwareTest({}, elf) {}

    // Everything the host does not load holds stale bytes, as after a previous run.
    void FillUnloadedMemory()
    {
        const uint32_t from = m().Sym("__END_FIRMWARE_IMAGE__");
        m().Fill(from, kStale, kProgramMemoryEnd - from);
    }

    ::testing::AssertionResult AllBytes(uint32_t from, uint32_t to, uint8_t value)
    {
        const auto bytes = m().ReadBytes(from, to - from);
        for (size_t i = 0; i < bytes.size(); i++) {
            if (bytes[i] != value) {
                return ::testing::AssertionFailure()
                       << "byte at 0x" << std::hex << from + i << " is 0x" << int{bytes[i]};
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The SP of another mode, read by switching the CPU's mode (which swaps the banked SP).
    uint32_t BankedSp(uint32_t mode)
    {
        const uint32_t cpsr = m().Reg(UC_ARM_REG_CPSR);
        m().SetReg(UC_ARM_REG_CPSR, (cpsr & ~0x1Fu) | mode);
        const uint32_t sp = m().Reg(UC_ARM_REG_SP);
        m().SetReg(UC_ARM_REG_CPSR, cpsr);
        return sp;
    }
};

// The run after start-up writes a record of its own: the build without a payload keeps it to the
// magic and zeros.
class StartupWithoutPayloadTest : public StartupTest {
protected:
    StartupWithoutPayloadTest() : StartupTest(FWPROG_VARIANT_NONE_ELF) {}
};

TEST_F(StartupWithoutPayloadTest, ClearsOnlyBssAndLeavesNoinitStacksAndHostAreasStale)
{
    FillUnloadedMemory();
    Boot();

    const uint32_t bssStart = m().Sym("__bss_start"), bssEnd = m().Sym("__bss_end");
    ASSERT_LT(bssStart, bssEnd);
    EXPECT_TRUE(AllBytes(bssStart, bssEnd, 0));
    EXPECT_EQ(m().Read32(m().Sym("BstImageBegin")), 0u) << "a zero-initialised variable";
    EXPECT_TRUE(AllBytes(m().Sym("__noinit_start"), m().Sym("__noinit_end"), kStale));
    EXPECT_TRUE(AllBytes(bssEnd, bssEnd + 4, kStale)) << "clearing ends exactly at __bss_end";
    EXPECT_TRUE(AllBytes(m().Sym("__svc_stack_start"), m().Sym("__sys_stack_end"), kStale))
        << "start-up uses no stack and clears none";
    EXPECT_TRUE(AllBytes(0x01F50000, 0x01F50000 + 68, kStale)) << "stale record until main copies";

    // The rest of the run writes the record and nothing into the host command area.
    const board::RunResult r = m().RunUntil(m().Sym("main"), 0);
    ASSERT_EQ(r.ended, Ended::JumpToZero) << r.detail;
    EXPECT_EQ(m().Read32(0x01F50000), 0xB0329AC3u);
    EXPECT_TRUE(AllBytes(0x01F50004, 0x01F50000 + 68, 0)) << "no carried image: 64 zero bytes";
    EXPECT_TRUE(AllBytes(0x01F50000 + 68, 0x01F50000 + 72, kStale)) << "exactly 68 bytes copied";
    EXPECT_TRUE(AllBytes(0x01F60000, kProgramMemoryEnd, kStale)) << "command area never touched";
}

TEST_F(StartupTest, MemoryMapKeepsItsOrderBelowTheResultRecord)
{
    const char *order[] = {"__BEGIN_FIRMWARE_IMAGE__", "__END_FIRMWARE_IMAGE__", "__noinit_start",
                           "__noinit_end", "__bss_start", "__bss_end", "__svc_stack_start", "end"};
    for (size_t i = 1; i < std::size(order); i++) {
        EXPECT_LE(m().Sym(order[i - 1]), m().Sym(order[i])) << order[i - 1] << " <= " << order[i];
    }
    EXPECT_EQ(m().Sym("__BEGIN_FIRMWARE_IMAGE__"), 0x00100000u);
    EXPECT_EQ(m().Sym("__noinit_start") % 512, 0u);
    EXPECT_EQ(m().Sym("__bss_start") % 32, 0u);
    EXPECT_LE(m().Sym("end"), 0x01F50000u);
    EXPECT_EQ(m().Sym("__memfwprog_result"), 0x01F50000u);
    EXPECT_EQ(m().Sym("__memfwprog_command"), 0x01F60000u);
}

TEST_F(StartupTest, EntersMainInSupervisorModeMaskedOnItsStackWithEveryModeStackSet)
{
    Boot();
    const uint32_t cpsr = m().Reg(UC_ARM_REG_CPSR);
    EXPECT_EQ(cpsr & 0x1Fu, 0x13u) << "supervisor mode";
    EXPECT_EQ(cpsr & 0xC0u, 0xC0u) << "IRQ and FIQ masked";
    EXPECT_EQ(cpsr & 0x20u, 0u) << "ARM state";
    EXPECT_EQ(m().Reg(UC_ARM_REG_SP), m().Sym("__svc_stack_end"));

    const struct {
        uint32_t mode;
        const char *top;
        const char *tableWord;
    } stacks[] = {
        {0x11, "__fiq_stack_end", "Core0FiqStack"}, {0x12, "__irq_stack_end", "Core0IrqStack"},
        {0x17, "__abt_stack_end", "Core0AbtStack"}, {0x1B, "__und_stack_end", "Core0UndStack"},
        {0x1F, "__sys_stack_end", "Core0SysStack"}, {0x13, "__svc_stack_end", "Core0SvcStack"},
    };
    for (const auto &s : stacks) {
        SCOPED_TRACE(s.top);
        EXPECT_EQ(BankedSp(s.mode), m().Sym(s.top));
        EXPECT_EQ(m().Read32(m().Sym(s.tableWord)), m().Sym(s.top));
    }
    // Table order: und, abt, irq, fiq, svc, sys; one 24-byte row for core 0.
    const uint32_t table = m().Sym("_ZorvStackTopTable");
    EXPECT_EQ(m().Sym("Core0UndStack"), table);
    EXPECT_EQ(m().Sym("Core0SysStack"), table + 20);
    // Stack sizes and order of addresses.
    EXPECT_EQ(m().Sym("__svc_stack_end") - m().Sym("__svc_stack_start"), 32u * 1024);
    EXPECT_EQ(m().Sym("__sys_stack_end") - m().Sym("__sys_stack_start"), 32u * 1024);
    const struct {
        const char *start, *end;
        uint32_t size;
    } region[] = {
        {"__svc_stack_start", "__svc_stack_end", 32768}, {"__irq_stack_start", "__irq_stack_end", 256},
        {"__fiq_stack_start", "__fiq_stack_end", 256},   {"__und_stack_start", "__und_stack_end", 256},
        {"__abt_stack_start", "__abt_stack_end", 256},   {"__sys_stack_start", "__sys_stack_end", 32768},
    };
    for (size_t i = 0; i < std::size(region); i++) {
        SCOPED_TRACE(region[i].start);
        EXPECT_EQ(m().Sym(region[i].end) - m().Sym(region[i].start), region[i].size);
        if (i > 0) {
            EXPECT_EQ(m().Sym(region[i].start), m().Sym(region[i - 1].end)) << "back to back, in this order";
        }
    }
    EXPECT_EQ(m().Sym("__sys_stack_end") - m().Sym("__svc_stack_start"), 65u * 1024);
    EXPECT_EQ(m().Sym("end"), m().Sym("__sys_stack_end"));
}

// Placed in free DRAM: d2 = d0 * d1 with the operands in r0:r1 and r2:r3, result in r0:r1
// (assembled from "vmov d0,r0,r1; vmov d1,r2,r3; vmul.f64 d2,d0,d1; vmov r0,r1,d2; bx lr").
constexpr uint32_t kScratch = 0x01000000;
constexpr uint32_t kMulF64[] = {0xEC410B10, 0xEC432B11, 0xEE202B01, 0xEC510B12, 0xE12FFF1E};

uint64_t Bits(double d)
{
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

TEST_F(StartupTest, FloatingPointFlushesDenormalsAndReturnsTheDefaultNaN)
{
    Boot();
    m().Write(kScratch, kMulF64, sizeof kMulF64);
    const struct {
        const char *what;
        uint64_t a, b, expected;
    } cases[] = {
        // 1e-300 * 1e-10 is a denormal: flush-to-zero gives +0.
        {"denormal result flushed", Bits(1e-300), Bits(1e-10), 0},
        // A NaN operand with a payload gives the default NaN when default-NaN mode is on.
        {"NaN result is the default NaN", 0x7FF0000000000123ull, Bits(1.0), 0x7FF8000000000000ull},
        {"ordinary product", Bits(1.5), Bits(-2.0), Bits(-3.0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t lo = 0;
        const board::RunResult r = m().TryCallAt(
            kScratch, {uint32_t(c.a), uint32_t(c.a >> 32), uint32_t(c.b), uint32_t(c.b >> 32)}, &lo);
        ASSERT_EQ(r.ended, Ended::Returned) << r.detail << " (the FPU must be enabled)";
        const uint64_t result = (uint64_t{m().Reg(UC_ARM_REG_R1)} << 32) | lo;
        EXPECT_EQ(result, c.expected) << std::hex << result;
    }
    // The start-up's FPSCR word: flush-to-zero and default NaN, round to nearest, no traps.
    EXPECT_EQ(m().Reg(UC_ARM_REG_FPSCR) & 0x07C09F00u, 0x03000000u);
}

// The emulator always presents core 0 (MPIDR 0x80000000). To run the start-up as another core,
// the MPIDR value is replaced right after the reset handler reads it.
void PresentMpidr(board::Machine &m, uint32_t mpidr)
{
    const uint32_t reset = m.Sym("_ZorvResetHandler");
    uint32_t at = 0;
    for (uint32_t a = reset; a < reset + 64 && at == 0; a += 4) {
        if ((m.Read32(a) & 0xFFFF0FFFu) == 0xEE100FB0u) {  // MRC p15,0,Rt,c0,c0,5
            at = a;
        }
    }
    ASSERT_NE(at, 0u) << "the reset handler reads MPIDR";
    const int rt = UC_ARM_REG_R0 + static_cast<int>((m.Read32(at) >> 12) & 0xF);
    m.OnExecute(at + 4, [rt, mpidr](board::Machine &x) { x.SetReg(rt, mpidr); });
}

void CountWrites(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *user)
{
    ++*static_cast<uint64_t *>(user);
}

// The SP of another mode, read by switching the CPU's mode (which swaps the banked SP).
uint32_t BankedSp(board::Machine &m, uint32_t mode)
{
    const uint32_t cpsr = m.Reg(UC_ARM_REG_CPSR);
    m.SetReg(UC_ARM_REG_CPSR, (cpsr & ~0x1Fu) | mode);
    const uint32_t sp = m.Reg(UC_ARM_REG_SP);
    m.SetReg(UC_ARM_REG_CPSR, cpsr);
    return sp;
}

// Modes in the order of the stack-top table's words: und, abt, irq, fiq, svc, sys.
constexpr uint32_t kTableModes[] = {0x1B, 0x17, 0x12, 0x11, 0x13, 0x1F};

TEST(CoreNumberTest, Core0ReachesMainOthersParkWithoutWritingMemory)
{
    const struct {
        uint32_t mpidr;
        bool reachesMain;
        uint32_t entry;  // what the releasing party stores in word 0
    } cases[] = {
        {0x80000000, true, 0},
        {0x80000001, false, board::kCallTrapAddress},
        {0x80000002, false, board::kCallTrapAddress | 1},  // bit 0: the entry is Thumb code
        {0x80000003, false, board::kCallTrapAddress},
        {0x80000100, true, 0},  // cluster fields are ignored
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "MPIDR 0x" << std::hex << c.mpidr);
        board::Board fresh;
        board::Machine &mm = fresh.machine();
        mm.LoadElf(fwtest::FirmwareElf());
        PresentMpidr(mm, c.mpidr);
        // Core n's row lies 24 x n bytes behind core 0's, where the image holds other data: each
        // word gets a value of its own, so that a parked core shows which words it took.
        const uint32_t core = c.mpidr & 3;
        const uint32_t row = mm.Sym("_ZorvStackTopTable") + 24 * core;
        if (core != 0) {
            for (uint32_t w = 0; w < 6; w++) {
                mm.Write32(row + 4 * w, 0x00A00000 + 0x1000 * core + 0x10 * w);
            }
        }

        uint64_t writes = 0;
        uc_hook hook;
        ASSERT_EQ(uc_hook_add(mm.uc(), &hook, UC_HOOK_MEM_WRITE,
                              reinterpret_cast<void *>(&CountWrites),
                              &writes, 0, board::kDramBytes - 1),
                  UC_ERR_OK);
        mm.budget().instructions = 20000;
        const board::RunResult r = mm.RunUntil(board::kLoadAddress, mm.Sym("main"));
        if (c.reachesMain) {
            EXPECT_EQ(r.ended, Ended::Returned) << r.detail;
            continue;
        }
        EXPECT_EQ(r.ended, Ended::Budget) << "a parked core polls for as long as it runs";
        EXPECT_EQ(writes, 0u) << "a parked core writes no memory";
        for (uint32_t w = 0; w < 6; w++) {
            EXPECT_EQ(BankedSp(mm, kTableModes[w]), mm.Read32(row + 4 * w)) << "row word " << w;
        }

        // A releasing party stores the entry in word 0, then 0xA5 in the flag; any other flag
        // word, near as it may be, leaves the core polling.
        mm.Write32(0, c.entry);
        for (uint32_t other : {0xA4u, 0x1A5u}) {
            mm.Write32(mm.Sym("_ZorvReleaseOtherCoreFlag"), other);
            EXPECT_EQ(mm.RunUntil(r.pc, board::kCallTrapAddress).ended, Ended::Budget)
                << "released by 0x" << std::hex << other;
        }
        mm.Write32(mm.Sym("_ZorvReleaseOtherCoreFlag"), 0xA5);
        const board::RunResult released = mm.RunUntil(r.pc, board::kCallTrapAddress);
        EXPECT_EQ(released.ended, Ended::Returned) << "released core branches to the entry";
        EXPECT_EQ((mm.Reg(UC_ARM_REG_CPSR) >> 5) & 1, c.entry & 1) << "Thumb state from bit 0";
    }
}

// The download mode may leave the core in another mode, with IRQ or FIQ unmasked: each mode the
// reset handler sets gets its mode field and both masks whatever the entry state held. The
// control byte is read right after each write of it.
TEST(EntryStateTest, EveryModeIsSetMaskedWhateverTheCoreWasEnteredIn)
{
    const uint32_t entries[] = {
        0x1D3,  // the default: supervisor, IRQ and FIQ masked
        0x113,  // supervisor, both unmasked
        0x15F,  // system, FIQ masked only
        0x19B,  // undefined, IRQ masked only
        0x011,  // FIQ mode, both unmasked, asynchronous aborts unmasked
    };
    for (uint32_t entry : entries) {
        SCOPED_TRACE(testing::Message() << "entry CPSR 0x" << std::hex << entry);
        board::BoardOptions options;
        options.entryCpsr = entry;
        board::Board fresh(options);
        board::Machine &mm = fresh.machine();
        mm.LoadElf(fwtest::FirmwareElf());

        const board::Symbol reset = *mm.FindSymbol("_ZorvResetHandler");
        std::vector<uint32_t> controlBytes;
        for (uint32_t at = reset.value; at < reset.value + reset.size; at += 4) {
            if ((mm.Read32(at) & 0xFFFFFFF0u) == 0xE121F000u) {  // MSR CPSR_c, Rm
                mm.OnExecute(at + 4, [&](board::Machine &x) { controlBytes.push_back(x.Reg(UC_ARM_REG_CPSR) & 0xFF); });
            }
        }
        const board::RunResult r = mm.RunToMain();
        ASSERT_EQ(r.ended, Ended::Returned) << r.detail;
        EXPECT_EQ(controlBytes, (std::vector<uint32_t>{0xD1, 0xD2, 0xD7, 0xDB, 0xDF, 0xD3}))
            << "FIQ, IRQ, abort, undefined, system, supervisor; I and F set, ARM state";
        const uint32_t cpsr = mm.Reg(UC_ARM_REG_CPSR);
        EXPECT_EQ(cpsr & 0xFF, 0xD3u) << "main runs in supervisor mode, masked";
        EXPECT_EQ(cpsr & 0x100, entry & 0x100) << "only the control byte is written";
        EXPECT_EQ(mm.Reg(UC_ARM_REG_SP), mm.Sym("__svc_stack_end"));
    }
}

TEST(EntryStateTest, AThumbOrUnknownEntryStateIsRefused)
{
    for (uint32_t entry : {0x1F3u, 0x1D4u, 0x1C0u}) {
        board::BoardOptions options;
        options.entryCpsr = entry;
        EXPECT_THROW(board::Board b(options), std::invalid_argument) << std::hex << entry;
    }
}

// The clearing with other bounds than this build's: the literals that hold __bss_start and
// __bss_end are pointed at a scratch range of each size. Ten words at a time while 40 bytes or
// more remain, then single words, up to the end rounded up to a word. The download mode leaves
// no register 0, so the zeros stored must be ones the start-up put there itself.
TEST(BssClearTest, ClearsExactlyFromTheStartToTheEndRoundedUpToAWord)
{
    constexpr uint32_t kStart = 0x01000100;
    const uint32_t sizes[] = {0, 1, 3, 4, 36, 39, 40, 41, 44, 76, 80, 84, 400};
    board::BoardOptions options;
    for (uint32_t i = 0; i < options.entryRegisters.size(); i++) {
        options.entryRegisters[i] = 0xA5000000u | i;
    }
    for (uint32_t size : sizes) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        board::Board fresh(options);
        board::Machine &mm = fresh.machine();
        mm.LoadElf(fwtest::FirmwareElf());
        std::vector<uint32_t> startWords, endWords;
        for (uint32_t at = mm.Sym("_ZorvResetHandler"); at < mm.Sym("stop"); at += 4) {
            if (mm.Read32(at) == mm.Sym("__bss_start")) {
                startWords.push_back(at);
            } else if (mm.Read32(at) == mm.Sym("__bss_end")) {
                endWords.push_back(at);
            }
        }
        ASSERT_EQ(startWords.size(), 1u);
        ASSERT_EQ(endWords.size(), 1u);
        mm.Write32(startWords[0], kStart);
        mm.Write32(endWords[0], kStart + size);
        mm.Fill(kStart - 64, kStale, 1024);
        std::vector<uint32_t> atEntry;
        mm.OnExecute(board::kLoadAddress, [&](board::Machine &x) {
            for (int r = 0; r < 13; r++) {
                atEntry.push_back(x.Reg(UC_ARM_REG_R0 + r));
            }
        });

        ASSERT_EQ(mm.RunToMain().ended, Ended::Returned);
        ASSERT_EQ(atEntry, std::vector<uint32_t>(options.entryRegisters.begin(), options.entryRegisters.end()));
        const uint32_t end = kStart + (size + 3) / 4 * 4;
        const auto bytes = mm.ReadBytes(kStart - 64, 1024);
        for (uint32_t i = 0; i < bytes.size(); i++) {
            const uint32_t a = kStart - 64 + i;
            ASSERT_EQ(bytes[i], a >= kStart && a < end ? 0 : kStale) << "at +" << int64_t{a} - kStart;
        }
    }
}

// The words of the start-up's FPU enable, and where its CPACR write, its ISB and its FPEXC write
// lie among them, found by their encodings.
struct FpuEnable {
    uint32_t begin = 0;
    std::vector<uint32_t> words;
    size_t cpacrWrite = 0, isb = 0, fpexcWrite = 0;

    explicit FpuEnable(board::Machine &m)
    {
        const board::Symbol fn = *m.FindSymbol("init_vfpv3");
        begin = fn.value;
        for (uint32_t i = 0; i < fn.size / 4; i++) {
            words.push_back(m.Read32(begin + 4 * i));
            const uint32_t w = words.back() & 0xFFFF0FFFu;
            if (w == 0xEE010F50u) {  // MCR p15, 0, Rt, c1, c0, 2
                cpacrWrite = i;
            } else if (w == 0xEE070F95u) {  // MCR p15, 0, Rt, c7, c5, 4
                isb = i;
            } else if (w == 0xEEE80A10u) {  // VMSR FPEXC, Rt
                fpexcWrite = i;
            }
        }
    }
    uint32_t At(size_t i) const { return begin + 4 * static_cast<uint32_t>(i); }
};

constexpr uint32_t kNop = 0xE320F000u;

// The FPU works only once CPACR grants CP10/CP11 access and an ISB has put the grant into effect;
// until then the core takes any of their instructions, the FPEXC write that enables the FPU
// included, as an undefined instruction. Each row patches the start-up's own FPU enable in memory
// after loading and runs the start-up on a fresh board.
TEST(FpuAccessTest, StartUpEndsAtTheFirstVfpInstructionWithoutTheGrantInEffect)
{
    struct Row {
        const char *why;
        std::function<void(FpuEnable &)> patch;
        // Where the run must stop as an undefined instruction, by index into the patched words;
        // -1: the start-up reaches main.
        int undefinedAt;
        const char *reason;
    } rows[] = {
        {"as built", [](FpuEnable &) {}, -1, ""},
        {"the grant lost", [](FpuEnable &f) { f.words[f.cpacrWrite] = kNop; }, 0,
         "CP10/CP11 access that CPACR 0x00000000 does not grant"},
        {"no ISB after the grant", [](FpuEnable &f) { f.words[f.isb] = kNop; }, 0,
         "CP10/CP11 access before an ISB put the CPACR write at"},
        // The FPEXC write and the MOV that loads its value moved ahead of the CPACR read.
        {"the grant after the first VFP instruction",
         [](FpuEnable &f) {
             std::rotate(f.words.begin(), f.words.begin() + static_cast<long>(f.fpexcWrite) - 1,
                         f.words.begin() + static_cast<long>(f.fpexcWrite) + 1);
             f.fpexcWrite = 1;
         },
         0, "CP10/CP11 access that CPACR 0x00000000 does not grant"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        board::Board fresh;
        board::Machine &mm = fresh.machine();
        mm.LoadElf(fwtest::FirmwareElf());
        FpuEnable f(mm);
        ASSERT_LT(f.cpacrWrite, f.isb);
        ASSERT_LT(f.isb, f.fpexcWrite) << "the FPU enable grants, synchronises, then enables";
        row.patch(f);
        mm.Write(f.begin, f.words.data(), 4 * f.words.size());
        mm.budget().instructions = 20000;

        const board::RunResult r = mm.RunToMain();
        if (row.undefinedAt < 0) {
            EXPECT_EQ(r.ended, Ended::Returned) << r.detail;
            EXPECT_EQ(mm.fpu().Cpacr(), 0x00F00000u);
            EXPECT_TRUE(mm.fpu().Granted());
            EXPECT_EQ(mm.Reg(UC_ARM_REG_FPEXC), 0x40000000u);
            continue;
        }
        EXPECT_EQ(r.ended, Ended::Exception) << r.detail;
        EXPECT_EQ(r.pc, f.At(f.fpexcWrite)) << "the FPEXC write does not execute";
        EXPECT_THAT(r.detail, HasSubstr("undefined instruction at"));
        EXPECT_THAT(r.detail, HasSubstr(row.reason));
        EXPECT_EQ(mm.Reg(UC_ARM_REG_FPEXC), 0u) << "the FPU stays off";
    }
}

// CPACR reads back what was written, which Unicorn alone would read as 0: the FPU enable run again
// after the start-up without its ORR writes back the grant it read. Without the grant it would
// take access away, which the board refuses by name rather than guess at.
TEST(FpuAccessTest, CpacrReadsBackItsGrantAndAWriteThatTakesItAwayIsRefused)
{
    struct Row {
        const char *why;
        uint32_t orrReplacement;
        Ended ended;
        uint32_t cpacr;
    } rows[] = {
        {"without the ORR: the grant read back is written again", kNop, Ended::Returned, 0x00F00000u},
        {"BIC in place of the ORR: access taken away", 0xE3C0060Fu,  // BIC r0, r0, #0x00F00000
         Ended::EmuError, 0x00F00000u},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        board::Board fresh;
        board::Machine &mm = fresh.machine();
        mm.LoadElf(fwtest::FirmwareElf());
        ASSERT_EQ(mm.RunToMain().ended, Ended::Returned);

        FpuEnable f(mm);
        ASSERT_EQ(f.words[f.cpacrWrite - 1], 0xE380060Fu) << "ORR r0, r0, #0x00F00000 before the write";
        mm.Write32(f.At(f.cpacrWrite - 1), row.orrReplacement);
        const board::RunResult r = mm.TryCall("init_vfpv3");
        EXPECT_EQ(r.ended, row.ended) << r.detail;
        if (row.ended == Ended::EmuError) {
            EXPECT_EQ(r.pc, f.At(f.cpacrWrite));
            EXPECT_THAT(r.detail, HasSubstr("takes CP10/CP11 access away"));
        }
        EXPECT_EQ(mm.fpu().Cpacr(), row.cpacr);
        EXPECT_TRUE(mm.fpu().Granted());
    }
}

}  // namespace
