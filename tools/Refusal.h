// A refused input as the host tools word it, shared by fwprog-host and fwprog-image: one line that
// names the input and what is wrong with it, control bytes shown escaped, the check that no two
// options name one file, and the check of a file a tool will write.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

// A refused input; what() is one line that names the input and says what is wrong with it.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A name or a text as a message shows it: control bytes escaped (\x0A), so a message stays one
// line whatever the operator typed.
std::string Shown(std::string_view text);

// Two roles naming one file (an output over an input, the flash over the JSON...), by any spelling
// or link. Throws InputError for the first pair that names the same file; devices such as
// /dev/null may be shared. Empty names are left out.
void CheckDistinctFiles(const std::vector<std::pair<std::string, std::string>> &roles);

// A file a tool will write (fwprog-host's --json and --trace, fwprog-image's --output): its
// directory exists and can take it, or the file exists, is no directory and may be written; a
// file without any write permission bit is refused for root too, as one to keep. Nothing is
// created. Throws InputError.
void CheckOutputFile(const std::string &role, const std::string &path);

}  // namespace host
