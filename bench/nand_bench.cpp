// Whole-device program and read-back through the flash controller model, driven from host C++
// with the driver's register sequence (no firmware): erase every block, program every page, read
// every page back and compare. Prints page operations per second.
//
//   build-*/bench/nand_bench [--benchmark_filter=Ecc]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Board.h"
#include "fio_host_driver.h"

namespace {

namespace nand = board::nand;
using Clock = std::chrono::steady_clock;

// Programs take their data from the first pair of buffers and read-backs land in the second, so a
// page just written cannot pass for one read back.
constexpr uint32_t kMainBuf = 0x00400000, kSpareBuf = 0x00480000;
constexpr uint32_t kReadMain = 0x00500000, kReadSpare = 0x00580000;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void WholeDevice(benchmark::State &state, uint32_t area)
{
    board::Board b;
    b.machine().trace().Enable(false);  // as the host tool runs without --trace
    fiotest::HostDriver d(b);
    d.BringUp();
    // Erased NAND reads as ones, so a spare of 0xFF asks for no bit to be programmed.
    std::vector<uint8_t> main(nand::kMainBytes), spare(nand::kSpareBytes, 0xFF), back(nand::kMainBytes);
    double programSeconds = 0, readSeconds = 0, eraseSeconds = 0;

    for (auto _ : state) {
        auto start = Clock::now();
        // Programming can only clear NAND bits, so the erases have to come before the program
        // pass.
        for (uint32_t block = 0; block < nand::kBlocks; block++) {
            d.Erase(block);
        }
        eraseSeconds += Seconds(start);

        start = Clock::now();
        for (uint32_t page = 0; page < nand::kPages; page++) {
            // memset keeps the low byte: page 37 gives 259, stored as 0x03. The fill repeats every
            // 256 pages, so the page number goes over the first four bytes as a unique tag.
            std::memset(main.data(), static_cast<int>(page * 7), main.size());
            std::memcpy(main.data(), &page, sizeof page);
            b.machine().Write(kMainBuf, main.data(), main.size());
            b.machine().Write(kSpareBuf, spare.data(), spare.size());
            d.Transfer(true, area, {page / nand::kPagesPerBlock, page % nand::kPagesPerBlock, 1},
                       {kMainBuf, kSpareBuf, nand::kMainBytes, nand::kSpareBytes});
        }
        programSeconds += Seconds(start);

        start = Clock::now();
        for (uint32_t page = 0; page < nand::kPages; page++) {
            const fiotest::Completion c =
                d.Transfer(false, area, {page / nand::kPagesPerBlock, page % nand::kPagesPerBlock, 1},
                           {kReadMain, kReadSpare, nand::kMainBytes, nand::kSpareBytes});
            b.machine().Read(kReadMain, back.data(), back.size());
            uint32_t tag;
            std::memcpy(&tag, back.data(), sizeof tag);
            // The tag is what gets compared, not the fill behind it. Either of the top two bits of
            // eccRpt also counts as a failure, and the return then leaves the counters unset.
            if (tag != page || (c.eccRpt & 0xC0000000u) != 0) {
                state.SkipWithError("a page read back wrong");
                return;
            }
        }
        readSeconds += Seconds(start);
    }
    const double pages = static_cast<double>(nand::kPages) * static_cast<double>(state.iterations());
    state.counters["program_pages_per_s"] = pages / programSeconds;
    state.counters["read_pages_per_s"] = pages / readSeconds;
    // Total operations over total time, not the mean of the two rates: 1000 pages programmed in 2
    // s and read in 1 s give 2000 / 3, about 667 per second.
    state.counters["page_ops_per_s"] = 2 * pages / (programSeconds + readSeconds);
    state.counters["erases_per_s"] = nand::kBlocks * static_cast<double>(state.iterations()) / eraseSeconds;
    // Simulated time since the board was made, so bring-up and erases are in it too.
    state.counters["board_seconds"] = static_cast<double>(b.clock().ns) / 1e9;
}

// One pass already covers the device; without the fixed count the library would choose its own
// number of passes.
BENCHMARK_CAPTURE(WholeDevice, Ecc, fiotest::kAreaAllEcc)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeDevice, Raw, fiotest::kAreaMain)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
