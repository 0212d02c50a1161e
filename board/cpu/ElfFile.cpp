/*
 * Opens a file through libelf and accepts it only if it is a 32-bit ARM ELF file, with one Close
 * for both the failed constructor and the destructor.
 */
#include "ElfFile.h"

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace board {

ElfFile::ElfFile(const std::string &path) : path_(path)
{
    // libelf requires this version call before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw std::runtime_error("libelf cannot be initialised");
    }
    fd_ = open(path.c_str(), O_RDONLY);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    // Mapped, not read: a program with its payload is some 31 MB.
    elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
    GElf_Ehdr ehdr;
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF || gelf_getehdr(elf_, &ehdr) == nullptr ||
        gelf_getclass(elf_) != ELFCLASS32 || ehdr.e_machine != EM_ARM) {
        // The destructor does not run when a constructor throws, so the descriptor and handle are
        // released here.
        Close();
        throw std::runtime_error(path + " is not a 32-bit ARM ELF file");
    }
}

void ElfFile::Close()
{
    // The libelf handle goes before the descriptor it was opened on. Both fields are reset, so a
    // second call does nothing.
    if (elf_ != nullptr) {
        elf_end(elf_);
        elf_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace board
