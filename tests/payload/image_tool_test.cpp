// fwprog-image, run as the build and a user run it: the header it writes (CRC-32 checked with
// zlib), the words it lets a test set wrong, the data it generates, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "Firmware.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using fwtest::TempDir;

// A file that cannot be opened gives an empty vector, just like a file of no bytes, so callers
// compare the size before they index into the result.
std::vector<uint8_t> ReadFile(const std::string &path)
{
    // Binary mode, together with the unformatted stream buffer iterators below, keeps each byte as
    // stored; formatted reads would skip whitespace bytes.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Header word i of an image file, read little-endian from its bytes.
uint32_t Word(const std::vector<uint8_t> &file, size_t i)
{
    // Each byte is widened to uint32_t before its shift. A plain uint8_t would promote to int, and
    // 0xA3 << 24 does not fit a signed 32-bit int. The bytes 90 EB 24 A3 give 0xA324EB90. There is
    // no bounds check: the file must hold at least 4 * i + 4 bytes.
    return uint32_t{file[4 * i]} | uint32_t{file[4 * i + 1]} << 8 | uint32_t{file[4 * i + 2]} << 16 |
           uint32_t{file[4 * i + 3]} << 24;
}

// The expected CRC comes from zlib rather than from the tool, so both sides cannot share one
// mistake. The whole range goes through in one call, with 0 as the starting value.
uint32_t ZlibCrc(const uint8_t *data, size_t n)
{
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(n)));
}

// Returns what RunCommand reports, which the tests compare with 0 for success and 2 for a refusal.
// Stderr is merged into stdout, so refusal messages land in *out. The arguments are spliced in
// unquoted, so a path in them must hold no spaces or shell characters.
int Tool(const std::string &args, std::string *out = nullptr)
{
    // Takes the output when the caller passes no string, so RunCommand gets a valid pointer either
    // way.
    std::string ignored;
    return fwtest::RunCommand(std::string(FWPROG_IMAGE_TOOL) + " " + args + " 2>&1", out ? out : &ignored);
}

TEST(ImageTool, WrapsGeneratedDataInAHeaderWithItsCrcLengthAndMagic)
{
    TempDir dir("image");
    // The / binds tighter than the +, so dir / "a.img" becomes a path before it is joined to the
    // text around it.
    ASSERT_EQ(Tool("wrap --random 5000 --seed 9 -o " + dir / "a.img" +
                   " --ver-num 0x01010000 --ver-date 0x07E80601 --mem-addr 0xA0001000 --flag 80000"),
              0);
    const auto img = ReadFile(dir / "a.img");
    // The header is 64 words of 4 bytes, 256 in total. This is an ASSERT because the reads below
    // index into the image unchecked.
    ASSERT_EQ(img.size(), 256u + 5000u);
    EXPECT_EQ(Word(img, 0), ZlibCrc(img.data() + 256, 5000)) << "Crc32 covers the data behind the header";
    EXPECT_EQ(Word(img, 1), 0x01010000u);
    EXPECT_EQ(Word(img, 2), 0x07E80601u);
    EXPECT_EQ(Word(img, 3), 5000u);
    EXPECT_EQ(Word(img, 4), 0xA0001000u);
    EXPECT_EQ(Word(img, 5), 80000u) << "decimal";
    EXPECT_EQ(Word(img, 6), 0xA324EB90u);
    // Words 7 to 63 are the 57 reserved ones, so reserved index 0 is word 7 and index 56 is word
    // 63.
    for (size_t i = 7; i < 64; i++) {
        EXPECT_EQ(Word(img, i), 0u) << "reserved word " << i - 7;
    }

    // The data is the data subcommand's for the same seed, the same on every run, and another
    // seed gives other bytes.
    ASSERT_EQ(Tool("data --length 5000 --seed 9 -o " + dir / "a.raw"), 0);
    ASSERT_EQ(Tool("data --length 5000 --seed 10 -o " + dir / "b.raw"), 0);
    // The version words differ from those of the first run on purpose: the data must depend on
    // length and seed, not on the header, so the comparison below starts at byte 256.
    ASSERT_EQ(Tool("wrap --random 5000 --seed 9 -o " + dir / "again.img" + " --ver-num 1 --ver-date 1"), 0);
    const auto raw = ReadFile(dir / "a.raw");
    EXPECT_EQ(raw, std::vector<uint8_t>(img.begin() + 256, img.end()));
    const auto again = ReadFile(dir / "again.img");
    EXPECT_EQ(std::vector<uint8_t>(again.begin() + 256, again.end()), raw);
    EXPECT_NE(ReadFile(dir / "b.raw"), raw);
    // Evenly spread bytes would hold about 5000 / 256, or 20, zeros. The two bounds reject data
    // with no zero byte at all as well as data that is largely zero fill.
    EXPECT_GT(std::count(raw.begin(), raw.end(), 0), 0);
    EXPECT_LT(std::count(raw.begin(), raw.end(), 0), 100) << "bits that BCH and the compare can see";
}

