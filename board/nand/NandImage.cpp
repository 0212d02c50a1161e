#include "NandImage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace board::nand {

namespace {

const std::array<uint8_t, kPageBytes> &ErasedPage()
{
    static const std::array<uint8_t, kPageBytes> page = [] {
        std::array<uint8_t, kPageBytes> p;
        p.fill(0xFF);
        return p;
    }();
    return page;
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

NandImage::NandImage() : touched_(kBlocks, 0)
{
    void *p = mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error("NAND: cannot reserve memory for the device: " + Errno());
    }
    cells_ = static_cast<uint8_t *>(p);
}

NandImage::NandImage(const std::string &path) : path_(path), touched_(kBlocks, 1)
{
    const std::string what = "NAND image " + path;
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        throw std::runtime_error(what + ": cannot open: " + Errno());
    }
    auto fail = [&](const std::string &reason) {
        const int saved = errno;
        if (cells_ != nullptr) {
            munmap(cells_, kImageBytes);
            cells_ = nullptr;
        }
        close(fd_);
        fd_ = -1;
        if (created_) {
            unlink(path.c_str());  // only what this open created
        }
        errno = saved;
        throw std::runtime_error(what + ": " + reason);
    };

    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        fail(errno == EWOULDBLOCK ? "in use by another board" : "cannot lock: " + Errno());
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        fail("cannot stat: " + Errno());
    }
    if (!S_ISREG(st.st_mode)) {
        fail("is not a regular file");
    }
    if (!created_ && static_cast<uint64_t>(st.st_size) != kImageBytes) {
        fail("is " + std::to_string(st.st_size) + " bytes, but an image of this device is " +
             std::to_string(kImageBytes) + " bytes (" + std::to_string(kPages) + " pages of " +
             std::to_string(kPageBytes) + " bytes, main then spare); refusing to use it");
    }
    if (created_) {
        // Reserve the blocks now: a full disk must fail here, not as SIGBUS on a later store.
        const int err = posix_fallocate(fd_, 0, static_cast<off_t>(kImageBytes));
        if (err != 0) {
            errno = err;
            fail("cannot create: " + Errno());
        }
    }
    void *p = mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        fail("cannot map: " + Errno());
    }
    cells_ = static_cast<uint8_t *>(p);
    if (created_) {
        std::memset(cells_, 0xFF, kImageBytes);
    }
}

NandImage::~NandImage()
{
    if (cells_ != nullptr) {
        munmap(cells_, kImageBytes);
    }
    if (fd_ >= 0) {
        close(fd_);  // drops the lock
    }
}

const uint8_t *NandImage::Page(uint32_t page) const
{
    if (!touched_[page / kPagesPerBlock]) {
        return ErasedPage().data();
    }
    return cells_ + uint64_t{page} * kPageBytes;
}

uint8_t *NandImage::MutablePage(uint32_t page)
{
    Materialise(page / kPagesPerBlock);
    return cells_ + uint64_t{page} * kPageBytes;
}

void NandImage::Materialise(uint32_t block)
{
    if (!touched_[block]) {
        std::memset(cells_ + block * kBlockBytes, 0xFF, kBlockBytes);
        touched_[block] = 1;
    }
}

void NandImage::EraseBlock(uint32_t block)
{
    if (touched_[block]) {
        std::memset(cells_ + block * kBlockBytes, 0xFF, kBlockBytes);
    }
}

}  // namespace board::nand
