/*
 * Formats into one string with fmt::vformat, then writes it to the stream in one call.
 */
#include "internal/support/print.h"

#include <string>

namespace modpact::support {

void VPrint(std::ostream& out, fmt::string_view format, fmt::format_args args) {
  const std::string text = fmt::vformat(format, args);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace modpact::support
