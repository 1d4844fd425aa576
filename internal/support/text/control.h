// The characters that cleaning takes out of other repositories' text.
#pragma once

namespace modpact::support::text {

// IsControl tells the control characters U+0000 to U+001F and U+007F to
// U+009F, and the bidirectional embeddings, overrides and isolates (U+202A
// to U+202E, U+2066 to U+2069), which make a line show in another order
// than it reads. BlankControls, Excerpt and the sanitiser of foreign text
// take all of them out.
bool IsControl(char32_t r);

}  // namespace modpact::support::text
