// The payload as the built firmware carries it, read back from its ELF and its raw image: each
// blob on a 2048-byte boundary between its labels, header, data from the generator, fill and the
// zero gaps, and the carried-image table's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <zlib.h>

#include "Firmware.h"
#include "ImageTool.h"
#include "Machine.h"

namespace {

constexpr uint32_t kVerNum = 0x01010000;   // 1.1.0
constexpr uint32_t kVerDate = 0x07E80601;  // the default configuration's date
constexpr uint32_t kSysMemAddr = 0xA0001000;

struct Image {
    const char *kind;
    uint32_t imgLen;
    uint64_t seed;
    // Header words as the build must carry them; Crc32 nullopt: the data's own.
    std::optional<uint32_t> crc32;
    uint32_t verNum, verDate, memAddr, flag, magic;
};

struct Payload {
    const char *name;
    const char *elf;
    const char *bin;
    std::vector<Image> images;
};

// Kinds in the carried-image table's order of words.
const char *const kTableKinds[] = {"bst", "bld", "pba", "sys", "rom", "dsp", "lnx", "dtb", "rfs"};

const Payload kPayloads[] = {
    // The default job: lengths of the configuration, Flag = ImgLen << 4 for sys, dsp and rom.
    {"Default",
     FWPROG_ELF,
     FWPROG_BIN,
     {{"bst", 2048, 1, {}, kVerNum, kVerDate, 0, 0, image::kMagic},
      {"bld", 73916, 2, {}, kVerNum, kVerDate, 0, 0, image::kMagic},
      {"sys", 5334080, 4, {}, kVerNum, kVerDate, kSysMemAddr, 5334080u << 4, image::kMagic},
      {"dsp", 5074944, 5, {}, kVerNum, kVerDate, 0, 5074944u << 4, image::kMagic},
      {"rom", 20566016, 6, {}, kVerNum, kVerDate, 0, 20566016u << 4, image::kMagic}}},
    // tests/CMakeLists.txt: every kind, edge lengths, and headers the programmer would refuse.
    {"EveryKindWithEdgeLengthsAndBadHeaders",
     FWPROG_VARIANT_LAYOUT_ELF,
     FWPROG_VARIANT_LAYOUT_BIN,
     {{"bst", 2047, 101, {}, kVerNum, kVerDate, 0, 0, image::kMagic},
      {"bld", 4096, 102, {}, kVerNum, kVerDate, 0, 0, image::kMagic},
      {"pba", 307201, 103, {}, kVerNum, kVerDate, 0, 0, 0x12345678},
      {"sys", 200000, 104, {}, 0, kVerDate, kSysMemAddr, 200000u << 4, image::kMagic},
      {"dsp", 0, 105, {}, kVerNum, kVerDate, 0, 0, image::kMagic},
      {"rom", 2049, 106, {}, kVerNum, 0, 0, 2049u << 4, image::kMagic},
      {"lnx", 1, 107, 0xDEADBEEF, kVerNum, kVerDate, 0, 0, image::kMagic},
      {"dtb", 1000, 108, {}, kVerNum, kVerDate, 0x80000000, 0x5, image::kMagic},
      {"rfs", 65536, 109, {}, kVerNum, kVerDate, 0, 0, image::kMagic}}},
    {"None", FWPROG_VARIANT_NONE_ELF, FWPROG_VARIANT_NONE_BIN, {}},
};

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

bool AllZero(const std::vector<uint8_t> &bytes, size_t from, size_t to)
{
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t b) { return b == 0; });
}

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const Payload &row, std::ostream *os) { *os << row.name; }

class PayloadLayoutTest : public testing::TestWithParam<Payload> {
protected:
    void SetUp() override { m_.LoadElf(GetParam().elf); }

    // The table word of a kind, by its symbol (begin_bst_image ...).
    uint32_t Word(const char *which, const char *kind)
    {
        return m_.Read32(m_.Sym(std::string(which) + "_" + kind + "_image"));
    }

    board::Machine m_;
};

TEST_P(PayloadLayoutTest, TableWordsAndLabelsBoundEachBlobOnA2048ByteBoundary)
{
    for (const char *kind : kTableKinds) {
        SCOPED_TRACE(kind);
        const auto carried = std::find_if(GetParam().images.begin(), GetParam().images.end(),
                                          [&](const Image &i) { return std::string(i.kind) == kind; });
        const uint32_t begin = Word("begin", kind), end = Word("end", kind);
        if (carried == GetParam().images.end()) {
            EXPECT_EQ(begin, 0u);
            EXPECT_EQ(end, 0u);
            EXPECT_FALSE(m_.FindSymbol("__BEGIN_" + Upper(kind) + "_IMAGE__"));
            continue;
        }
        EXPECT_EQ(begin, m_.Sym("__BEGIN_" + Upper(kind) + "_IMAGE__"));
        EXPECT_EQ(end, m_.Sym("__END_" + Upper(kind) + "_IMAGE__"));
        EXPECT_EQ(begin % 2048, 0u);
        EXPECT_EQ(end - begin, 256 + 2048 * (carried->imgLen / 2048 + 1)) << "header, data and fill";
    }
}

