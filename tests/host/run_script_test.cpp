// scripts/run.sh's own handling of the options it passes to fwprog-host: the script is sourced
// (it then only defines its functions), pointed at this build, and runs the host tool on the
// default job as it does after its build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Firmware.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

using fwtest::TempDir;

// The script's run step as the script takes it after its build, in the source tree, for a user
// who called it in `dir` with `args`; its output, stderr included, in *out.
int RunScript(const std::string &dir, const std::vector<std::string> &args, std::string *out)
{
    std::string command = "cd " FWPROG_SOURCE_DIR " && bash -c 'source scripts/run.sh && build=" +
                          std::string(FWPROG_BUILD_DIR) + " && run_options " + dir + " \"$@\" && run_host' run.sh";
    for (const std::string &a : args) {
        command += " '" + a + "'";
    }
    return fwtest::RunCommand(command + " 2>&1", out);
}

std::string Closing(const std::string &nand, const std::string &json)
{
    return "\nNAND image (2048 + 64 bytes per page, kept for the next run): " + nand +
           "\nrun summary (JSON): " + json + "\n";
}

TEST(RunScript, AUsersNandAndJsonTakeThePlaceOfTheScriptsAndTheClosingLinesNameThem)
{
    TempDir dir("run");
    const fs::path defaultNand = fs::path(FWPROG_BUILD_DIR) / "fwprog.nand";
    const bool hadDefault = fs::exists(defaultNand);
    const auto defaultTime = hadDefault ? fs::last_write_time(defaultNand) : fs::file_time_type{};

    // Relative names are taken from the directory the script is called in, as a user means them.
    std::string out;
    EXPECT_EQ(RunScript(dir.str(), {"--nand", "mine.nand", "--json", "mine.json"}, &out), 0) << out;
    EXPECT_THAT(out, HasSubstr(Closing(dir / "mine.nand", dir / "mine.json")));
    EXPECT_TRUE(fs::exists(dir / "mine.nand"));
    EXPECT_TRUE(fs::exists(dir / "mine.json"));

    // The same with the =VALUE forms and a fault plan beside them, on the flash the first run left.
    EXPECT_EQ(RunScript(dir.str(), {"--nand=" + dir / "mine.nand", "--json=" + dir / "again.json", "--faults",
                                    "bad=40"},
                        &out),
              0)
        << out;
    EXPECT_THAT(out, HasSubstr("Initial bad block found at 40."));
    EXPECT_THAT(out, HasSubstr(Closing(dir / "mine.nand", dir / "again.json")));

    EXPECT_EQ(fs::exists(defaultNand), hadDefault) << "the script's own flash is left alone";
    if (hadDefault) {
        EXPECT_EQ(fs::last_write_time(defaultNand), defaultTime);
    }
}

TEST(RunScript, ARefusedRunNamesNoSummaryAndLeavesTheUsersFileAlone)
{
    TempDir dir("run");
    std::ofstream(dir / "mine.json") << "an earlier run's";
    std::string out;
    EXPECT_EQ(RunScript(dir.str(), {"--nand", "mine.nand", "--json", "mine.json", "--faults", "bad=abc"}, &out), 2);
    EXPECT_THAT(out, HasSubstr("fwprog-host: --faults: "));
    EXPECT_THAT(out, HasSubstr("\nno run summary: fwprog-host wrote none (its reason is above)\n"));
    EXPECT_THAT(out, testing::Not(HasSubstr("run summary (JSON)")));
    std::ifstream in(dir / "mine.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "an earlier run's");
    EXPECT_FALSE(fs::exists(dir / "mine.nand"));

    // The image is the one the script builds.
    EXPECT_EQ(RunScript(dir.str(), {"--image", "other.bin"}, &out), 2);
    EXPECT_THAT(out, HasSubstr("scripts/run.sh: --image: the script runs the image it builds; run "));
}

}  // namespace
