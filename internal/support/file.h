// Whole-file reading with the platform's error texts, which the
// messages of the system embed ("open X: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::support {

// ReadFile reads the whole file: "open X: ..." when it cannot be opened,
// "read X: ..." when it cannot be read (a folder, for one); the kinds follow
// errno, so a missing file Is(ErrorKind::NotExist).
Result<std::string> ReadFile(std::string_view path);

}  // namespace modpact::support
