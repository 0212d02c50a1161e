// fwprog-host --trace: the board records no bus trace unless asked, and the host tool asks. The
// file must hold every MMIO access of the run in order, the same as a board with the trace on
// records for the same program (the build without payload: a short run).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Board.h"
#include "Firmware.h"

namespace {

namespace fs = std::filesystem;

TEST(HostToolTrace, FileHoldsEveryBusAccessOfTheRunInOrder)
{
    const fs::path dir = fs::temp_directory_path() / ("fwprog-trace-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string tracePath = (dir / "run.trace").string();
    std::string out;
    const int status = fwtest::RunCommand(fwtest::HostTool() + " run --image " + FWPROG_VARIANT_NONE_BIN +
                                              " --trace " + tracePath + " 2>&1",
                                          &out);
    std::vector<std::string> lines;
    {
        std::ifstream in(tracePath);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }
    fs::remove_all(dir);
    ASSERT_EQ(status, 0) << out;

    // The same program as the host tool loads it.
    board::Board b;
    b.machine().trace().Enable(true);
    b.machine().LoadRaw(FWPROG_VARIANT_NONE_BIN);
    b.machine().LoadSymbols(FWPROG_VARIANT_NONE_ELF);
    ASSERT_EQ(b.machine().Run().ended, board::Ended::JumpToZero);
    const std::vector<board::BusAccess> &expected = b.machine().trace().Accesses();

    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); i++) {
        ASSERT_EQ(lines[i], board::FormatAccess(expected[i])) << "line " << i + 1;
    }
    // The start-up's reset of the flash path, as the clock controller sees it.
    const auto reset = std::find(lines.begin(), lines.end(), "W 0xEC170074 0x0000000B 4");
    ASSERT_NE(reset, lines.end());
    EXPECT_EQ(*(reset + 1), "W 0xEC170074 0x00000000 4");
}

}  // namespace
