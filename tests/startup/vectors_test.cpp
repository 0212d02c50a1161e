// The image's first 0x60 bytes: the exception vectors and the two words the host reads.
#include <gtest/gtest.h>

#include "Firmware.h"

namespace {

using fwtest::FirmwareTest;

// ARM B encoding: cond 1110, 1010, signed word offset from PC + 8.
uint32_t Branch(uint32_t from, uint32_t to)
{
    // The CPU reads PC as the branch's own address plus 8, hence the subtraction. A target 0x60
    // ahead gives (0x60 - 8) >> 2 = 0x16, so the word is 0xEA000016. Unsigned wrap covers backward
    // branches: a branch to itself leaves -8, which shifts and masks to 0xFFFFFE.
    return 0xEA000000u | (((to - from - 8) >> 2) & 0x00FFFFFFu);
}

// Neither test boots the board: the words are read from memory as LoadElf left them, before any
// firmware code runs.
class VectorsTest : public FirmwareTest {};

TEST_F(VectorsTest, ImageWordsAreTheTabledVectorsAndHostWords)
{
    const uint32_t base = board::kLoadAddress;
    auto word = [&](uint32_t offset) { return m().Read32(base + offset); };

    EXPECT_EQ(word(0x00), Branch(base + 0x00, base + 0x60)) << "reset branches to offset 0x60";
    EXPECT_EQ(m().Sym("_ZorvResetHandler"), base + 0x60);
    EXPECT_EQ(m().Sym("__ZorvProgramStart"), base + 0x60);
    EXPECT_EQ(word(0x04), Branch(base + 0x04, m().Sym("Undefined_Addr")));
    EXPECT_EQ(word(0x08), Branch(base + 0x08, m().Sym("SWI_Addr")));
    EXPECT_EQ(word(0x0C), Branch(base + 0x0C, m().Sym("Prefetch_Addr")));
    EXPECT_EQ(word(0x10), Branch(base + 0x10, m().Sym("Abort_Addr")));
    EXPECT_EQ(word(0x14), 0xEAFFFFFEu) << "reserved vector branches to itself";

    // LDR PC, [PC, #imm12]: the literal holds the handler's address.
    for (auto [offset, handler] : {std::pair{0x18u, "IRQ_Addr"}, std::pair{0x1Cu, "FIQ_Addr"}}) {
        SCOPED_TRACE(handler);
        const uint32_t insn = word(offset);
        // The mask drops the 12-bit offset and keeps the condition, the add-offset bit and PC as
        // both base and destination, so the next line may add the offset to the vector's address
        // plus 8.
        ASSERT_EQ(insn & 0xFFFFF000u, 0xE59FF000u);
        EXPECT_EQ(m().Read32(base + offset + 8 + (insn & 0xFFFu)), m().Sym(handler));
    }

    // Apart from the two host words at 0x40 and 0x50, this gap must hold NOPs (0xE320F000) right
    // up to the reset handler at 0x60.
    for (uint32_t offset = 0x20; offset < 0x60; offset += 4) {
        SCOPED_TRACE(offset);
        if (offset == 0x40) {
            EXPECT_EQ(word(offset), 0x01F50000u);
        } else if (offset == 0x50) {
            EXPECT_EQ(word(offset), 0x01F60000u);
        } else {
            EXPECT_EQ(word(offset), 0xE320F000u);
        }
    }
    EXPECT_EQ(m().Sym("memfwprog_result_address"), base + 0x40);
    EXPECT_EQ(m().Sym("memfwprog_command_address"), base + 0x50);
}

TEST_F(VectorsTest, ExceptionHandlersAreBreakpointsBehindTwelveStopBreakpoints)
{
    constexpr uint32_t kBkpt0 = 0xE1200070u;
    const uint32_t stop = m().Sym("stop");
    for (uint32_t i = 0; i < 12; i++) {
        EXPECT_EQ(m().Read32(stop + 4 * i), kBkpt0) << "stop word " << i;
    }
    const char *handlers[] = {"Undefined_Addr", "SWI_Addr", "Prefetch_Addr",
                              "Abort_Addr",     "IRQ_Addr", "FIQ_Addr"};
    for (uint32_t i = 0; i < 6; i++) {
        SCOPED_TRACE(handlers[i]);
        // Twelve stop words take 48 bytes, so Undefined_Addr sits at stop + 48 and FIQ_Addr at
        // stop + 68.
        EXPECT_EQ(m().Sym(handlers[i]), stop + 48 + 4 * i) << "directly ahead follows stop";
        EXPECT_EQ(m().Read32(m().Sym(handlers[i])), kBkpt0);
    }
}

}  // namespace
