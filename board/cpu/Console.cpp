/*
 * Formats a guest printf call on the host. FormatGuest walks the format string once, copies plain
 * text, and parses each conversion into flags, width and precision before it fetches the value.
 * Arguments come from the GuestArgs callbacks one word at a time, so they must be fetched in the
 * order in which the format names them. Integer conversions are rebuilt as a host format for
 * snprintf, while characters, strings and pointers are padded here.
 */
#include "Console.h"

#include <cctype>
#include <cstdio>

namespace board {

namespace {

std::string Pad(std::string body, bool left, int width, char fill = ' ')
{
    if (width > 0 && static_cast<int>(body.size()) < width) {
        std::string pad(static_cast<size_t>(width) - body.size(), fill);
        body = left ? body + pad : pad + body;
    }
    return body;
}

}  // namespace

std::string FormatGuest(const std::string &format, const GuestArgs &args)
{
    std::string out;
    for (size_t i = 0; i < format.size(); i++) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // The position of the percent sign is kept so that an unfinished or unknown conversion can
        // be copied out whole.
        const size_t start = i++;
        std::string flags;
        while (i < format.size() && std::string_view("-0+ #").find(format[i]) != std::string_view::npos) {
            flags += format[i++];
        }
        int width = -1;
        if (i < format.size() && format[i] == '*') {
            width = static_cast<int32_t>(args.nextWord());
            i++;
            // As in C, a negative width given by an argument means left alignment: -6 becomes the
            // flag '-' and width 6.
            if (width < 0) {
                flags += '-';
                width = -width;
            }
        } else {
            while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
                // The width starts at -1 for "not given", so the first digit must replace it: "12"
                // goes from -1 to 1 and then to 12.
                width = (width < 0 ? 0 : width * 10) + (format[i++] - '0');
            }
        }
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            i++;
            precision = 0;
            if (i < format.size() && format[i] == '*') {
                // A negative precision from an argument stays negative, and the tests below then
                // treat it as not given, as C does.
                precision = static_cast<int32_t>(args.nextWord());
                i++;
            } else {
                while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
                    precision = precision * 10 + (format[i++] - '0');
                }
            }
        }
        while (i < format.size() && std::string_view("hlzt").find(format[i]) != std::string_view::npos) {
            i++;  // every integer argument is one 32-bit word on this CPU
        }
        if (i >= format.size()) {
            out += format.substr(start);
            break;
        }
        const char conv = format[i];
        const bool left = flags.find('-') != std::string::npos;
        switch (conv) {
        case '%':
            out += '%';
            break;
        case 'c':
            out += Pad(std::string(1, static_cast<char>(args.nextWord())), left, width);
            break;
        case 's': {
            const uint32_t p = args.nextWord();
            // A null pointer is not read from the guest but printed as text, which precision and
            // width then shape like any other string.
            std::string s = p == 0 ? std::string("(null)") : args.readString(p);
            if (precision >= 0 && static_cast<size_t>(precision) < s.size()) {
                s.resize(static_cast<size_t>(precision));
            }
            out += Pad(s, left, width);
            break;
        }
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'p': {
            // The length modifiers are left out on purpose, since the value is passed as a plain
            // 32-bit int. With "%08lx" the host sees "%08x": the 0 stays in the flags and 8 is the
            // width.
            std::string conversion = "%" + flags;
            if (width >= 0) {
                conversion += std::to_string(width);
            }
            if (precision >= 0) {
                conversion += "." + std::to_string(precision);
            }
            const uint32_t w = args.nextWord();
            char buf[64];
            if (conv == 'p') {
                // The 0x prefix is added by hand so that the output does not depend on how the
                // host's library prints pointers.
                std::snprintf(buf, sizeof buf, "0x%x", w);
                out += Pad(buf, left, width);
                break;
            }
            conversion += conv;
            if (conv == 'd' || conv == 'i') {
                std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<int>(static_cast<int32_t>(w)));
            } else {
                std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<unsigned>(w));
            }
            out += buf;
            break;
        }
        default:
            // No value is fetched for the unknown conversion itself, though a '*' before it has
            // already taken its word.
            out += format.substr(start, i - start + 1);
            break;
        }
    }
    return out;
}

}  // namespace board
