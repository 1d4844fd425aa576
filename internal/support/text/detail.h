// Whether a code point is printed as it is by Quote, kept out of the public
// header because only the quoting code needs it.
#pragma once

namespace modpact::support::text::detail {

// True for letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrintable(char32_t r);

}  // namespace modpact::support::text::detail
