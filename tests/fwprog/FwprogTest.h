// Fixture of the partition programming tests: the real firmware on a fresh board with the flash
// manager started as main starts it, blobs laid into the board's memory the way the payload build
// lays them, and a reader of the on-flash records that works on the NAND cells themselves.
//
// Record layouts (partition table entry, meta record) are written here from their definitions,
// field by field; the firmware pins the same offsets with static_assert.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../nand_driver/NandDriverTest.h"

namespace fwprogtest {

using nandtest::kMainBytes;
using nandtest::kPagesPerBlock;
using nandtest::kSpareBytes;

inline constexpr uint32_t kBlockBytes = kMainBytes * kPagesPerBlock;
inline constexpr uint32_t kTotalBlocks = 1024;

// Scratch DRAM for the blobs and records the tests lay down: below the load address, so it is
// clear of the firmware's code, data, payload, buffers and stacks whatever payload is carried.
inline constexpr uint32_t kBlob = 0x00010000;     // an image blob, up to 0x90000 bytes
inline constexpr uint32_t kDtbBlob = 0x000A0000;  // a device tree blob, up to 0x20000 bytes
inline constexpr uint32_t kRecord = 0x000C0000;   // a table (and meta record) to write raw
inline constexpr uint32_t kScratchEnd = 0x000D0000;

// Image header: the first seven words, then 57 reserved words.
inline constexpr uint32_t kImgMagic = 0xA324EB90;
inline constexpr uint32_t kImgHeaderBytes = 256;
inline constexpr uint32_t kVerNum = 0x01010000;   // shown as 1.1.0
inline constexpr uint32_t kVerDate = 0x07E80C12;  // shown as 2024/12/18

struct ImageHeader {
    uint32_t crc32 = 0;
    uint32_t verNum = kVerNum;
    uint32_t verDate = kVerDate;
    uint32_t imgLen = 0;
    uint32_t memAddr = 0;
    uint32_t flag = 0;
    uint32_t magic = kImgMagic;
};

inline uint32_t Crc32(const std::vector<uint8_t> &data)
{
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// A valid header for `data`.
inline ImageHeader HeaderFor(const std::vector<uint8_t> &data)
{
    ImageHeader h;
    h.crc32 = Crc32(data);
    h.imgLen = static_cast<uint32_t>(data.size());
    return h;
}

// Partition-table entry: six header words and the entry magic; table of 4096 bytes with the
// parameter block at 420 (its magic at 1524).
inline constexpr uint32_t kPartMagic = 0x8732DFE6;
inline constexpr uint32_t kEntryBytes = 28;
inline constexpr uint32_t kTableBytes = 4096;
inline constexpr uint32_t kParamOffset = 420, kParamBytes = 1108, kParamMagicOffset = 1524;
inline constexpr uint32_t kTableRsvOffset = 1528;
// Meta record (page 2 of the table's block): 15 entries of 40 bytes (StartBlk, NumBlks, Name).
inline constexpr uint32_t kMetaBytes = 2048;
inline constexpr uint32_t kMetaEntryBytes = 40;
inline constexpr uint32_t kMetaMagic = 0x33219FBD;

struct Entry {
    uint32_t words[7];

    bool operator==(const Entry &) const = default;
};

inline Entry EntryOf(const ImageHeader &h)
{
    return {{h.crc32, h.verNum, h.verDate, h.imgLen, h.memAddr, h.flag, kPartMagic}};
}
inline const Entry kEmptyEntry = {{0, 0, 0, 0, 0, 0, kPartMagic}};
inline const Entry kVoidEntry = {{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}};

inline std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    os << std::hex << "{";
    for (uint32_t w : e.words) {
        os << " 0x" << w;
    }
    return os << " }" << std::dec;
}

inline uint32_t Word(const std::vector<uint8_t> &bytes, uint32_t offset)
{
    return static_cast<uint32_t>(bytes.at(offset)) | static_cast<uint32_t>(bytes.at(offset + 1)) << 8 |
           static_cast<uint32_t>(bytes.at(offset + 2)) << 16 | static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}
inline void PutWord(std::vector<uint8_t> &bytes, uint32_t offset, uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

inline Entry EntryIn(const std::vector<uint8_t> &table, int id)
{
    Entry e;
    for (uint32_t i = 0; i < 7; i++) {
        e.words[i] = Word(table, kEntryBytes * id + 4 * i);
    }
    return e;
}
inline void PutEntry(std::vector<uint8_t> &table, int id, const Entry &e)
{
    for (uint32_t i = 0; i < 7; i++) {
        PutWord(table, kEntryBytes * id + 4 * i, e.words[i]);
    }
}

// The board's partition sizes in bytes by id (its size table), for tests that change one.
inline std::vector<int32_t> BoardSizes()
{
    return {2048, 262144, 524288, 2097152, 8388608, 7340032, 25165824, 0, 0, 0, 0, 0, 8388608, 1048576, 1048576};
}

// Board options with a fault plan (syntax in board/README.md).
inline board::BoardOptions WithFaults(const std::string &plan)
{
    board::BoardOptions options;
    options.faultPlan = plan;
    return options;
}

// A device tree blob compiled by dtc with the given output version.
inline std::vector<uint8_t> DeviceTree(int version)
{
    const std::string base = ::testing::TempDir() + "fwprog_dtb_v" + std::to_string(version) + "_" +
                             std::to_string(::getpid());
    {
        std::ofstream dts(base + ".dts");
        dts << "/dts-v1/;\n/ {\n\tmodel = \"camera board\";\n\tcompatible = \"zorv,tovik\";\n"
               "\t#address-cells = <1>;\n\t#size-cells = <1>;\n"
               "\tmemory@0 { device_type = \"memory\"; reg = <0x0 0x2000000>; };\n};\n";
    }
    const std::string cmd = "dtc -q -I dts -O dtb -V " + std::to_string(version) + " -o " + base +
                            ".dtb " + base + ".dts 2>&1";
    std::string out;
    if (fwtest::RunCommand(cmd, &out) != 0) {
        ADD_FAILURE() << cmd << ": " << out;
        return {};
    }
    std::ifstream in(base + ".dtb", std::ios::binary);
    std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((base + ".dts").c_str());
    std::remove((base + ".dtb").c_str());
    return blob;
}

class FwprogTest : public nandtest::NandDriverTest {
protected:
    explicit FwprogTest(const board::BoardOptions &options = {}) : NandDriverTest(options) {}

    void SetUp() override
    {
        NandDriverTest::SetUp();
        // Thousands of page transfers per test: the bus trace would only cost time.
        m().trace().Enable(false);
        ASSERT_LE(kScratchEnd, m().Sym("__BEGIN_FIRMWARE_IMAGE__"));
    }

    // No page may be programmed twice between erases, except the bad-block marker pages 2 and 3
    // of a block that carries the mark.
    void TearDown() override
    {
        for (const board::nand::Reprogram &r : board().nand().Reprograms()) {
            const uint8_t marker = board().nand().Cells(r.block * kPagesPerBlock + r.page)[kMainBytes];
            EXPECT_TRUE((r.page == 2 || r.page == 3) && marker != 0xFF)
                << "block " << r.block << " page " << r.page << " programmed " << r.programs
                << " times since its erase";
        }
    }

    // The flash manager's start as main runs it: flash path, clock record, initialisation with
    // the fitted device's description. Sizes given replace the board's partition sizes first,
    // so that both layouts follow them.
    void StartFlash(const std::vector<int32_t> &sizes = {})
    {
        if (!sizes.empty()) {
            ASSERT_EQ(sizes.size(), 15u);
            m().Write(m().Sym("ZorvFW_PartitionSize"), sizes.data(), 4 * sizes.size());
        }
        BringUp();
        SetCorePllHz(432'000'000);
        ASSERT_EQ(m().Call("ZorvNonOS_NandInit", {m().Sym("ZorvNAND_DevInfo")}), 0u);
    }
    // main's erase pass: every page of the device erased, as each image of a run finds it.
    void EraseAll()
    {
        m().Call("ZorvNonOS_NandForceEraseAll");
        m().ClearConsole();
    }

    // A blob as the payload build lays it: header, data, then 2048 - (ImgLen mod 2048) zero
    // bytes (or no fill). Returns the blob length.
    uint32_t LayBlob(uint32_t at, const ImageHeader &h, const std::vector<uint8_t> &data, bool fill = true)
    {
        std::vector<uint8_t> blob(kImgHeaderBytes, 0);
        const uint32_t words[7] = {h.crc32, h.verNum, h.verDate, h.imgLen, h.memAddr, h.flag, h.magic};
        for (uint32_t i = 0; i < 7; i++) {
            PutWord(blob, 4 * i, words[i]);
        }
        blob.insert(blob.end(), data.begin(), data.end());
        if (fill) {
            blob.resize(blob.size() + kMainBytes - data.size() % kMainBytes, 0);
        }
        m().Write(at, blob.data(), blob.size());
        return static_cast<uint32_t>(blob.size());
    }
    // The device tree blob, published the way main publishes it.
    void CarryDtb(const ImageHeader &h, const std::vector<uint8_t> &data)
    {
        const uint32_t len = LayBlob(kDtbBlob, h, data);
        m().Write32(m().Sym("DtbImageBegin"), kDtbBlob);
        m().Write32(m().Sym("DtbImageEnd"), kDtbBlob + len);
    }

    int NandPart(int id, uint32_t image, uint32_t len)
    {
        return static_cast<int32_t>(m().Call("ZorvFWPROG_NandPart", {static_cast<uint32_t>(id), image, len}));
    }
    int EraseNandPart(int id)
    {
        return static_cast<int32_t>(m().Call("ZorvFWPROG_EraseNandPart", {static_cast<uint32_t>(id)}));
    }

    uint32_t FwStart(int id) { return m().Read32(m().Sym("ZorvNAND_FwPartInfo") + 4 * id); }
    uint32_t FwBlocks(int id) { return m().Read32(m().Sym("ZorvNAND_FwPartInfo") + 40 + 4 * id); }

    // Calls of a firmware function from here on.
    std::shared_ptr<int> CountCalls(const char *name)
    {
        auto n = std::make_shared<int>(0);
        m().OnExecute(m().Sym(name), [n](board::Machine &) { (*n)++; });
        return n;
    }

    // Console.
    bool Printed(const std::string &text) const
    {
        for (const std::string &line : const_cast<FwprogTest *>(this)->m().Console()) {
            if (line == text) {
                return true;
            }
        }
        return false;
    }
    // Position of the first console message equal to `text`, -1 when there is none.
    long IndexOf(const std::string &text)
    {
        const std::vector<std::string> &c = m().Console();
        const auto at = std::find(c.begin(), c.end(), text);
        return at == c.end() ? -1 : static_cast<long>(at - c.begin());
    }
    bool PrintedContaining(const std::string &text)
    {
        for (const std::string &line : m().Console()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> PrintedStartingWith(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const std::string &line : m().Console()) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Flash, read from the cells.
    const uint8_t *Page(uint32_t block, uint32_t page) { return board().nand().Cells(block * kPagesPerBlock + page); }
    std::vector<uint8_t> MainBytes(uint32_t block, uint32_t firstPage, uint32_t pages)
    {
        std::vector<uint8_t> out;
        for (uint32_t p = firstPage; p < firstPage + pages; p++) {
            out.insert(out.end(), Page(block, p), Page(block, p) + kMainBytes);
        }
        return out;
    }
    bool BlockErased(uint32_t block)
    {
        for (uint32_t p = 0; p < kPagesPerBlock; p++) {
            const uint8_t *c = Page(block, p);
            for (uint32_t i = 0; i < kMainBytes + kSpareBytes; i++) {
                if (c[i] != 0xFF) {
                    return false;
                }
            }
        }
        return true;
    }
    // Pages programmed since their last erase, over the whole device.
    uint32_t ProgrammedPages()
    {
        uint32_t n = 0;
        for (uint32_t p = 0; p < kTotalBlocks * kPagesPerBlock; p++) {
            n += board().nand().ProgramCount(p) != 0 ? 1 : 0;
        }
        return n;
    }
    // `data` page after page from page 0 of `block` on, the rest of the last page zero (the
    // blob's fill); the pages after it in that block erased.
    void ExpectImageAt(uint32_t block, const std::vector<uint8_t> &data)
    {
        const uint32_t pages = std::max<uint32_t>(1, (data.size() + kMainBytes - 1) / kMainBytes);
        std::vector<uint8_t> padded = data;
        padded.resize(pages * kMainBytes, 0);
        for (uint32_t p = 0; p < pages; p++) {
            const uint8_t *c = Page(block + p / kPagesPerBlock, p % kPagesPerBlock);
            ASSERT_TRUE(std::equal(c, c + kMainBytes, padded.begin() + p * kMainBytes))
                << "image page " << p << " at block " << block + p / kPagesPerBlock;
        }
        const uint32_t last = block + (pages - 1) / kPagesPerBlock;
        for (uint32_t p = pages % kPagesPerBlock; p != 0 && p < kPagesPerBlock; p++) {
            EXPECT_EQ(board().nand().ProgramCount(last * kPagesPerBlock + p), 0u) << "page " << p << " after the image";
        }
    }

    // The table and the meta record in partition 1 (block 1 unless a test marks it bad).
    std::vector<uint8_t> TableOnFlash(uint32_t block = 1) { return MainBytes(block, 0, 2); }
    std::vector<uint8_t> MetaOnFlash(uint32_t block = 1) { return MainBytes(block, 2, 1); }

    // A table (and optionally the meta record behind it) written into partition 1 as it stands,
    // through the image writer, so that a test can lay one the table writer would not leave.
    void WriteRawTable(const std::vector<uint8_t> &table, const std::vector<uint8_t> &meta = {})
    {
        std::vector<uint8_t> bytes = table;
        bytes.insert(bytes.end(), meta.begin(), meta.end());
        m().Write(kRecord, bytes.data(), bytes.size());
        ASSERT_EQ(m().Call("ZorvNonOS_NandProgBlock", {kRecord, static_cast<uint32_t>(bytes.size()), 1, 2, 0, 0}), 0u);
        m().ClearConsole();
    }
};

}  // namespace fwprogtest
