// The host's round trip: load the raw image, run it to the jump to address 0, read the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Firmware.h"
#include "HostRun.h"
#include "TempDir.h"

namespace {

using fwtest::TempDir;

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RoundTrip, HostToolRunsTheImageToTheJumpToZeroAndReadsTheRecord)
{
    // The build that carries no image: the record holds its magic and 64 zero bytes.
    TempDir dir("e2e");
    std::string out;
    const int status = fwtest::RunCommand(fwtest::HostTool() + " run --image " + FWPROG_VARIANT_NONE_BIN +
                                              " --json " + dir / "run.json" + " 2>&1",
                                          &out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("ended: jump-to-zero"), std::string::npos) << out;
    EXPECT_NE(out.find("Magic        0xB0329AC3 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("- Re-enter USB Download Mode to Verify (addr 0x0) -"), std::string::npos);

    std::ifstream in(dir / "run.json");
    const nlohmann::json json = nlohmann::json::parse(in);
    EXPECT_EQ(json.at("ended"), "jump-to-zero");
    EXPECT_EQ(json.at("result").at("magic"), 0xB0329AC3u);
    EXPECT_EQ(json.at("result").at("bad_block_info"), 0u);
    EXPECT_EQ(json.at("result").at("flag"), std::vector<uint32_t>(15, 0));
    const auto console = json.at("console").get<std::vector<std::string>>();
    EXPECT_NE(std::find(console.begin(), console.end(), "\r\n\t- Program Terminated: SUCCESS -\r\n"),
              console.end());
    EXPECT_GT(json.at("instructions").get<uint64_t>(), 0u);
    EXPECT_EQ(json.at("exit_status"), 0);
}

TEST(RoundTrip, RecordIsReadWhereImageWord0x40PointsAndStaleMemoryIsNotTrusted)
{
    // The firmware writes its record to 0x01F50000; the host finds it only through word 0x40.
    // Pointing that word elsewhere (at a planted record) shows which one the host reads.
    TempDir dir("e2e");
    // The build without a payload: what is tested here does not depend on it.
    std::string image = ReadFile(FWPROG_VARIANT_NONE_BIN);
    const uint32_t planted = 0x01F60000;
    std::memcpy(image.data() + 0x40, &planted, 4);
    WriteFile(dir / "moved.bin", image);

    board::Board b;
    const uint32_t fake[17] = {0x12345678, 0, 0x05000001};
    b.machine().Write(planted, fake, sizeof fake);
    host::RunOptions options;
    options.image = dir / "moved.bin";
    options.symbols = FWPROG_VARIANT_NONE_ELF;
    const host::RunReport report = host::RunImage(b, options);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.record->address, planted);
    EXPECT_EQ(report.record->magic, 0x12345678u);
    EXPECT_EQ(report.ExitStatus(), 2) << "a wrong magic is no proper end";
    EXPECT_EQ(b.machine().Read32(0x01F50000), 0xB0329AC3u) << "the firmware's record is in place";

    // A planted record with the right magic and a failed partition reads as a failed report.
    const uint32_t failed[17] = {0xB0329AC3u, 0, 0x03012900u};
    board::Board b2;
    b2.machine().Write(planted, failed, sizeof failed);
    EXPECT_EQ(host::RunImage(b2, options).ExitStatus(), 1);
}

TEST(RoundTrip, BadArgumentsAndFilesGiveAClearMessageAndStatusTwo)
{
    TempDir dir("e2e");
    // A program whose reset handler starts with a breakpoint; no ELF beside it.
    std::string bkpt = ReadFile(FWPROG_VARIANT_NONE_BIN);
    bkpt.replace(0x60, 4, std::string("\x70\x00\x20\xE1", 4));
    WriteFile(dir / "bkpt.bin", bkpt);
    WriteFile(dir / "empty.bin", "");
    const struct {
        std::string args;
        const char *message;
    } cases[] = {
        {"", "no command"},
        {"run", "--image"},
        {"run --image " + dir / "missing.bin", "missing.bin"},
        {"run --image " + dir / "empty.bin", "empty"},
        {"run --image " + dir / "bkpt.bin", "ended: exception"},
        {"run --image " + std::string(FWPROG_VARIANT_NONE_BIN) + " --json " + dir / "no/such/dir/x.json",
         "does not exist"},
        {"run --image " + fwtest::FirmwareBin() + " --bogus", "bogus"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(fwtest::RunCommand(fwtest::HostTool() + " " + c.args + " 2>&1", &out), 2) << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