TEST(ImageTool, WrapsAUsersRawFileAndAnEmptyOne)
{
    TempDir dir("image");
    const std::string text = "a raw image the user built elsewhere\n";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool opens it. A named stream could still hold the text in its buffer.
    std::ofstream(dir / "user.raw", std::ios::binary) << text;
    // Opening for output is enough to create the file with no bytes in it.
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
        // Reserved word N sits at 7 + N: "0=1" changes word 7 and "56=0xCAFE" word 63, the last of
        // the header.
        size_t word;
        // The value expected in the file. For "--mem-addr 010" it is 10, not 8: a leading zero
        // does not make a number octal.
        uint32_t value;
    } cases[] = {
        {"--crc32 0x12345678", 0, 0x12345678},  {"--ver-num 0", 1, 0},
        {"--ver-date 0", 2, 0},                 {"--img-len 0xFFFFFFFF", 3, 0xFFFFFFFF},
        {"--mem-addr 010", 4, 10},              {"--flag 0xF", 5, 0xF},
        {"--magic 0xA324EB91", 6, 0xA324EB91},  {"--reserved 0=1", 7, 1},
        {"--reserved 56=0xCAFE", 63, 0xCAFE},
    };
    TempDir dir("image");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        const std::string base = "wrap --random 300 -o " + dir / "x.img";
        std::string args = base + " " + c.option;
        // rfind with position 0 can match at the start of the string alone, so this asks whether
        // the option begins with --ver-num. The tool refuses to wrap without a version number, so
        // one is added unless the case sets its own; adding it regardless would give the option
        // twice.
        if (c.option.rfind("--ver-num", 0) != 0) {
            args += " --ver-num 0x01010000";
        }
        if (c.option.rfind("--ver-date", 0) != 0) {
            args += " --ver-date 0x07E80601";
        }
        ASSERT_EQ(Tool(args), 0);
        const auto img = ReadFile(dir / "x.img");
        ASSERT_EQ(img.size(), 256u + 300u) << "the data stays as long as it is";
        // The words as they stand without the case's option. The CRC covers the data alone, so a
        // changed header word does not alter it, and the load address and flag are 0 when not
        // given.
        const uint32_t computed[7] = {ZlibCrc(img.data() + 256, 300), 0x01010000, 0x07E80601, 300, 0, 0,
                                      0xA324EB90};
        for (size_t w = 0; w < 64; w++) {
            // Checks the whole header for each case, so an option that also disturbed a
            // neighbouring word would fail here, not just one that missed its own.
            EXPECT_EQ(Word(img, w), w == c.word ? c.value : (w < 7 ? computed[w] : 0u)) << "word " << w;
        }
    }
}

TEST(ImageTool, RefusesWhatItCannotMakeWithStatusTwoAndAReason)
{
    TempDir dir("image");
    const std::string out = " -o " + dir / "x.img";
    const std::string ver = " --ver-num 1 --ver-date 1";
    std::ofstream(dir / "raw", std::ios::binary) << "x";
    // Several cases sit just past a limit: 0x100000000 is one more than a 32-bit word holds, and
    // reserved index 57 is one past the last, 56. A length of 4294967296 is 2^32, which would turn
    // into 0 if it were cut to 32 bits before the limit check.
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
        {"wrap --random 10 -o " + dir / "no/such/dir/x.img" + ver, "does not exist"},
        {"data --seed 1" + out, "--length"},
        // No payload carries more than one image alone can have below the result record
        // (ImageTool, AtMostTheLengthThePayloadBuildCanCarry); refused before anything is made.
        {"data --length 99999999999" + out, "--length 99999999999 is more than any payload can carry: at most "},
        {"data --length 4294967296" + out, "at most "},
        {"wrap --random 4294967296" + out + ver, "--random 4294967296 is more than any payload can carry"},
        {"", "subcommand"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::string text;
        EXPECT_EQ(Tool(c.args, &text), 2) << text;
        // For the input that does not exist, the text sought is also its file name, so a message
        // that quotes the path satisfies it.
        EXPECT_THAT(text, HasSubstr(c.message));
    }
    // The directory is new for this test and the refused runs share this output name, so one check
    // after the loop covers them together.
    EXPECT_FALSE(fs::exists(dir / "x.img")) << "nothing written by a refused run";
}

