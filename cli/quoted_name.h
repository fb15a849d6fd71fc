#pragma once

#include <string>
#include <string_view>

namespace velmora::cli {

// A file name as messages show it. A name of printable characters is shown as it is; one that
// holds a control character (a newline, an escape sequence, C1 controls) or bytes that are not
// UTF-8 is quoted the way ls and GNU coreutils quote it for a shell, 'a'$'\n''b', so it can never
// fake a message line or drive the terminal, and can be pasted back as the same name.
std::string QuotedName(std::string_view name);

}  // namespace velmora::cli
