// The NAND device's cells: a memory-mapped image file in the raw `nanddump` layout (see
// NandGeometry.h), or anonymous memory for a board whose flash need not outlive it.
//
// A missing file is created erased (every byte 0xFF) in an existing, writable directory; an existing
// file must be a regular file of exactly the size of the device that may be written, and is used
// as it is. A file of any other size, a read-only one (no write permission bit: refused for root
// too), a directory, a device or a FIFO is refused with the reason, never truncated or
// overwritten. The file is locked while in use, so two boards cannot share one image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NandGeometry.h"

namespace board::nand {

class NandImage {
public:
    // Erased, in memory. Blocks take memory only once something is programmed into them.
    NandImage();
    // Backed by the file at `path`. Throws std::runtime_error with the reason when the file
    // cannot be used.
    explicit NandImage(const std::string &path);
    ~NandImage();
    NandImage(const NandImage &) = delete;
    NandImage &operator=(const NandImage &) = delete;

    const std::string &Path() const { return path_; }  // "" for memory
    bool Created() const { return created_; }          // the file did not exist before

    // One page, main bytes then spare bytes (kPageBytes). `page` counts from 0 over the device.
    const uint8_t *Page(uint32_t page) const;
    uint8_t *MutablePage(uint32_t page);
    void EraseBlock(uint32_t block);

private:
    void Materialise(uint32_t block);

    std::string path_;
    bool created_ = false;
    int fd_ = -1;
    uint8_t *cells_ = nullptr;
    // For memory images: blocks that were never written read as erased without being touched.
    std::vector<uint8_t> touched_;
};

}  // namespace board::nand
