// Whole runs of the programmer and what they must leave: the flash as the tests' own reader sees
// it (every page of the device accounted for), the console's image messages and report, and the
// end of the run.
//
// Everything expected is built here from the carried blobs in the ELF file and from the record
// formats, never read from the firmware's memory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Board.h"
#include "FlashReader.h"
#include "HostRun.h"

namespace e2e {

using namespace flashread;

inline constexpr uint32_t kResultMagic = 0xB0329AC3;

// The record words of the default job, by partition id: the low 24 bits of each blob's length.
inline constexpr std::array<uint32_t, 15> kDefaultFlags = {0x00001100, 0, 0x00012900, 0, 0x00516900,
                                                          0x004D7900, 0x0039D900};

inline const char *const kPartitionNames[15] = {
    "Bootstrap",       "Partition Table",         "Bootloader",    "SD Firmware Update Code",
    "System Software", "DSP uCode",               "System ROM Data", "Linux Kernel",
    "Linux Root FS",   "Linux Hibernation Image", "Storage1",      "Storage2",
    "Index for Video Recording", "User Settings", "Calibration Data",
};

// The media partitions 10-14 from the top of the device without a bad block there.
inline constexpr std::array<Range, 5> kMediaLayout = {{{335, 573}, {908, 0}, {908, 88}, {996, 13}, {1009, 13}}};

// The load regions the meta record reports in this configuration.
struct LoadRegions {
    uint32_t roStart0 = 0xA0001000, roSize0 = 0x4822F4, rwStart0 = 0xA04A9000, rwSize0 = 0x6E03C;
    uint32_t roStart5 = 0xA0483300, rwStart5 = 0xA0517040;
    uint32_t stubStart = 0xA03ACEF0, stubSize = 0x48, dspStart = 0xA0484000, dspSize = 0x24A78;
};

// What a run must leave on the flash.
struct FlashExpectation {
    std::vector<CarriedImage> images;
    std::set<int> refused;           // partitions whose image was refused: nothing written
    std::set<uint32_t> factoryBad;   // blocks with a factory mark that no erase or program changes
    struct Marked {
        uint32_t block;
        uint32_t failedPage;         // its pages before this one hold data, the rest is erased
    };
    std::vector<Marked> marked;      // blocks the run marked late developed
    struct Copies {
        uint32_t main, mirror;
    };
    std::optional<Copies> bbtCopies; // when the bad block table copies must be on the flash
    std::array<Range, 5> media = kMediaLayout;
    // The controller's parity of every programmed page: the most costly check, under a sanitizer
    // most of all.
    bool checkEcc = true;
};

// A directory of its own per test, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        char templ[] = "/tmp/fwprog-e2e-XXXXXX";
        if (mkdtemp(templ) == nullptr) {
            throw std::runtime_error("cannot make a temporary directory");
        }
        path_ = templ;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Problems, one per line, for a failure message.
inline std::string Lines(const std::vector<std::string> &problems)
{
    std::string out;
    for (const std::string &p : problems) {
        out += "\n  " + p;
    }
    return out;
}

namespace detail {

inline void Put32(std::vector<uint8_t> &bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Collects what differs; a wrong image would otherwise give thousands of lines.
class Problems {
public:
    void Add(const std::string &what)
    {
        if (list_.size() < 25) {
            list_.push_back(what);
        }
        count_++;
    }
    std::vector<std::string> Take()
    {
        if (count_ > list_.size()) {
            list_.push_back("... " + std::to_string(count_ - list_.size()) + " more");
        }
        return std::move(list_);
    }

private:
    std::vector<std::string> list_;
    size_t count_ = 0;
};

inline std::string Where(uint32_t block, uint32_t page)
{
    return "block " + std::to_string(block) + " page " + std::to_string(page);
}

// Up to one page; memcmp keeps the scan of the whole device quick in a sanitizer build too.
inline bool AllFF(const uint8_t *p, size_t n)
{
    static const std::vector<uint8_t> erased(kPageBytes, 0xFF);
    return n <= erased.size() && std::memcmp(p, erased.data(), n) == 0;
}

}  // namespace detail

// The partition table the run leaves: cleared whole by the first image, entries 0-9 valid (an
// image's header words, or empty), entries 10-14 zero, the parameter block zero with its magic.
inline std::vector<uint8_t> ExpectedPartTable(const FlashExpectation &e)
{
    std::vector<uint8_t> t(4096, 0);
    for (int i = 0; i < 10; i++) {
        detail::Put32(t, 28 * i + 24, kPartMagic);
    }
    for (const CarriedImage &image : e.images) {
        if (image.partition < 0 || e.refused.count(image.partition) != 0) {
            continue;
        }
        const ImageHeader &h = image.header;
        const uint32_t words[6] = {h.crc32, h.verNum, h.verDate, h.imgLen, h.memAddr, h.flag};
        for (int w = 0; w < 6; w++) {
            detail::Put32(t, 28 * image.partition + 4 * w, words[w]);
        }
    }
    detail::Put32(t, 1524, kPartMagic);
    return t;
}

// The meta record: names and ranges of the fifteen partitions, magic, load regions, CRC-32.
inline std::vector<uint8_t> ExpectedMeta(const FlashExpectation &e, const LoadRegions &r = {})
{
    std::vector<uint8_t> m(2048, 0);
    for (uint32_t i = 0; i < kPartitions; i++) {
        const Range range = i < 10 ? kFirmwareLayout[i] : e.media[i - 10];
        detail::Put32(m, 40 * i, range.startBlk);
        detail::Put32(m, 40 * i + 4, range.numBlks);
        std::memcpy(m.data() + 40 * i + 8, kPartitionNames[i], std::strlen(kPartitionNames[i]));
    }
    detail::Put32(m, 600, kMetaMagic);
    const uint32_t pl = 792;
    detail::Put32(m, pl + 0, r.roStart0);
    detail::Put32(m, pl + 20, r.roStart5);
    detail::Put32(m, pl + 24, r.rwStart0);
    detail::Put32(m, pl + 44, r.rwStart5);
    detail::Put32(m, pl + 48, r.roSize0);
    detail::Put32(m, pl + 72, r.rwSize0);
    detail::Put32(m, pl + 96, r.stubStart);
    detail::Put32(m, pl + 100, r.stubSize);
    detail::Put32(m, pl + 104, r.dspStart);
    detail::Put32(m, pl + 108, r.dspSize);
    detail::Put32(m, 904, static_cast<uint32_t>(crc32_z(0, m.data(), 948)));
    return m;
}

// Every page of the device against what the run must have left; empty when all is as it must be.
inline std::vector<std::string> FlashProblems(const Flash &flash, const FlashExpectation &e)
{
    using detail::Where;
    detail::Problems problems;
    std::vector<bool> accounted(size_t{kBlocks} * kPagesPerBlock, false);

    std::array<Kind, kBlocks> kinds{};
    for (uint32_t b : e.factoryBad) {
        kinds[b] = Kind::InitialBad;
    }
    for (const auto &m : e.marked) {
        kinds[m.block] = Kind::LateBad;
    }
    const auto bad = [&](uint32_t b) { return kinds[b] != Kind::Good; };

    // A page programmed with ECC: its main bytes, spare chunk bytes 0-5 as handed (0xFF, or the
    // table copy's signature in bytes 1-4 of chunk 0; the bad-block byte of a marked page 0x00)
    // and the controller's parity over them.
    const auto programmed = [&](uint32_t block, uint32_t page, const uint8_t *main, const char *signature,
                                uint8_t badBlockByte, const std::string &what) {
        accounted[block * kPagesPerBlock + page] = true;
        const uint8_t *cells = flash.Main(block, page);
        if (std::memcmp(cells, main, kMainBytes) != 0) {
            const uint32_t i = static_cast<uint32_t>(std::mismatch(cells, cells + kMainBytes, main).first - cells);
            char buf[64];
            std::snprintf(buf, sizeof buf, ": main byte %u is 0x%02X, not 0x%02X", i, cells[i], main[i]);
            problems.Add(Where(block, page) + " (" + what + ")" + buf);
            return;
        }
        const uint8_t *spare = flash.Spare(block, page);
        for (uint32_t chunk = 0; chunk < kSpareBytes / 16; chunk++) {
            for (uint32_t i = 0; i < 6; i++) {
                uint8_t want = 0xFF;
                if (chunk == 0 && i == 0) {
                    want = badBlockByte;
                } else if (chunk == 0 && signature != nullptr && i <= 4) {
                    want = static_cast<uint8_t>(signature[i - 1]);
                }
                if (spare[16 * chunk + i] != want) {
                    problems.Add(Where(block, page) + " (" + what + "): spare byte " +
                                 std::to_string(16 * chunk + i) + " is not as handed to the controller");
                    return;
                }
            }
        }
        if (e.checkEcc && !EccMatches(flash, block, page)) {
            problems.Add(Where(block, page) + " (" + what + "): the ECC does not match the page");
        }
    };

    // Bad blocks as the booting software takes them.
    const BadBlocks read = ReadBadBlocks(flash);
    if (e.bbtCopies) {
        const auto main = FindBbt(flash, false);
        const auto mirror = FindBbt(flash, true);
        if (!main || main->block != e.bbtCopies->main) {
            problems.Add("no main table copy in block " + std::to_string(e.bbtCopies->main));
        }
        if (!mirror || mirror->block != e.bbtCopies->mirror) {
            problems.Add("no mirror table copy in block " + std::to_string(e.bbtCopies->mirror));
        }
        if (main && mirror && main->kinds != mirror->kinds) {
            problems.Add("the two table copies differ");
        }
    } else if (read.source != BadBlocks::Source::MarkBytes) {
        problems.Add("a bad block table copy is on the flash");
    }
    for (uint32_t b = 0; b < kBlocks; b++) {
        if (read.kinds[b] != kinds[b]) {
            problems.Add("block " + std::to_string(b) + " reads as kind " +
                         std::to_string(static_cast<int>(read.kinds[b])) + ", not " +
                         std::to_string(static_cast<int>(kinds[b])));
        }
    }

    // Each image page by page over the good blocks of its partition; a block marked while it was
    // being written holds the start of the data that the next good block holds again.
    for (const CarriedImage &image : e.images) {
        if (image.partition < 0 || e.refused.count(image.partition) != 0) {
            continue;
        }
        const Range range = kFirmwareLayout[image.partition];
        uint32_t page = 0;
        const FlashExpectation::Marked *pending = nullptr;
        for (uint32_t b = range.startBlk; b < range.startBlk + range.numBlks && page < image.Pages(); b++) {
            if (bad(b)) {
                for (const auto &m : e.marked) {
                    if (m.block == b) {
                        pending = &m;
                    }
                }
                continue;
            }
            if (pending) {
                for (uint32_t p = 0; p < pending->failedPage && page + p < image.Pages(); p++) {
                    const uint8_t bi = (p == 2 || p == 3) ? 0x00 : 0xFF;
                    programmed(pending->block, p, image.Page(page + p).data(), nullptr, bi,
                               image.kind + " page " + std::to_string(page + p) + " before the failure");
                }
                pending = nullptr;
            }
            for (uint32_t p = 0; p < kPagesPerBlock && page < image.Pages(); p++, page++) {
                programmed(b, p, image.Page(page).data(), nullptr, 0xFF, image.kind + " page " + std::to_string(page));
            }
        }
        if (page < image.Pages()) {
            problems.Add(image.kind + ": partition " + std::to_string(image.partition) + " cannot hold it");
        }
        const auto data = ReadRange(flash, read, range.startBlk, range.numBlks, image.header.imgLen);
        if (!data || !std::equal(data->begin(), data->end(), image.blob.begin() + kImageHeaderBytes)) {
            problems.Add(image.kind + ": partition " + std::to_string(image.partition) +
                         " read over its good blocks is not the image");
        }
    }

    // The partition table and the meta record in the table partition's first good block, once
    // an image has been recorded.
    bool recorded = false;
    for (const CarriedImage &image : e.images) {
        recorded = recorded || (image.partition >= 0 && e.refused.count(image.partition) == 0);
    }
    if (recorded) {
        const auto block = FirstGood(read, kFirmwareLayout[1].startBlk, kFirmwareLayout[1].numBlks);
        if (!block) {
            problems.Add("the table partition has no good block");
        } else {
            const std::vector<uint8_t> table = ExpectedPartTable(e);
            const std::vector<uint8_t> meta = ExpectedMeta(e);
            programmed(*block, 0, table.data(), nullptr, 0xFF, "partition table");
            programmed(*block, 1, table.data() + kMainBytes, nullptr, 0xFF, "partition table");
            programmed(*block, 2, meta.data(), nullptr, 0xFF, "meta record");
            if (ReadMeta(flash, *block).ComputedCrc() != ReadMeta(flash, *block).crc32) {
                problems.Add("the meta record's CRC-32 does not cover it");
            }
        }
    }

    // The table copies: page 0 of each, the kinds stored complemented.
    if (e.bbtCopies) {
        std::vector<uint8_t> main(kMainBytes, 0xFF);
        for (uint32_t b = 0; b < kBlocks; b++) {
            const uint32_t shift = 2 * (b % 4);
            if (kinds[b] == Kind::InitialBad) {
                main[b / 4] &= static_cast<uint8_t>(~(3u << shift));
            } else if (kinds[b] == Kind::LateBad) {
                main[b / 4] &= static_cast<uint8_t>(~(1u << shift));
            }
        }
        programmed(e.bbtCopies->main, 0, main.data(), "Bbt2", 0xFF, "main table copy");
        programmed(e.bbtCopies->mirror, 0, main.data(), "3tbB", 0xFF, "mirror table copy");
    }

    // Everything else erased; a factory-bad block keeps its mark in page 0 and nothing more, a
    // marked block its marks in pages 2 and 3.
    for (uint32_t b = 0; b < kBlocks; b++) {
        for (uint32_t p = 0; p < kPagesPerBlock; p++) {
            if (accounted[b * kPagesPerBlock + p]) {
                continue;
            }
            const uint8_t *main = flash.Main(b, p);
            const uint8_t *spare = flash.Spare(b, p);
            uint8_t badBlockByte = 0xFF;
            if (kinds[b] == Kind::InitialBad && p == 0) {
                badBlockByte = 0x00;
            } else if (kinds[b] == Kind::LateBad && (p == 2 || p == 3)) {
                badBlockByte = 0x00;
            }
            if (!detail::AllFF(main, kMainBytes) || spare[0] != badBlockByte ||
                !detail::AllFF(spare + 1, kSpareBytes - 1)) {
                problems.Add(Where(b, p) + " is not " + (badBlockByte == 0xFF ? "erased" : "erased but for its mark"));
            }
        }
    }
    return problems.Take();
}

// Reads the cells of a board's device in place.
inline Flash FlashOf(board::Board &b)
{
    return Flash([&b](uint32_t page) { return b.nand().Cells(page); });
}

// A run on a board in this process, without the bus trace: a whole run is tens of thousands of
// page transfers.
inline host::RunReport RunOnBoard(board::Board &b, const std::string &bin, const std::string &elf)
{
    b.machine().trace().Enable(false);
    host::RunOptions options;
    options.image = bin;
    options.symbols = elf;
    return host::RunImage(b, options);
}

// No page was programmed twice since its erase but the marker pages 2 and 3 of a block that
// carries the mark.
inline void ExpectOnlyMarkerReprograms(const std::vector<board::nand::Reprogram> &reprograms, const Flash &flash)
{
    for (const board::nand::Reprogram &r : reprograms) {
        EXPECT_TRUE((r.page == 2 || r.page == 3) && flash.Spare(r.block, r.page)[0] != 0xFF)
            << "block " << r.block << " page " << r.page << " programmed " << r.programs << " times since its erase";
    }
}

// The flash a run left on the board: no page programmed twice but marker pages, and every page as
// the expectation says.
inline void ExpectFlashAfterRun(board::Board &b, const host::RunReport &report, const FlashExpectation &expected)
{
    const Flash flash = FlashOf(b);
    ExpectOnlyMarkerReprograms(report.reprograms, flash);
    const std::vector<std::string> problems = FlashProblems(flash, expected);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// The seven header lines main prints before each image.
inline std::vector<std::string> HeaderLines(const ImageHeader &h)
{
    const auto line = [](const char *format, auto... values) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, values...);
        return std::string(buf);
    };
    const auto d = [](uint32_t v) { return static_cast<int>(v); };
    return {line("\r\tCrc32  :\t0x%x\n", h.crc32),
            line("\r\tVersion:\t%d.%d.%d\n", d(h.verNum >> 24), d((h.verNum >> 16) & 0xFF), d(h.verNum & 0xFFFF)),
            line("\r\tVerDate:\t%d/%d/%d\n", d(h.verDate >> 16), d((h.verDate >> 8) & 0xFF), d(h.verDate & 0xFF)),
            line("\r\tImgLen :\t%d\n", d(h.imgLen)),
            line("\r\tMemAddr:\t0x%x\n", h.memAddr),
            line("\r\tFlag   :\t0x%x\n", h.flag & 0xF),
            line("\r\tMagic  :\t0x%x\n", h.magic)};
}

// The last `n` messages of the console (all of them when there are fewer).
inline std::vector<std::string> LastMessages(const std::vector<std::string> &console, size_t n)
{
    return {console.end() - static_cast<std::ptrdiff_t>(std::min(n, console.size())), console.end()};
}

// The end of the console: the report rows in partition order, the verdict, the hand-over line.
inline std::vector<std::string> ReportTail(const std::vector<CarriedImage> &images, const std::set<int> &failed)
{
    std::vector<std::string> tail = {"\r\n------ Report ------\r\n"};
    for (const CarriedImage &image : images) {
        if (image.partition < 0) {
            continue;
        }
        char row[64];
        std::snprintf(row, sizeof row, "\r%-26s:\t", kPartitionNames[image.partition]);
        tail.push_back(row);
        tail.push_back(failed.count(image.partition) != 0 ? "FAILED!\n" : "success\n");
    }
    tail.push_back(failed.empty() ? "\r\n\t- Program Terminated: SUCCESS -\r\n"
                                  : "\r\n\t- Program Terminated: FAIL -\r\n");
    tail.push_back("\r\n\t- Re-enter USB Download Mode to Verify (addr 0x0) -\r\n");
    return tail;
}

// Each image's announcement and header lines in partition order; for an image written, its
// progress rising to 100 before "program ok".
inline void ExpectImageMessages(const std::vector<std::string> &console, const std::vector<CarriedImage> &images,
                                const std::set<int> &failed)
{
    size_t at = 0;
    for (const CarriedImage &image : images) {
        if (image.partition < 0) {
            continue;
        }
        SCOPED_TRACE(image.kind);
        const std::string found = std::string(image.partition == 0 ? "\r\n " : "\r ") +
                                  kPartitionNames[image.partition] + " code found in firmware!\n";
        while (at < console.size() && console[at] != found) {
            at++;
        }
        ASSERT_LT(at, console.size()) << "no " << found;
        const std::vector<std::string> header = HeaderLines(image.header);
        ASSERT_LE(at + 1 + header.size(), console.size());
        EXPECT_EQ(std::vector<std::string>(console.begin() + at + 1, console.begin() + at + 1 + header.size()), header);
        at += 1 + header.size();

        std::vector<int> progress;
        size_t end = at;
        while (end < console.size() && console[end].find("code found in firmware!") == std::string::npos &&
               console[end] != "\r\n------ Report ------\r\n") {
            int percent = 0;
            if (std::sscanf(console[end].c_str(), "\rprogress: %d", &percent) == 1) {
                progress.push_back(percent);
            }
            end++;
        }
        const std::vector<std::string> part(console.begin() + at, console.begin() + end);
        const bool ok = std::find(part.begin(), part.end(), "\r\nprogram ok\n\n") != part.end();
        EXPECT_EQ(ok, failed.count(image.partition) == 0);
        if (ok) {
            ASSERT_FALSE(progress.empty());
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_EQ(progress.back(), 100);
        }
        at = end;
    }
}

}  // namespace e2e
