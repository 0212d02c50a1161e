// fwprog-image, run as the build and a user run it: the header it writes (CRC-32 checked with
// zlib), the words it lets a test set wrong, the data it generates, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Firmware.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/fwprog-image-XXXXXX";
        path_ = mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Header word i of an image file, read little-endian from its bytes.
uint32_t Word(const std::vector<uint8_t> &file, size_t i)
{
    return uint32_t{file[4 * i]} | uint32_t{file[4 * i + 1]} << 8 | uint32_t{file[4 * i + 2]} << 16 |
           uint32_t{file[4 * i + 3]} << 24;
}

uint32_t ZlibCrc(const uint8_t *data, size_t n)
{
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(n)));
}

int Tool(const std::string &args, std::string *out = nullptr)
{
    std::string ignored;
    return fwtest::RunCommand(std::string(FWPROG_IMAGE_TOOL) + " " + args + " 2>&1", out ? out : &ignored);
}

TEST(ImageTool, WrapsGeneratedDataInAHeaderWithItsCrcLengthAndMagic)
{
    TempDir dir;
    ASSERT_EQ(Tool("wrap --random 5000 --seed 9 -o " + dir / "a.img" +
                   " --ver-num 0x01010000 --ver-date 0x07E80601 --mem-addr 0xA0001000 --flag 80000"),
              0);
    const auto img = ReadFile(dir / "a.img");
    ASSERT_EQ(img.size(), 256u + 5000u);
    EXPECT_EQ(Word(img, 0), ZlibCrc(img.data() + 256, 5000)) << "Crc32 covers the data behind the header";
    EXPECT_EQ(Word(img, 1), 0x01010000u);
    EXPECT_EQ(Word(img, 2), 0x07E80601u);
    EXPECT_EQ(Word(img, 3), 5000u);
    EXPECT_EQ(Word(img, 4), 0xA0001000u);
    EXPECT_EQ(Word(img, 5), 80000u) << "decimal";
    EXPECT_EQ(Word(img, 6), 0xA324EB90u);
    for (size_t i = 7; i < 64; i++) {
        EXPECT_EQ(Word(img, i), 0u) << "reserved word " << i - 7;
    }

    // The data is the data subcommand's for the same seed, the same on every run, and another
    // seed gives other bytes.
    ASSERT_EQ(Tool("data --length 5000 --seed 9 -o " + dir / "a.raw"), 0);
    ASSERT_EQ(Tool("data --length 5000 --seed 10 -o " + dir / "b.raw"), 0);
    ASSERT_EQ(Tool("wrap --random 5000 --seed 9 -o " + dir / "again.img" + " --ver-num 1 --ver-date 1"), 0);
    const auto raw = ReadFile(dir / "a.raw");
    EXPECT_EQ(raw, std::vector<uint8_t>(img.begin() + 256, img.end()));
    const auto again = ReadFile(dir / "again.img");
    EXPECT_EQ(std::vector<uint8_t>(again.begin() + 256, again.end()), raw);
    EXPECT_NE(ReadFile(dir / "b.raw"), raw);
    EXPECT_GT(std::count(raw.begin(), raw.end(), 0), 0);
    EXPECT_LT(std::count(raw.begin(), raw.end(), 0), 100) << "bits that BCH and the compare can see";
}

TEST(ImageTool, WrapsAUsersRawFileAndAnEmptyOne)
{
    TempDir dir;
    const std::string text = "a raw image the user built elsewhere\n";
    std::ofstream(dir / "user.raw", std::ios::binary) << text;
    std::ofstream(dir / "empty.raw", std::ios::binary);
    const std::string ver = " --ver-num 0x02000001 --ver-date 7";
    ASSERT_EQ(Tool("wrap -i " + dir / "user.raw" + " -o " + dir / "user.img" + ver), 0);
    ASSERT_EQ(Tool("wrap -i " + dir / "empty.raw" + " -o " + dir / "empty.img" + ver), 0);
    const auto img = ReadFile(dir / "user.img");
    ASSERT_EQ(img.size(), 256 + text.size());
    EXPECT_EQ(std::string(img.begin() + 256, img.end()), text);
    EXPECT_EQ(Word(img, 0), ZlibCrc(img.data() + 256, text.size()));
    EXPECT_EQ(Word(img, 3), text.size());
    const auto empty = ReadFile(dir / "empty.img");
    ASSERT_EQ(empty.size(), 256u);
    EXPECT_EQ(Word(empty, 0), 0u) << "the CRC-32 of no bytes";
    EXPECT_EQ(Word(empty, 3), 0u);
}

