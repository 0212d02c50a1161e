// fwprog-image: makes the images the payload build carries.
//   fwprog-image data --length N [--seed S] --output FILE
//   fwprog-image wrap (--input RAW | --random N [--seed S]) --output FILE --ver-num V --ver-date V
//                     [--mem-addr V] [--flag V] [--crc32 V] [--img-len V] [--magic V]
//                     [--reserved INDEX=V ...]
// Numbers are decimal or 0x-prefixed hexadecimal. Every header word can be set, a wrong one
// included: the programmer checks magic, version, date and CRC-32, the tool does not.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "ImageTool.h"
#include "Refusal.h"

namespace {

constexpr int kUsageError = 2;

// A CLI11 option that keeps the text and is parsed by image::ParseNumber afterwards, so that
// "010" is ten and "0x10" sixteen (no octal surprise).
struct NumberOption {
    std::string text;
    CLI::Option *option = nullptr;

    bool Given() const { return option->count() != 0; }
    uint64_t Value(uint64_t max = UINT32_MAX) const
    {
        const auto v = image::ParseNumber(text, max);
        if (!v) {
            throw std::runtime_error(option->get_name() + ": \"" + text +
                                     "\" is not a number (decimal or 0x hexadecimal) up to " +
                                     std::to_string(max));
        }
        return *v;
    }
    std::optional<uint32_t> Word() const
    {
        return Given() ? std::optional<uint32_t>(static_cast<uint32_t>(Value())) : std::nullopt;
    }
};

CLI::Option *Add(CLI::App *app, NumberOption &n, const std::string &name, const std::string &help)
{
    n.option = app->add_option(name, n.text, help);
    return n.option;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw std::runtime_error("cannot read " + path);
    }
    return bytes;
}

std::string PartialOf(const std::string &path) { return path + ".partial"; }

// Written beside the target and renamed into place, so a failed run leaves no half image.
void WriteFile(const std::string &path, const uint8_t *header, size_t headerBytes,
               const std::vector<uint8_t> &data)
{
    const std::string partial = PartialOf(path);
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(header), static_cast<std::streamsize>(headerBytes));
        out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(partial);
            throw std::runtime_error("cannot write " + path);
        }
    }
    std::filesystem::rename(partial, path);
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"Image tool of the NAND firmware programmer's payload: image data and the "
                 "256-byte image header"};
    app.require_subcommand(1);

    NumberOption length, seed;
    std::string output;
    CLI::App *data = app.add_subcommand("data", "write LENGTH bytes of pseudo-random data, the same "
                                                "for the same seed on every host");
    Add(data, length, "--length", "number of bytes")->required();
    Add(data, seed, "--seed", "seed of the generator (default 0, up to 64 bits)");
    data->add_option("--output,-o", output, "the file to write")->required();

    std::string input;
    NumberOption randomLength, wrapSeed, crc32, verNum, verDate, imgLen, memAddr, flag, magic;
    std::vector<std::string> reserved;
    CLI::App *wrap = app.add_subcommand("wrap", "write the 256-byte header and the data behind it");
    auto *inputOption = wrap->add_option("--input,-i", input, "raw data file")->check(CLI::ExistingFile);
    Add(wrap, randomLength, "--random", "pseudo-random data of this many bytes instead of --input");
    Add(wrap, wrapSeed, "--seed", "seed for --random (default 0, up to 64 bits)");
    wrap->add_option("--output,-o", output, "the image file to write")->required();
    Add(wrap, verNum, "--ver-num", "VerNum (bits 31-24 . 23-16 . 15-0, e.g. 0x01010000 for 1.1.0)")
        ->required();
    Add(wrap, verDate, "--ver-date", "VerDate (bits 31-16 / 15-8 / 7-0, e.g. 0x07E80601)")->required();
    Add(wrap, memAddr, "--mem-addr", "MemAddr (default 0)");
    Add(wrap, flag, "--flag", "Flag (default 0)");
    Add(wrap, crc32, "--crc32", "Crc32 in place of the CRC-32 of the data");
    Add(wrap, imgLen, "--img-len", "ImgLen in place of the data's length");
    Add(wrap, magic, "--magic", "Magic in place of 0xA324EB90");
    wrap->add_option("--reserved", reserved, "INDEX=VALUE: reserved word 0-56 (header word 7 + INDEX)");
    inputOption->excludes(randomLength.option);
    inputOption->excludes(wrapSeed.option);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }

    try {
        if (data->parsed()) {
            const auto bytes = image::GenerateData(seed.Given() ? seed.Value(UINT64_MAX) : 0,
                                                   length.Value(SIZE_MAX));
            WriteFile(output, nullptr, 0, bytes);
            return 0;
        }
        if (input.empty() == !randomLength.Given()) {
            throw std::runtime_error("wrap takes either --input or --random");
        }
        // The image is written beside --output and renamed over it: neither may be the input.
        host::CheckDistinctFiles({{"--input", input},
                                  {"--output", output},
                                  {"the temporary file of --output", PartialOf(output)}});
        const std::vector<uint8_t> bytes =
            input.empty() ? image::GenerateData(wrapSeed.Given() ? wrapSeed.Value(UINT64_MAX) : 0,
                                                randomLength.Value())
                          : ReadFile(input);
        image::HeaderWords words;
        words.crc32 = crc32.Word();
        words.verNum = verNum.Word();
        words.verDate = verDate.Word();
        words.imgLen = imgLen.Word();
        words.memAddr = memAddr.Word();
        words.flag = flag.Word();
        words.magic = magic.Word();
        for (const std::string &item : reserved) {
            const size_t eq = item.find('=');
            const auto index = image::ParseNumber(item.substr(0, eq));
            const auto value = image::ParseNumber(eq == std::string::npos ? "" : item.substr(eq + 1));
            if (!index || !value) {
                throw std::runtime_error("--reserved \"" + item + "\" is not INDEX=VALUE");
            }
            words.reserved.emplace_back(static_cast<uint32_t>(*index), static_cast<uint32_t>(*value));
        }
        const auto header = image::MakeHeader(bytes, words).Bytes();
        WriteFile(output, header.data(), header.size(), bytes);
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "fwprog-image: " << host::Shown(e.what()) << "\n";
        return kUsageError;
    }
}
