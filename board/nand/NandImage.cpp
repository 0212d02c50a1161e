/*
 * Keeps the cells of the whole device in one memory mapping, either private memory or a locked
 * image file whose contents change as the cells do. For private memory a flag per block records
 * whether its bytes have been filled in; until then reads are served from one shared erased page.
 * The file constructor checks the path, opens, locks, checks the size, reserves space and maps, in
 * that order, and undoes its steps if one fails. Writers must go through MutablePage, which fills
 * a block before handing it out.
 */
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

// Lives until the program ends, so pointers handed out by Page stay valid.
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

// Anonymous memory reads as 0x00 but erased flash as 0xFF, hence the flags starting at 0. Filling
// block by block on first write means that untouched blocks cost no memory.
NandImage::NandImage() : touched_(kBlocks, 0)
{
    void *p = mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error("NAND: cannot reserve memory for the device: " + Errno());
    }
    cells_ = static_cast<uint8_t *>(p);
}

// The flags start at 1 because the file's bytes are the real contents from the outset.
NandImage::NandImage(const std::string &path) : path_(path), touched_(kBlocks, 1)
{
    const std::string what = "NAND image " + path;
    auto refuse = [&](const std::string &reason) { throw std::runtime_error(what + ": " + reason); };
    if (path.empty()) {
        refuse("the file name is empty");
    }
    // What the file is, before it is opened: opening a FIFO or a device could block or act.
    struct stat st;
    // stat follows links, so a link to an existing regular file is accepted.
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            refuse("is a directory, not an image file");
        }
        if (!S_ISREG(st.st_mode)) {
            refuse("is not a regular file");
        }
        // Root may write anything: a file that nobody may write is taken as one to keep.
        if ((st.st_mode & 0222) == 0) {
            refuse("is read-only; refusing to change it");
        }
        // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the
        // stat; the type is tested again on the descriptor below.
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } else if (errno == ENOENT) {
        struct stat lst;
        // stat found nothing but lstat did, so the path itself is a link whose target is missing.
        if (lstat(path.c_str(), &lst) == 0) {
            refuse("is a symbolic link to a missing file; refusing to create through it");
        }
        if (path.back() == '/') {
            refuse("names a directory that does not exist");
        }
        const size_t slash = path.find_last_of('/');
        // "nand.bin" gives ".", "/nand.bin" gives "/", and "a/nand.bin" gives "a".
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat dst;
        if (stat(dir.c_str(), &dst) != 0) {
            refuse("cannot create it: the directory " + dir +
                   (errno == ENOENT ? " does not exist" : " cannot be used: " + Errno()));
        }
        if (!S_ISDIR(dst.st_mode)) {
            refuse("cannot create it: " + dir + " is not a directory");
        }
        if ((dst.st_mode & 0222) == 0) {
            refuse("cannot create it: the directory " + dir + " is read-only");
        }
        // O_EXCL makes the open fail if the file has appeared meanwhile, so created_ is true only
        // for a file made here. The cleanup depends on that before it deletes anything.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
        created_ = fd_ >= 0;
    } else {
        refuse("cannot open: " + Errno());
    }
    if (fd_ < 0) {
        refuse("cannot open: " + Errno());
    }
    // A constructor that throws doesn't run its destructor, so the mapping, the descriptor and a
    // newly created file have to be released here.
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
        refuse(reason);
    };

    // The lock comes before the size: a file another board is still creating is in use, not short.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        fail(errno == EWOULDBLOCK ? "in use by another board (a run in progress holds its lock)"
                                  : "cannot lock: " + Errno());
    }
    if (fstat(fd_, &st) != 0) {
        fail("cannot stat: " + Errno());
    }
    if (!S_ISREG(st.st_mode)) {
        fail("is not a regular file");
    }
    // A file just created is still empty at this point and gets its size below.
    if (!created_ && static_cast<uint64_t>(st.st_size) != kImageBytes) {
        fail("is " + std::to_string(st.st_size) + " bytes, but an image of this device is " +
             std::to_string(kImageBytes) + " bytes (" + std::to_string(kPages) + " pages of " +
             std::to_string(kPageBytes) + " bytes, main then spare); refusing to use it");
    }
    if (created_) {
        // Reserve the blocks now: a full disk must fail here, not as SIGBUS on a later store.
        const int err = posix_fallocate(fd_, 0, static_cast<off_t>(kImageBytes));
        if (err != 0) {
            // posix_fallocate returns its error instead of setting errno, which Errno reads.
            errno = err;
            fail("cannot create: " + Errno());
        }
    }
    // MAP_SHARED carries stores through to the file; there is no separate save step.
    void *p = mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        fail("cannot map: " + Errno());
    }
    cells_ = static_cast<uint8_t *>(p);
    // Newly allocated file space reads as zeros, which would mean fully programmed cells.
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

// For an unfilled block the pointer is to the shared erased page. It doesn't follow later writes,
// so fetch it again after MutablePage on that block.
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

// Fills the whole block, not just the wanted page, because the flag covers 64 pages and the others
// would otherwise start reading as zeros.
void NandImage::Materialise(uint32_t block)
{
    if (!touched_[block]) {
        std::memset(cells_ + block * kBlockBytes, 0xFF, kBlockBytes);
        touched_[block] = 1;
    }
}

void NandImage::EraseBlock(uint32_t block)
{
    // An unfilled block already reads as 0xFF, and skipping it avoids committing its memory. A
    // filled one keeps its flag, since its bytes are now truly erased.
    if (touched_[block]) {
        std::memset(cells_ + block * kBlockBytes, 0xFF, kBlockBytes);
    }
}

}  // namespace board::nand
