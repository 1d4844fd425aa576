/*
 * Formats a delivery record as one line of key=value fields, leaving plain words bare and quoting
 * everything else.
 */
#include "internal/contact/contact.h"

#include <algorithm>
#include <string_view>

#include "internal/support/text/text.h"

namespace modpact::contact {

// Blank, quote, '=' and any non-ASCII byte fall outside this set. So "x state=created" is quoted,
// while "exec:/usr/bin/notify+x" stays bare.
std::string BareOrQuoted(std::string_view s) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.:/+").find(c) != std::string_view::npos;
  };
  // An empty string passes all_of and so prints bare, which gives "kind=" with nothing after it.
  if (std::all_of(s.begin(), s.end(), plain)) return std::string(s);
  return support::text::Quote(s);
}

std::string Record::String() const {
  using support::text::Quote;
  // Agent and ID are always quoted, even when they are plain words.
  std::string line = "agent=" + Quote(Agent) + " kind=" + BareOrQuoted(Kind) + " id=" + Quote(ID) +
                     " state=" + BareOrQuoted(State);
  if (!Instruction.empty()) line += " instruction=" + Quote(Instruction);
  if (!Driver.empty()) line += " driver=" + BareOrQuoted(Driver);
  if (!URL.empty()) line += " url=" + Quote(URL);
  if (!Note.empty()) line += " note=" + Quote(Note);
  return line;
}

}  // namespace modpact::contact