TEST(ImageTool, RefusesAnOutputThatNamesItsInputByAnySpellingOrLink)
{
    TempDir dir("image");
    const std::string raw = dir / "raw.bin";
    std::ofstream(raw, std::ios::binary) << "the user's only copy";
    fs::create_symlink(raw, dir / "link.bin");
    // A hard link is a second name for the same file with no link to follow, so comparing resolved
    // paths would not reveal it; the files' identity has to be compared.
    fs::create_hard_link(raw, dir / "hard.bin");
    fs::create_directory(dir / "sub");
    // Taken after the links are made and before the first run, as the reference for the check at
    // the end.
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
        // The message must repeat both paths as they were typed, such as sub/../raw.bin, not in a
        // resolved form.
        EXPECT_THAT(text, HasSubstr("fwprog-image: --input " + input + " and --output " + output +
                                    " name the same file"));
    }
    std::ifstream in(raw, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "the user's only copy");
    // Writing the same bytes back would pass the content check above but would move the
    // modification time.
    EXPECT_EQ(fs::last_write_time(raw), before) << "the input is not touched";
    EXPECT_FALSE(fs::exists(dir / "x.img"));
}

// The names in a directory, sorted.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ImageTool, RefusesADirectoryOrReadOnlyOutputAndTouchesNoFileOfTheUsers)
{
    TempDir dir("image");
    fs::create_directory(dir / "out");
    std::ofstream(dir / "ro.img", std::ios::binary) << "kept";
    fs::permissions(dir / "ro.img", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string ver = " --ver-num 1 --ver-date 1";
    const std::pair<std::string, std::string> refusals[] = {
        {"data --length 10 -o " + dir / "out", "fwprog-image: --output " + dir / "out" + ": is a directory\n"},
        {"wrap --random 10 -o " + dir / "out/" + ver, "fwprog-image: --output " + dir / "out/" + ": is a directory\n"},
        {"data --length 10 -o " + dir / "ro.img",
         "fwprog-image: --output " + dir / "ro.img" + ": is read-only; refusing to overwrite it\n"},
    };
    for (const auto &[args, message] : refusals) {
        SCOPED_TRACE(args);
        std::string text;
        EXPECT_EQ(Tool(args, &text), 2);
        // The whole output is compared, not a part of it, so an extra line or a dropped trailing
        // slash in "out/" fails too.
        EXPECT_EQ(text, message);
    }
    EXPECT_EQ(ReadFile(dir / "ro.img"), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    EXPECT_EQ(fs::status(dir / "ro.img").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // Files and directories that stand where a temporary file of a careless tool would go are
    // the user's: they are neither used nor removed, whatever they hold.
    fs::create_directories(dir / "x.img.partial/full");
    // The three obstacles fail in different ways: x has a directory with content, which a plain
    // remove cannot delete; y has an empty one, which it can; z has a regular file, which could be
    // silently overwritten.
    fs::create_directory(dir / "y.img.partial");
    std::ofstream(dir / "z.img.partial", std::ios::binary) << "the user's";
    for (const char *name : {"x.img", "y.img", "z.img"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Tool("wrap --random 10 -o " + dir / name + ver), 0);
        // 256 header bytes and 10 data bytes.
        EXPECT_EQ(ReadFile(dir / name).size(), 266u);
    }
    // The complete listing also shows that the successful runs left no temporary file behind under
    // some other name.
    EXPECT_EQ(Names(dir / ""), (std::vector<std::string>{"out", "ro.img", "x.img", "x.img.partial", "y.img",
                                                         "y.img.partial", "z.img", "z.img.partial"}));
    EXPECT_TRUE(fs::exists(dir / "x.img.partial/full"));
    EXPECT_EQ(ReadFile(dir / "z.img.partial").size(), 10u) << "the user's";
}

TEST(ImageTool, AnOutputItReplacesKeepsItsModeAndALinkIsWrittenThrough)
{
    TempDir dir("image");
    std::ofstream(dir / "x.img", std::ios::binary) << "an earlier image";
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement
    // created with default permissions would be noticed.
    fs::permissions(dir / "x.img", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The relative target is resolved from the link's own directory, not from the directory the
    // test runs in.
    fs::create_symlink("x.img", dir / "link.img");
    ASSERT_EQ(Tool("data --length 5 -o " + dir / "link.img"), 0);
    // Renaming a finished file over the output path would replace the link itself with a regular
    // file and leave x.img as it was.
    EXPECT_TRUE(fs::is_symlink(dir / "link.img"));
    EXPECT_EQ(ReadFile(dir / "x.img").size(), 5u);
    EXPECT_EQ(fs::status(dir / "x.img").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ImageTool, AWriteThatFailsLeavesTheOutputAsItWasAndNoPartialFile)
{
    // A file size limit of 1 KiB or less fails the write of 5000 bytes: with SIGXFSZ ignored the
    // write returns an error; otherwise the signal ends the tool in the middle of it.
    TempDir dir("image");
    std::ofstream(dir / "x.img", std::ios::binary) << "an earlier image";
    // An ignored signal stays ignored in the programs a shell starts, so the trap reaches the
    // tool. Both settings are made in the inner sh and end with it, leaving the test process
    // without a limit.
    for (const std::string limit : {"trap '' XFSZ; ulimit -f 1; ", "ulimit -f 1; "}) {
        SCOPED_TRACE(limit);
        std::string text;
        EXPECT_NE(fwtest::RunCommand("sh -c \"" + limit + FWPROG_IMAGE_TOOL + " data --length 5000 -o " +
                                         dir / "x.img" + "\" 2>&1",
                                     &text),
                  0);
        // A signal that ends the tool by its default action runs no cleanup code, so a partial
        // file with a name in this directory would still be listed here.
        EXPECT_EQ(Names(dir / ""), std::vector<std::string>{"x.img"});
        // The length of "an earlier image", the text written before the loop.
        EXPECT_EQ(ReadFile(dir / "x.img").size(), 16u);
    }
}

TEST(ImageTool, AtMostTheLengthThePayloadBuildCanCarry)
{
    // The tool names its limit; the configure check of the payload build (the superbuild's own
    // function) takes one image of that length and refuses one a byte longer.
    TempDir dir("image");
    std::string text;
    ASSERT_EQ(Tool("data --length 99999999999 -o " + dir / "x.raw", &text), 2);
    // The match refers into text instead of copying from it, so the number must be taken out
    // before text receives the next command's output.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("at most ([0-9]+) bytes"))) << text;
    // The limit is read from the tool's own message rather than repeated here, so the test follows
    // it when the payload layout changes.
    const uint64_t most = std::stoull(m[1]);
    EXPECT_GT(most, 30'000'000u) << "about 31 MB";
    // CMake's script mode needs the -D definitions ahead of -P, or the script does not see them.
    EXPECT_EQ(fwtest::RunCommand(std::string(CMAKE_COMMAND) + " -DFWPROG_PAYLOAD=" + FWPROG_PAYLOAD_CMAKE +
                                     " -DIMG_LEN=" + std::to_string(most) + " -P " + FWPROG_FIT_SCRIPT + " 2>&1",
                                 &text),
              0)
        << text;
    EXPECT_NE(fwtest::RunCommand(std::string(CMAKE_COMMAND) + " -DFWPROG_PAYLOAD=" + FWPROG_PAYLOAD_CMAKE +
                                     " -DIMG_LEN=" + std::to_string(most + 1) + " -P " + FWPROG_FIT_SCRIPT + " 2>&1",
                                 &text),
              0);
    // A nonzero status could come from some other failure of the script; the text ties it to the
    // size check.
    EXPECT_THAT(text, HasSubstr("the carried images do not fit below the result"));

    // At the limit the tool writes the data; one byte more, nothing.
    ASSERT_EQ(Tool("data --length " + std::to_string(most) + " -o " + dir / "x.raw"), 0);
    // Asks the file system for the size, which avoids reading some 31 MB into memory.
    EXPECT_EQ(fs::file_size(dir / "x.raw"), most);
    ASSERT_EQ(Tool("data --length " + std::to_string(most + 1) + " -o " + dir / "y.raw", &text), 2);
    EXPECT_THAT(text, HasSubstr("at most " + std::to_string(most) + " bytes"));
    EXPECT_FALSE(fs::exists(dir / "y.raw"));
}

}  // namespace
