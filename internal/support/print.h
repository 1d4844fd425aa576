// Formatted output to a stream, as fmt::print(std::ostream&, ...) writes it.
// fmt's own stream overload formats through a template that every calling
// unit compiles again (three to eight seconds of CPU per unit measured);
// this one formats through fmt's compiled library and then writes the text,
// so a caller compiles only the packing of its arguments.
#pragma once

#include <ostream>

#include <fmt/core.h>

namespace modpact::support {

// VPrint writes the text that format and args make to out.
void VPrint(std::ostream& out, fmt::string_view format, fmt::format_args args);

// Print writes fmt::format(format, args...) to out.
template <typename... T>
void Print(std::ostream& out, fmt::format_string<T...> format, T&&... args) {
  VPrint(out, format, fmt::make_format_args(args...));
}

}  // namespace modpact::support