TEST(ImageTool, EveryHeaderWordCanBeSetWrongForATest)
{
    // Each option against the header word it replaces; the other words keep their values.
    const struct {
        std::string option;
        size_t word;
        uint32_t value;
    } cases[] = {
        {"--crc32 0x12345678", 0, 0x12345678},  {"--ver-num 0", 1, 0},
        {"--ver-date 0", 2, 0},                 {"--img-len 0xFFFFFFFF", 3, 0xFFFFFFFF},
        {"--mem-addr 010", 4, 10},              {"--flag 0xF", 5, 0xF},
        {"--magic 0xA324EB91", 6, 0xA324EB91},  {"--reserved 0=1", 7, 1},
        {"--reserved 56=0xCAFE", 63, 0xCAFE},
    };
    TempDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        const std::string base = "wrap --random 300 -o " + dir / "x.img";
        std::string args = base + " " + c.option;
        if (c.option.rfind("--ver-num", 0) != 0) {
            args += " --ver-num 0x01010000";
        }
        if (c.option.rfind("--ver-date", 0) != 0) {
            args += " --ver-date 0x07E80601";
        }
        ASSERT_EQ(Tool(args), 0);
        const auto img = ReadFile(dir / "x.img");
        ASSERT_EQ(img.size(), 256u + 300u) << "the data stays as long as it is";
        const uint32_t computed[7] = {ZlibCrc(img.data() + 256, 300), 0x01010000, 0x07E80601, 300, 0, 0,
                                      0xA324EB90};
        for (size_t w = 0; w < 64; w++) {
            EXPECT_EQ(Word(img, w), w == c.word ? c.value : (w < 7 ? computed[w] : 0u)) << "word " << w;
        }
    }
}

TEST(ImageTool, RefusesWhatItCannotMakeWithStatusTwoAndAReason)
{
    TempDir dir;
    const std::string out = " -o " + dir / "x.img";
    const std::string ver = " --ver-num 1 --ver-date 1";
    std::ofstream(dir / "raw", std::ios::binary) << "x";
    const struct {
        std::string args;
        const char *message;
    } cases[] = {
        {"wrap --random 10" + out + " --ver-date 1", "--ver-num"},
        {"wrap" + out + ver, "either --input or --random"},
        {"wrap -i " + dir / "raw" + " --random 10" + out + ver, "excludes"},
        {"wrap -i " + dir / "missing" + out + ver, "missing"},
        {"wrap --random 12abc" + out + ver, "\"12abc\" is not a number"},
        {"wrap --random 10" + out + ver + " --flag 0x100000000", "\"0x100000000\" is not a number"},
        {"wrap --random 10" + out + ver + " --reserved 57=1", "reserved word 57 does not exist"},
        {"wrap --random 10" + out + ver + " --reserved 5", "\"5\" is not INDEX=VALUE"},
        {"wrap --random 10 -o " + dir / "no/such/dir/x.img" + ver, "cannot write"},
        {"data --seed 1" + out, "--length"},
        {"", "subcommand"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::string text;
        EXPECT_EQ(Tool(c.args, &text), 2) << text;
        EXPECT_THAT(text, HasSubstr(c.message));
    }
    EXPECT_FALSE(fs::exists(dir / "x.img")) << "nothing written by a refused run";
}

TEST(ImageTool, RefusesAnOutputThatNamesItsInputByAnySpellingOrLink)
{
    TempDir dir;
    const std::string raw = dir / "raw.bin";
    std::ofstream(raw, std::ios::binary) << "the user's only copy";
    fs::create_symlink(raw, dir / "link.bin");
    fs::create_hard_link(raw, dir / "hard.bin");
    fs::create_directory(dir / "sub");
    const auto before = fs::last_write_time(raw);
    const std::string ver = " --ver-num 1 --ver-date 1";
    const std::pair<std::string, std::string> cases[] = {
        {raw, raw},
        {raw, dir / "sub/../raw.bin"},
        {raw, dir / "link.bin"},
        {dir / "link.bin", raw},
        {raw, dir / "hard.bin"},
    };
    for (const auto &[input, output] : cases) {
        SCOPED_TRACE(input + " -> " + output);
        std::string text;
        EXPECT_EQ(Tool("wrap -i " + input + " -o " + output + ver, &text), 2) << text;
        EXPECT_THAT(text, HasSubstr("fwprog-image: --input " + input + " and --output " + output +
                                    " name the same file"));
    }
    // The image is written to OUTPUT.partial first and renamed over OUTPUT: that file is the
    // output's too.
    const std::string partial = dir / "x.img.partial";
    std::ofstream(partial, std::ios::binary) << "an input that happens to sit there";
    std::string text;
    EXPECT_EQ(Tool("wrap -i " + partial + " -o " + dir / "x.img" + ver, &text), 2) << text;
    EXPECT_THAT(text, HasSubstr("--input " + partial + " and the temporary file of --output " + partial +
                                " name the same file"));

    std::ifstream in(raw, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "the user's only copy");
    EXPECT_EQ(fs::last_write_time(raw), before) << "the input is not touched";
    EXPECT_FALSE(fs::exists(dir / "x.img"));
    EXPECT_FALSE(fs::exists(raw + ".partial"));
}

}  // namespace