TEST_P(PayloadLayoutTest, BlobsHoldHeaderDataAndFillWithZerosBetweenThemAsTheHostLoadsThem)
{
    // What the host loads: the raw image from the load address to __END_FIRMWARE_IMAGE__.
    const std::vector<uint8_t> bin = ReadFile(GetParam().bin);
    const uint32_t loadedEnd = m_.Sym("__END_FIRMWARE_IMAGE__");
    ASSERT_EQ(bin.size(), loadedEnd - board::kLoadAddress);

    std::vector<std::pair<uint32_t, uint32_t>> blobs;  // [begin, end) in load order
    for (const Image &img : GetParam().images) {
        SCOPED_TRACE(img.kind);
        const uint32_t begin = Word("begin", img.kind), end = Word("end", img.kind);
        ASSERT_LE(end, loadedEnd) << "the blob is loaded";
        blobs.emplace_back(begin, end);
        const size_t at = begin - board::kLoadAddress;

        const image::Header h = image::Header::FromBytes(bin.data() + at);
        const std::vector<uint8_t> data = image::GenerateData(img.seed, img.imgLen);
        const uint32_t crc = static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
        EXPECT_EQ(h.words[image::kCrc32], img.crc32.value_or(crc));
        EXPECT_EQ(h.words[image::kVerNum], img.verNum);
        EXPECT_EQ(h.words[image::kVerDate], img.verDate);
        EXPECT_EQ(h.words[image::kImgLen], img.imgLen);
        EXPECT_EQ(h.words[image::kMemAddr], img.memAddr);
        EXPECT_EQ(h.words[image::kFlag], img.flag);
        EXPECT_EQ(h.words[image::kMagicWord], img.magic);
        EXPECT_TRUE(AllZero(bin, at + 28, at + 256)) << "Reserved";
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bin.begin() + static_cast<std::ptrdiff_t>(at + 256)))
            << "the data bytes are the generator's";
        EXPECT_TRUE(AllZero(bin, at + 256 + img.imgLen, end - board::kLoadAddress)) << "fill";
        const auto first = bin.begin() + static_cast<std::ptrdiff_t>(at);
        EXPECT_EQ(m_.ReadBytes(begin, 512), std::vector<uint8_t>(first, first + 512))
            << "the ELF and the raw image agree";
    }
    std::sort(blobs.begin(), blobs.end());
    for (size_t i = 1; i < blobs.size(); i++) {
        EXPECT_LE(blobs[i - 1].second, blobs[i].first) << "blobs do not overlap";
        EXPECT_LT(blobs[i].first - blobs[i - 1].second, 2048u) << "no more than the alignment between";
        EXPECT_TRUE(AllZero(bin, blobs[i - 1].second - board::kLoadAddress,
                            blobs[i].first - board::kLoadAddress))
            << "zeros between blobs";
    }
    if (!blobs.empty()) {
        EXPECT_EQ(blobs.back().second, loadedEnd) << "the last blob ends the loaded image";
    }
}

TEST_P(PayloadLayoutTest, TheProgramTakesAtLeastWhatTheConfigureCheckCountsBesideTheBlobs)
{
    // The configure refuses a payload by the least the program takes in front of its blobs and
    // behind them (cmake/FwprogPayload.cmake); a program that took less would be refused a payload
    // it could carry.
    const uint32_t loadedEnd = m_.Sym("__END_FIRMWARE_IMAGE__");
    uint32_t firstBlob = loadedEnd;
    for (const Image &img : GetParam().images) {
        firstBlob = std::min(firstBlob, Word("begin", img.kind));
    }
    EXPECT_GE(firstBlob - board::kLoadAddress, uint32_t{FWPROG_PROGRAM_FRONT_AT_LEAST}) << "code and data";
    const uint32_t behind = m_.Sym("end") - (loadedEnd + 511) / 512 * 512;
    EXPECT_GE(behind, uint32_t{FWPROG_PROGRAM_BEHIND_AT_LEAST}) << "buffers and stacks";
}

INSTANTIATE_TEST_SUITE_P(Builds, PayloadLayoutTest, testing::ValuesIn(kPayloads),
                         [](const auto &info) { return std::string(info.param.name); });

// The build warns about the kinds whose partition has size 0 in the firmware's size table, and
// only about those.
TEST(PayloadKinds, TheBuildWarnsAboutExactlyTheKindsWhosePartitionHasNoRoom)
{
    const std::pair<const char *, int> kPartitionOfKind[] = {{"bst", 0}, {"bld", 2}, {"pba", 3}, {"sys", 4},
                                                             {"dsp", 5}, {"rom", 6}, {"lnx", 7}, {"rfs", 8}};
    const std::string roomless = std::string(",") + FWPROG_PAYLOAD_ROOMLESS_KINDS + ",";
    board::Machine m;
    m.LoadElf(FWPROG_ELF);
    for (const auto &[kind, id] : kPartitionOfKind) {
        SCOPED_TRACE(kind);
        const uint32_t size = m.Read32(m.Sym("ZorvFW_PartitionSize") + 4 * static_cast<uint32_t>(id));
        EXPECT_EQ(size == 0, roomless.find(std::string(",") + kind + ",") != std::string::npos)
            << "partition " << id << " has " << size << " bytes";
    }
}

}  // namespace
