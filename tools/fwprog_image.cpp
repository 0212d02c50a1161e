// fwprog-image: makes the images the payload build carries.
//   fwprog-image data --length N [--seed S] --output FILE
//   fwprog-image wrap (--input RAW | --random N [--seed S]) --output FILE --ver-num V --ver-date V
//                     [--mem-addr V] [--flag V] [--crc32 V] [--img-len V] [--magic V]
//                     [--reserved INDEX=V ...]
// Numbers are decimal or 0x-prefixed hexadecimal. Every header word can be set, a wrong one
// included: the programmer checks magic, version, date and CRC-32, the tool does not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// The temporary file a run is writing, removed by a signal that ends the tool before it is
// renamed into place; empty when there is none.
char gTemporary[PATH_MAX] = {};

extern "C" void RemoveTemporaryAndDie(int signal)
{
    if (gTemporary[0] != '\0') {
        unlink(gTemporary);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Holds back the signals that end the tool while the temporary file is created or renamed, so
// that it is never there without gTemporary naming it.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kSignals) {
            sigaddset(&set, signal);
        }
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

    // SIGXFSZ too: a file size limit ends the tool in the middle of a write.
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

private:
    sigset_t old_;
};

[[noreturn]] void CannotWrite(const std::string &path)
{
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::string &path, const uint8_t *bytes, size_t n)
{
    while (n > 0) {
        const ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            CannotWrite(path);
        }
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

// The image goes into a file of the tool's own beside the output (a name mkstemp makes up, created
// exclusively, so no file of the user's is opened) and is renamed over the output once it is
// whole: a failed or interrupted run leaves the output as it was and no partial file, and the tool
// removes nothing it did not create. A link is written through; a device or FIFO is written as
// the operator asked, directly.
void WriteFile(const std::string &output, const uint8_t *header, size_t headerBytes,
               const std::vector<uint8_t> &data)
{
    struct stat st;
    const bool exists = stat(output.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            CannotWrite(output);
        }
        WriteAll(fd, output, header, headerBytes);
        WriteAll(fd, output, data.data(), data.size());
        close(fd);
        return;
    }
    const std::filesystem::path target = exists ? std::filesystem::canonical(output) : std::filesystem::path(output);
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string name = ((target.has_parent_path() ? target.parent_path() : ".") /
                              ("." + target.filename().string() + ".fwprog-image-XXXXXX"))
                                 .string();
    if (name.size() >= sizeof gTemporary) {
        throw std::runtime_error("cannot write " + output + ": the name is too long");
    }
    int fd;
    {
        SignalsHeld held;
        std::memcpy(gTemporary, name.c_str(), name.size() + 1);
        fd = mkostemp(gTemporary, O_CLOEXEC);
        if (fd < 0) {
            gTemporary[0] = '\0';
            CannotWrite(output);
        }
    }
    try {
        WriteAll(fd, output, header, headerBytes);
        WriteAll(fd, output, data.data(), data.size());
        if (fchmod(fd, mode) != 0) {
            CannotWrite(output);
        }
        const int closed = close(fd);
        fd = -1;
        if (closed != 0) {
            CannotWrite(output);
        }
        SignalsHeld held;
        if (rename(gTemporary, target.c_str()) != 0) {
            CannotWrite(output);
        }
        gTemporary[0] = '\0';
    } catch (...) {
        SignalsHeld held;
        if (fd >= 0) {
            close(fd);
        }
        unlink(gTemporary);
        gTemporary[0] = '\0';
        throw;
    }
}

// The data bytes of an image, refused before anything is allocated when no payload could carry
// them.
uint64_t CarriedLength(const NumberOption &length)
{
    const uint64_t n = length.Value(UINT64_MAX);
    const uint64_t most = image::MaxCarriedLength();
    if (n > most) {
        throw std::runtime_error(length.option->get_name() + " " + length.text +
                                 " is more than any payload can carry: at most " + std::to_string(most) +
                                 " bytes, as one image alone, with the least the program takes in front of "
                                 "and behind it, must end below the result record at 0x01F50000");
    }
    return n;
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

    for (int signal : SignalsHeld::kSignals) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        if (old.sa_handler != SIG_IGN) {
            std::signal(signal, RemoveTemporaryAndDie);
        }
    }
    try {
        host::CheckOutputFile("--output", output);
        if (data->parsed()) {
            const uint64_t n = CarriedLength(length);
            const auto bytes = image::GenerateData(seed.Given() ? seed.Value(UINT64_MAX) : 0, n);
            WriteFile(output, nullptr, 0, bytes);
            return 0;
        }
        if (input.empty() == !randomLength.Given()) {
            throw std::runtime_error("wrap takes either --input or --random");
        }
        host::CheckDistinctFiles({{"--input", input}, {"--output", output}});
        const std::vector<uint8_t> bytes =
            input.empty() ? image::GenerateData(wrapSeed.Given() ? wrapSeed.Value(UINT64_MAX) : 0,
                                                CarriedLength(randomLength))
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
