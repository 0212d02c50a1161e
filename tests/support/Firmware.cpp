/*
 * Gives the tests their shared steps: running start-up to main, replaying the calls main makes for
 * its set-up, and running a host command through the shell.
 */
#include "Firmware.h"

#include <sys/wait.h>

#include <cstdio>

namespace fwtest {

void FirmwareTest::Boot()
{
    // A fatal assertion returns from Boot alone, so the calling test goes on unless it checks for
    // the failure itself.
    const board::RunResult r = m().RunToMain();
    ASSERT_EQ(r.ended, board::Ended::Returned) << board::EndedName(r.ended) << ": " << r.detail;
}

void RunSetUpOfMain(board::Machine &m)
{
    m.Call("ZorvRTSL_CacheInvalidateEntireDataCache");
    m.Call("ZorvRTSL_PllInit", {24000000, 0});
    m.Call("ZorvRTSL_PllSetCoreClk", {216000000});
    m.Call("ZorvRTSL_PllSetIdspClk", {264000000});
    m.Call("ZorvRTSL_PllSetCortexClk", {504000000});
    m.Call("ZorvRTSL_GpioInit", {m.Sym("GpioPinGrpConfig")});
    m.Call("ZorvRTSL_I2sEnableFdma");
    m.Call("ZorvRTSL_FioResetAll");
    m.Call("ZorvRTSL_FioExitRandomMode");
    m.Call("ZorvNonOS_UartInit");
}

int RunCommand(const std::string &command, std::string *output)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    if (output != nullptr) {
        output->clear();
    }
    char buf[4096];
    size_t n;
    // Reads to end of file even when the output is unwanted, so the command cannot stall on a full
    // pipe.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        if (output != nullptr) {
            output->append(buf, n);
        }
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fwtest
