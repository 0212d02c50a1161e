// A 32-bit ARM ELF file open with libelf, closed on every path: the board loads programs and
// their symbols through it, and the tests read carried images from it.
#pragma once

#include <libelf.h>

#include <string>

namespace board {

class ElfFile {
public:
    // Throws std::runtime_error when the file cannot be opened or is no 32-bit ARM ELF file.
    explicit ElfFile(const std::string &path);
    ~ElfFile() { Close(); }
    ElfFile(const ElfFile &) = delete;
    ElfFile &operator=(const ElfFile &) = delete;

    Elf *get() const { return elf_; }
    int fd() const { return fd_; }
    const std::string &path() const { return path_; }

private:
    void Close();

    std::string path_;
    int fd_ = -1;
    Elf *elf_ = nullptr;
};

}  // namespace board
