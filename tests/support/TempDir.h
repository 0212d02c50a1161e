// A scratch directory of its own for a test, removed with everything in it when the test ends.
#pragma once

#include <stdlib.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fwtest {

class TempDir {
public:
    // NAME goes into the directory's name, so that a leftover says which tests made it.
    explicit TempDir(const std::string &name)
    {
        std::string templ = (std::filesystem::temp_directory_path() / ("fwprog-" + name + "-XXXXXX")).string();
        if (mkdtemp(templ.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + templ);
        }
        path_ = templ;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace fwtest
