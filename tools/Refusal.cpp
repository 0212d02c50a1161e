#include "Refusal.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace host {

namespace fs = std::filesystem;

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
            return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && (S_ISREG(sa.st_mode) || S_ISDIR(sa.st_mode));
        }
        if (ea != eb) {
            return false;
        }
        std::error_code ec1, ec2;
        const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
        const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
        return !ec1 && !ec2 && pa == pb;
    };
    for (size_t i = 0; i < roles.size(); i++) {
        for (size_t j = i + 1; j < roles.size(); j++) {
            const auto &[ra, pa] = roles[i];
            const auto &[rb, pb] = roles[j];
            if (!pa.empty() && !pb.empty() && same(pa, pb)) {
                throw InputError(ra + " " + Shown(pa) + " and " + rb + " " + Shown(pb) + " name the same file");
            }
        }
    }
}

}  // namespace host
