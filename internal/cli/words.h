// The word reader of the commands that compare their words exactly: options
// may stand before or after the positional words, and an option that takes
// a value takes the next word, whatever it is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace modpact::cli {

class WordReader {
 public:
  explicit WordReader(std::span<const std::string> words) : words_(words) {}

  // Whether words are left.
  bool More() const { return next_ < words_.size(); }
  // The next word; the reader moves past it. Only call when More().
  const std::string& Next() { return words_[next_++]; }
  // The value of the option word just read: the next word, whatever it is,
  // or nothing when the option stood last (the caller words its own
  // "needs a value" message).
  std::optional<std::string> Value() {
    if (!More()) return std::nullopt;
    return words_[next_++];
  }

 private:
  std::span<const std::string> words_;
  size_t next_ = 0;
};

// An option word: one that begins with "-". Commands that compare their
// words exactly report any such word they do not know as unknown.
inline bool IsOptionWord(std::string_view word) { return word.starts_with("-"); }

}  // namespace modpact::cli
