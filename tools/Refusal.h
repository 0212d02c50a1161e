// A refused input as the host tools word it, shared by fwprog-host and fwprog-image: one line that
// names the input and what is wrong with it, control bytes shown escaped, and the check that no
// two options name one file.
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

}  // namespace host
