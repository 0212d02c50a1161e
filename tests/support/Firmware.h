// Test support: a fresh board per test with the firmware of this build loaded into it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Board.h"

namespace fwtest {

inline std::string FirmwareElf() { return FWPROG_ELF; }
inline std::string FirmwareBin() { return FWPROG_BIN; }
inline std::string HostTool() { return FWPROG_HOST; }

// A fresh board with the firmware ELF loaded (code, data and payload at their addresses); the
// build's own unless a test names a variant (FWPROG_VARIANT_NONE_ELF: no image carried).
class FirmwareTest : public ::testing::Test {
protected:
    explicit FirmwareTest(const board::BoardOptions &options = {}, const std::string &elf = FirmwareElf())
        : board_(options)
    {
        m().LoadElf(elf);
    }

    board::Board &board() { return board_; }
    board::Machine &m() { return board_.machine(); }

    // Runs the start-up to main, failing the test when it does not get there.
    void Boot();

private:
    board::Board board_;
};

// What main runs before it starts the flash manager: cache invalidate, clocks, pins, the flash
// path's bring-up and the console, by calling the firmware's own functions.
void RunSetUpOfMain(board::Machine &m);

// Runs a command, returns its exit status and puts what it printed to stdout into *output.
int RunCommand(const std::string &command, std::string *output = nullptr);

}  // namespace fwtest
