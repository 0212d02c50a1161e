// Host-side formatting of the firmware's print calls: the console capture reads the format string
// and its arguments out of the emulated CPU and formats them here, one message per call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace board {

struct GuestArgs {
    std::function<uint32_t()> nextWord;               // r1, r2, r3, then the stack
    std::function<std::string(uint32_t)> readString;  // a NUL-terminated guest string
};

// printf conversions as the firmware uses them: d i u x X o c s p %, with flags (- 0 + space #),
// width and precision (digits or *), and the length modifiers h hh l z t (all 32-bit here).
// An unknown conversion is copied through as written.
std::string FormatGuest(const std::string &format, const GuestArgs &args);

}  // namespace board
