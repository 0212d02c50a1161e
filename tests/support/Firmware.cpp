#include "Firmware.h"

#include <sys/wait.h>

#include <cstdio>

namespace fwtest {

void FirmwareTest::Boot()
{
    const board::RunResult r = m().RunToMain();
    ASSERT_EQ(r.ended, board::Ended::Returned) << board::EndedName(r.ended) << ": " << r.detail;
}

int RunCommand(const std::string &command, std::string *output)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        if (output != nullptr) {
            output->append(buf, n);
        }
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace fwtest
