// Console capture: the print entry's format and arguments formatted on the host.
#include <gtest/gtest.h>

#include <map>

#include "Console.h"
#include "Firmware.h"

namespace {

// A guest view made of a word list and a string table, so each row states its arguments.
std::string Format(const std::string &format, std::vector<uint32_t> words,
                   std::map<uint32_t, std::string> strings = {})
{
    size_t next = 0;
    board::GuestArgs args{
        [&]() { return next < words.size() ? words[next++] : 0xBAD0BAD0u; },
        [&](uint32_t p) { return strings.count(p) ? strings[p] : std::string("?"); },
    };
    return board::FormatGuest(format, args);
}

TEST(ConsoleFormat, ConversionsTheFirmwareUses)
{
    const std::map<uint32_t, std::string> strings = {{0x100, "Bootloader"}, {0x200, "ab"}};
    // Expected values are what a C library printf gives for the same arguments.
    const struct {
        const char *format;
        std::vector<uint32_t> words;
        const char *expected;
    } cases[] = {
        {"\r\nErase failed!! (%d)", {1023}, "\r\nErase failed!! (1023)"},
        {"%d", {static_cast<uint32_t>(-6)}, "-6"},
        {"%u", {0xFFFFFFFFu}, "4294967295"},
        {"%x", {0xB0329AC3u}, "b0329ac3"},
        {"%08x", {0x1100}, "00001100"},
        {"0x%08X", {0xABC}, "0x00000ABC"},
        {"%s code found", {0x100}, "Bootloader code found"},
        {"\r%-26s:\t", {0x100}, "\rBootloader                :\t"},
        {"[%5s]", {0x200}, "[   ab]"},
        {"%c%c", {'o', 'k'}, "ok"},
        {"100%%", {}, "100%"},
        {"<block %d, page %d>", {5, 63}, "<block 5, page 63>"},
        {"%ld %lu", {7, 8}, "7 8"},
        {"%s", {0}, "(null)"},
        {"trailing %", {}, "trailing %"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Format(c.format, c.words, strings), c.expected);
    }
}

class ConsoleCapture : public fwtest::FirmwareTest {
protected:
    ConsoleCapture() { m().trace().Enable(true); }
};

TEST_F(ConsoleCapture, ReadsRegisterAndStackArgumentsOneMessagePerCall)
{
    Boot();
    constexpr uint32_t kFormat = 0x01000000, kName = 0x01000100;
    const std::string format = "%s:%d,%u,%x,%08x,%c\n";
    m().Write(kFormat, format.c_str(), format.size() + 1);
    m().Write(kName, "DSP uCode", 10);
    m().ClearConsole();

    // Six arguments after the format: three in r1-r3, three on the stack.
    const uint32_t r0 = m().Call("ZorvNonOS_UartPrintf", {kFormat, kName, static_cast<uint32_t>(-1),
                                                          42, 0xbeef, 0x1100, 'Z'});
    EXPECT_EQ(r0, 0u) << "the print entry returns 0";
    m().Call("ZorvNonOS_UartPrintf", {kName});
    ASSERT_EQ(m().Console().size(), 2u);
    EXPECT_EQ(m().Console()[0], "DSP uCode:-1,42,beef,00001100,Z\n");
    EXPECT_EQ(m().Console()[1], "DSP uCode");
}

TEST_F(ConsoleCapture, PrintEntryTouchesNoRegisterAndReturnsZeroForAnyFormat)
{
    Boot();
    m().trace().Clear();
    for (uint32_t format : {0u, 0x01000000u}) {
        m().Write32(0x01000000, 0);  // "" at the second address
        EXPECT_EQ(m().Call("ZorvNonOS_UartPrintf", {format}), 0u);
    }
    EXPECT_TRUE(m().trace().Accesses().empty());
}

}  // namespace
