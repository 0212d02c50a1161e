/*
 * Refuses unusable file arguments by throwing InputError with a one-line message.
 * CheckDistinctFiles compares the files of all roles pairwise, and CheckOutputFile tests whether
 * one output could be written or created. Both only query the file system and create nothing, so
 * the answers hold for the moment of the call. Paths go through Shown on their way into a message.
 */
#include "Refusal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace host {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Refuse(const std::string &role, const std::string &path, const std::string &why)
{
    throw InputError(role + " " + Shown(path) + ": " + why);
}

}  // namespace

// Control characters are escaped so that a line feed in a file name cannot split the message.
// Bytes from 0x80 up pass unchanged, which keeps UTF-8 names readable.
std::string Shown(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void CheckDistinctFiles(const std::vector<std::pair<std::string, std::string>> &roles)
{
    // An existing file is known by its inode (links and other spellings included); a file still
    // to be made by its absolute, normalised path.
    auto same = [](const std::string &a, const std::string &b) {
        struct stat sa, sb;
        const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
        if (ea && eb) {
            // Only regular files and directories can clash; two roles may both name /dev/null.
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && (S_ISREG(sa.st_mode) || S_ISDIR(sa.st_mode));
        }
        // A path that exists and one that does not cannot be the same file.
        if (ea != eb) {
            return false;
        }
        std::error_code ec1, ec2;
        const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
        const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
        // When a path cannot be resolved, the two are treated as different.
        return !ec1 && !ec2 && pa == pb;
    };
    for (size_t i = 0; i < roles.size(); i++) {
        for (size_t j = i + 1; j < roles.size(); j++) {
            const auto &[ra, pa] = roles[i];
            const auto &[rb, pb] = roles[j];
            // An empty path stands for a role that is not in use, so two of them do not clash.
            if (!pa.empty() && !pb.empty() && same(pa, pb)) {
                throw InputError(ra + " " + Shown(pa) + " and " + rb + " " + Shown(pb) + " name the same file");
            }
        }
    }
}

void CheckOutputFile(const std::string &role, const std::string &path)
{
    if (path.empty()) {
        throw InputError(role + ": the file name is empty");
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            Refuse(role, path, "is a directory");
        }
        if (S_ISREG(st.st_mode)) {
            // Root may write anything: a file nobody may write is taken as one to keep.
            if ((st.st_mode & 0222) == 0) {
                Refuse(role, path, "is read-only; refusing to overwrite it");
            }
            if (access(path.c_str(), W_OK) != 0) {
                Refuse(role, path, std::string("cannot be written: ") + std::strerror(errno));
            }
        }
        return;  // a device (/dev/null) or a pipe is written as the operator asked
    }
    // errno is still the one from the stat call above. Only ENOENT leads on to the checks for a
    // new file; a path component that is not a directory, for example, is refused here.
    if (errno != ENOENT) {
        Refuse(role, path, std::string("cannot be written: ") + std::strerror(errno));
    }
    if (path.back() == '/') {
        Refuse(role, path, "names a directory that does not exist");
    }
    struct stat lst;
    // stat follows links and has just failed, so a link found here by lstat points to nothing.
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        Refuse(role, path, "is a symbolic link to a missing file; refusing to create through it");
    }
    const fs::path parent = fs::path(path).parent_path();
    // A bare name such as out.json has an empty parent, which means the current directory.
    const std::string dir = parent.empty() ? "." : parent.string();
    if (stat(dir.c_str(), &st) != 0) {
        Refuse(role, path, errno == ENOENT ? "the directory " + Shown(dir) + " does not exist"
                                           : "the directory " + Shown(dir) + " cannot be used: " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        Refuse(role, path, Shown(dir) + " is not a directory");
    }
    if ((st.st_mode & 0222) == 0) {
        Refuse(role, path, "the directory " + Shown(dir) + " is read-only");
    }
    // Creating an entry takes both write and search permission on the directory.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        Refuse(role, path, "cannot be created in " + Shown(dir) + ": " + std::strerror(errno));
    }
}

}  // namespace host
