// The writer. Scalar quoting follows libyaml's analysis of what may stand
// plain, single-quoted or as a block, without line
// folding; layout and comment placement are chosen so that reading the
// output back attaches every comment to the same place again.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/text/text.h"
#include "internal/support/yaml/resolve.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::support::yaml {

namespace {

// Longer keys are written in the explicit "? key" form, as libyaml does.
constexpr size_t kMaxSimpleKey = 128;

enum class ScalarStyle { Plain, Single, Double, Literal, Folded };

// Characters written as they are; the others are escaped in double quotes.
// Unlike libyaml, characters beyond the Basic Multilingual Plane stay
// unescaped, and the YAML 1.1 line and paragraph separators are escaped.
bool Printable(uint32_t cp) {
  if (cp == 0x0A || (cp >= 0x20 && cp <= 0x7E)) return true;
  if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The code point at v[i]: an ASCII byte is its own, and only the others are
// decoded.
inline text::Rune RuneAt(std::string_view v, size_t i) {
  const unsigned char c = static_cast<unsigned char>(v[i]);
  if (c < 0x80) return text::Rune{c, 1};
  return text::DecodeRune(v, i);
}

// Whether v is valid UTF-8, with its ASCII bytes looked at eight at a time
// and the rest decoded only from the first byte beyond ASCII.
bool Utf8(std::string_view v) {
  size_t i = 0;
  for (; i + 8 <= v.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, v.data() + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < v.size() && static_cast<unsigned char>(v[i]) < 0x80) ++i;
  return i == v.size() || text::ValidUTF8(v.substr(i));
}

struct Analysis {
  bool multiline = false;
  bool flowPlain = true;
  bool blockPlain = true;
  bool single = true;
  bool block = true;
};

// libyaml's yaml_emitter_analyze_scalar.
Analysis Analyze(std::string_view v) {
  Analysis a;
  if (v.empty()) {
    a.flowPlain = false;
    a.block = false;
    return a;
  }
  bool blockInd = false, flowInd = false, lineBreaks = false, special = false, tabs = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  bool breakSpace = false, spaceBreak = false, previousSpace = false, previousBreak = false;
  if (v.starts_with("---") || v.starts_with("...")) blockInd = flowInd = true;
  bool precededByWS = true;
  for (size_t i = 0; i < v.size();) {
    const text::Rune r = RuneAt(v, i);
    const size_t w = r.Width;
    const uint32_t c = r.Value;
    bool last = i + w >= v.size();
    bool followedByWS = last || v[i + w] == ' ' || v[i + w] == '\t' || v[i + w] == '\n' || v[i + w] == '\r';
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!':
        case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
          flowInd = blockInd = true;
          break;
        case '?': case ':':
          flowInd = true;
          if (followedByWS) blockInd = true;
          break;
        case '-':
          if (followedByWS) flowInd = blockInd = true;
          break;
        default:
          break;
      }
    } else {
      switch (c) {
        case ',': case '?': case '[': case ']': case '{': case '}':
          flowInd = true;
          break;
        case ':':
          flowInd = true;
          if (followedByWS) blockInd = true;
          break;
        case '#':
          if (precededByWS) flowInd = blockInd = true;
          break;
        default:
          break;
      }
    }
    if (c == '\t') {
      tabs = true;
    } else if (!Printable(c)) {
      special = true;
    }
    if (c == ' ') {
      if (i == 0) leadingSpace = true;
      if (last) trailingSpace = true;
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (c == '\n') {
      lineBreaks = true;
      if (i == 0) leadingBreak = true;
      if (last) trailingBreak = true;
      if (previousSpace) spaceBreak = true;
      previousSpace = false;
      previousBreak = true;
    } else {
      previousSpace = previousBreak = false;
    }
    precededByWS = c == ' ' || c == '\t' || c == '\n';
    i += w;
  }
  a.multiline = lineBreaks;
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak) a.flowPlain = a.blockPlain = false;
  if (trailingSpace) a.block = false;
  if (breakSpace) a.flowPlain = a.blockPlain = a.single = false;
  if (spaceBreak || tabs || special) a.flowPlain = a.blockPlain = a.single = false;
  if (spaceBreak || special) a.block = false;
  if (lineBreaks) a.flowPlain = a.blockPlain = false;
  if (flowInd) a.flowPlain = false;
  if (blockInd) a.blockPlain = false;
  return a;
}

// Appends comment text on one line: every line break the reader knows (line
// feed, carriage return, and U+0085, U+2028, U+2029) becomes a blank, since
// after a break the rest would read as content. Blanks at the end go, as
// the reader drops them too.
void AppendOneLine(std::string& out, std::string_view text) {
  const size_t start = out.size();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      out += ' ';
      i += 1;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += ' ';
      i += 2;
    } else {
      out += text[i];
    }
  }
  while (out.size() > start && out.back() == ' ') out.pop_back();
}

bool IsBlockCollection(const Node& n) {
  return (n.kind == Kind::Mapping || n.kind == Kind::Sequence) && !(n.style & StyleFlow) && !n.content.empty();
}

bool IsEmptyNull(const Node& n) {
  return n.kind == Kind::Scalar && n.value.empty() && !(n.style & kQuotedStyles) &&
         (n.tag.empty() || detail::ShortTag(n.tag) == "!!null");
}

void Join(std::string& dst, std::string_view part, std::string_view sep) {
  if (part.empty()) return;
  if (!dst.empty()) dst += sep;
  dst += part;
}

std::string Hex(uint32_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(static_cast<size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k) {
    s[static_cast<size_t>(k)] = kDigits[v & 0xF];
    v >>= 4;
  }
  return s;
}

std::string DoubleQuoted(std::string_view v) {
  std::string out = "\"";
  out.reserve(v.size() + 2);
  for (size_t i = 0; i < v.size();) {
    // A run of printable ASCII that needs no escape goes at once.
    size_t run = i;
    while (run < v.size()) {
      const unsigned char b = static_cast<unsigned char>(v[run]);
      if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(v.substr(i, run - i));
      i = run;
      continue;
    }
    const text::Rune r = RuneAt(v, i);
    const size_t w = r.Width;
    const uint32_t c = r.Value;
    if (!Printable(c) || c == '\n' || c == '"' || c == '\\') {
      switch (c) {
        case 0: out += "\\0"; break;
        case 0x07: out += "\\a"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0B: out += "\\v"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x85: out += "\\N"; break;
        case 0xA0: out += "\\_"; break;
        case 0x2028: out += "\\L"; break;
        case 0x2029: out += "\\P"; break;
        default:
          if (c <= 0xFF) {
            out += "\\x" + Hex(c, 2);
          } else if (c <= 0xFFFF) {
            out += "\\u" + Hex(c, 4);
          } else {
            out += "\\U" + Hex(c, 8);
          }
      }
    } else {
      out.append(v.substr(i, w));
    }
    i += w;
  }
  out += "\"";
  return out;
}

// Single-quoted; line breaks become empty lines, continuation lines stand
// at contentCol.
std::string SingleQuoted(std::string_view v, int contentCol) {
  std::string out = "'";
  bool breaks = false;
  for (char c : v) {
    if (c == '\n') {
      if (!breaks) out += '\n';
      out += '\n';
      breaks = true;
      continue;
    }
    if (breaks) out.append(static_cast<size_t>(contentCol), ' ');
    breaks = false;
    if (c == '\'') out += '\'';
    out += c;
  }
  if (breaks) out.append(static_cast<size_t>(contentCol), ' ');
  out += "'";
  return out;
}

// The "|" or ">" header with its indentation and chomping indicators. The
// reader finds a block's indentation from its first line, so a first line
// that begins with a blank or a tab (or is empty) needs the indicator.
std::string BlockHeader(char kind, std::string_view v, int indent) {
  std::string h(1, kind);
  if (!v.empty() && (v[0] == ' ' || v[0] == '\t' || v[0] == '\n')) h += static_cast<char>('0' + indent);
  if (v.empty() || v.back() != '\n') {
    h += '-';
  } else if (v.size() == 1 || v[v.size() - 2] == '\n') {
    h += '+';
  }
  return h;
}

// The content lines of a literal block, each ending in a line feed.
std::string LiteralBody(std::string_view v, int contentCol) {
  if (!v.empty() && v.back() == '\n') v.remove_suffix(1);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = v.find('\n', start);
    std::string_view line = v.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty()) out.append(static_cast<size_t>(contentCol), ' ');
    out.append(line);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The content lines of a folded block: a line feed between two lines that
// would be folded into a space is written as an empty line.
std::string FoldedBody(std::string_view v, int contentCol) {
  std::string out;
  bool breaks = true, leadingSpaces = true;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\n') {
      if (!breaks && !leadingSpaces) {
        size_t k = i;
        while (k < v.size() && v[k] == '\n') ++k;
        if (k < v.size() && v[k] != ' ' && v[k] != '\t') out += '\n';
      }
      out += '\n';
      breaks = true;
    } else {
      if (breaks) {
        out.append(static_cast<size_t>(contentCol), ' ');
        leadingSpaces = c == ' ' || c == '\t';
      }
      out += c;
      breaks = false;
    }
  }
  if (!breaks || v.empty()) out += '\n';
  return out;
}

class Emitter {
 public:
  Emitter(int indent, size_t sizeHint) : indent_(indent < 2 ? 2 : indent > 9 ? 9 : indent) {
    out_.reserve(sizeHint);
  }

  void Document(const Node& doc) {
    if (doc.style & StyleByteOrderMark) out_ += "\xEF\xBB\xBF";
    const size_t start = out_.size();
    const Node* root = doc.content.empty() ? nullptr : doc.content[0].get();
    if (!doc.HeadComment().empty()) {
      Comments(doc.HeadComment(), 0);
      if (root) out_ += '\n';
    }
    if (root) Root(*root);
    if (!doc.FootComment().empty()) {
      if (out_.size() > start) BlankLine();
      footCol_ = -1;
      Comments(doc.FootComment(), 0);
    }
  }

  void Root(const Node& n) {
    if (n.kind == Kind::Document) {
      Document(n);
      return;
    }
    if (IsBlockCollection(n)) {
      Comments(n.HeadComment(), 0);
      std::string props = Props(n);
      if (!props.empty()) {
        StartLine(0);
        out_ += props;
        EndLine(n.LineComment());
      } else {
        Comments(n.LineComment(), 0);
      }
      if (n.kind == Kind::Mapping) {
        Entries(n, 0, false);
      } else {
        Items(n, 0, false);
      }
      Foot(n.FootComment(), 0);
      return;
    }
    std::string heads = n.HeadComment(), lines, foots;
    FlowComments(n, heads, lines, foots);
    Comments(heads, 0);
    std::string line = n.LineComment();
    Join(line, lines, " ");
    if (IsEmptyNull(n) && Props(n).empty()) {
      // Nothing to write for an empty root but its comments.
      Comments(line, 0);
    } else {
      StartLine(0);
      // InlineValue writes a leading blank, which a root line does not have.
      size_t at = out_.size();
      std::string after = InlineValue(n, 0, false);
      if (out_.size() > at && out_[at] == ' ') out_.erase(at, 1);
      EndLine(line);
      Body(after);
    }
    Foot(foots, 0);
    Foot(n.FootComment(), 0);
  }

  // A node on one line in flow form, without its comments.
  std::string Flow(const Node& n) {
    std::string out;
    InlineText(out, n, true, false, 0);
    return out;
  }

  // The text with one final line feed: the blank lines that comments
  // leave at the end go, but not the line feeds of a last block scalar
  // that keeps them, which are part of its value.
  std::string Take() {
    if (out_.size() != keepEnd_) {
      while (out_.size() >= 2 && out_[out_.size() - 1] == '\n' && out_[out_.size() - 2] == '\n') out_.pop_back();
    }
    return std::move(out_);
  }

 private:
  // ---- lines and comments ----

  void StartLine(int col) {
    if (inline_) {
      inline_ = false;
      footCol_ = -1;
      return;
    }
    if (footCol_ >= 0 && footCol_ == col) BlankLine();
    footCol_ = -1;
    out_.append(static_cast<size_t>(col), ' ');
  }

  // A blank line between comments and entries, except right after the
  // lines of a block scalar that keeps its line feeds ("|+"), where it
  // would read as one more line feed of the value.
  void BlankLine() {
    if (out_.size() != keepEnd_) out_ += '\n';
  }

  // Appends the lines of a block scalar that ScalarText returned.
  void Body(const std::string& lines) {
    out_ += lines;
    if (bodyKeeps_) keepEnd_ = out_.size();
    bodyKeeps_ = false;
  }

  void EndLine(std::string_view comment) {
    if (!comment.empty()) {
      out_ += ' ';
      if (comment[0] != '#') out_ += "# ";
      AppendOneLine(out_, comment);
    }
    out_ += '\n';
  }

  void Comments(std::string_view text, int col) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
      }
      if (line.empty()) {
        BlankLine();
      } else {
        StartLine(col);
        if (line[0] != '#') out_ += "# ";
        AppendOneLine(out_, line);
        out_ += '\n';
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  void Foot(std::string_view text, int col) {
    if (text.empty()) return;
    Comments(text, col);
    footCol_ = col;
  }

  // Comments inside a flow collection cannot stand inside its one line;
  // they go before, after and at the end of the line.
  void FlowComments(const Node& n, std::string& heads, std::string& lines, std::string& foots) {
    if (n.kind != Kind::Mapping && n.kind != Kind::Sequence) return;
    for (const auto& c : n.content) {
      if (!c) continue;
      Join(heads, c->HeadComment(), "\n");
      Join(lines, c->LineComment(), " ");
      Join(foots, c->FootComment(), "\n");
      FlowComments(*c, heads, lines, foots);
    }
  }

  // Comments that must be written before the line on which n starts as an
  // item (with the compact forms "- key: value" and "- - item").
  std::string ItemLead(const Node& n) {
    std::string lead = n.HeadComment();
    if (Compact(n)) {
      if (n.kind == Kind::Mapping) {
        Join(lead, EntryLead(*n.content[0], Value(n, 0)), "\n");
      } else {
        Join(lead, ItemLead(*n.content[0]), "\n");
      }
    } else if (!IsBlockCollection(n)) {
      std::string lines, foots;
      FlowComments(n, lead, lines, foots);
    }
    return lead;
  }

  std::string EntryLead(const Node& k, const Node& v) {
    if (!SimpleKey(k)) return ItemLead(k);
    std::string lead = k.HeadComment(), lines, foots;
    FlowComments(k, lead, lines, foots);
    if (!IsBlockCollection(v)) {
      Join(lead, v.HeadComment(), "\n");
      FlowComments(v, lead, lines, foots);
    }
    return lead;
  }

  // ---- block structure ----

  bool Compact(const Node& n) const {
    return IsBlockCollection(n) && n.content[0] && Props(n).empty() && n.LineComment().empty();
  }

  static const Node& Value(const Node& m, size_t keyIndex) {
    static const Node kNull = [] {
      Node n;
      n.tag = "!!null";
      return n;
    }();
    return keyIndex + 1 < m.content.size() && m.content[keyIndex + 1] ? *m.content[keyIndex + 1] : kNull;
  }

  void Entries(const Node& m, int col, bool skipFirstLead) {
    for (size_t i = 0; i < m.content.size(); i += 2) {
      if (!m.content[i]) continue;
      Entry(*m.content[i], Value(m, i), col, skipFirstLead && i == 0);
    }
  }

  void Items(const Node& s, int col, bool skipFirstLead) {
    for (size_t i = 0; i < s.content.size(); ++i) {
      if (!s.content[i]) continue;
      Item('-', *s.content[i], col, skipFirstLead && i == 0);
    }
  }

  bool SimpleKey(const Node& k) const {
    if (k.kind == Kind::Mapping || k.kind == Kind::Sequence) return k.content.empty();
    if (k.kind != Kind::Scalar) return true;
    if (k.value.find('\n') != std::string::npos) return false;
    return k.Anchor().size() + k.tag.size() + k.value.size() <= kMaxSimpleKey;
  }

  void Entry(const Node& k, const Node& v, int col, bool skipLead) {
    if (!skipLead) Comments(EntryLead(k, v), col);
    if (!SimpleKey(k)) {
      // "? key" then ": value", each written as an item; the key's foot
      // comes after the value, where it reads back.
      Item('?', k, col, true, false);
      Item(':', v, col, false);
      Foot(k.FootComment(), col);
      return;
    }
    std::string keyLines, keyFoots, ignored;
    FlowComments(k, ignored, keyLines, keyFoots);
    StartLine(col);
    InlineText(out_, k, false, true, col);
    if (k.kind == Kind::Alias) out_ += ' ';
    out_ += ':';
    std::string line = k.LineComment();
    Join(line, keyLines, " ");
    if (IsBlockCollection(v)) {
      std::string props = Props(v);
      if (!props.empty()) out_ += ' ' + props;
      Join(line, v.LineComment(), " ");
      EndLine(line);
      int inner = col + indent_;
      Comments(v.HeadComment(), inner);
      if (v.kind == Kind::Mapping) {
        Entries(v, inner, false);
      } else {
        Items(v, inner, false);
      }
      Foot(v.FootComment(), inner);
    } else {
      std::string lines, foots, heads;
      FlowComments(v, heads, lines, foots);
      std::string after = InlineValue(v, col, false);
      Join(line, v.LineComment(), " ");
      Join(line, lines, " ");
      EndLine(line);
      Body(after);
      Join(foots, v.FootComment(), "\n");
      Foot(foots, col);
    }
    Join(keyFoots, k.FootComment(), "\n");
    Foot(keyFoots, col);
  }

  void Item(char marker, const Node& n, int col, bool skipLead, bool withFoot = true) {
    if (!skipLead) Comments(ItemLead(n), col);
    int inner = col + indent_;
    if (IsBlockCollection(n)) {
      StartLine(col);
      out_ += marker;
      if (Compact(n)) {
        out_.append(static_cast<size_t>(indent_ - 1), ' ');
        inline_ = true;
        if (n.kind == Kind::Mapping) {
          Entries(n, inner, true);
        } else {
          Items(n, inner, true);
        }
      } else {
        std::string props = Props(n);
        if (!props.empty()) out_ += ' ' + props;
        EndLine(n.LineComment());
        if (n.kind == Kind::Mapping) {
          Entries(n, inner, false);
        } else {
          Items(n, inner, false);
        }
      }
      if (withFoot) Foot(n.FootComment(), col);
      return;
    }
    std::string heads, lines, foots;
    FlowComments(n, heads, lines, foots);
    StartLine(col);
    out_ += marker;
    std::string after = InlineValue(n, col, false);
    std::string line = n.LineComment();
    Join(line, lines, " ");
    EndLine(line);
    Body(after);
    if (withFoot) Join(foots, n.FootComment(), "\n");
    Foot(foots, col);
  }

  // ---- nodes on one line ----

  struct TagChoice {
    std::string tag;  // to write, or empty
    bool forceQuote = false;
  };

  // A tag that the value already implies is left out, and a
  // "!!str" text that would read as another type is quoted.
  static TagChoice ChooseTag(const Node& n) {
    TagChoice t;
    if (n.kind == Kind::Alias || n.kind == Kind::Document || n.tag.empty() || n.tag == "!") return t;
    // Tags are nearly always in their short form already.
    std::string longForm;
    std::string_view stag = n.tag;
    if (!stag.starts_with("!!")) {
      longForm = detail::ShortTag(stag);
      stag = longForm;
    }
    if (n.style & StyleTagged) {
      t.tag = stag;
      return t;
    }
    if (n.kind == Kind::Mapping) {
      if (stag != "!!map") t.tag = stag;
      return t;
    }
    if (n.kind == Kind::Sequence) {
      if (stag != "!!seq") t.tag = stag;
      return t;
    }
    if (stag == "!!str" && (n.style & kQuotedStyles)) return t;
    std::string_view rtag = detail::PlainTagView(n.value);
    if (rtag == stag) return t;
    if (stag == "!!str") {
      t.forceQuote = true;
      return t;
    }
    t.tag = stag;
    return t;
  }

  // A tag as written: "!!x" and "!x" with their handle, any other as a
  // verbatim "!<...>"; characters that the tag may not hold there are
  // %-escaped (the reader decodes them back).
  static std::string TagText(std::string_view tag) {
    // A verbatim tag may also hold ",", "[", "]" and "!".
    auto escape = [](std::string_view s, bool verbatim) {
      static const char kDigits[] = "0123456789ABCDEF";
      std::string_view extra = verbatim ? ",[]!" : "";
      std::string out;
      for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-;/?:@&=+$_.~*'()").find(ch) != std::string_view::npos ||
                    extra.find(ch) != std::string_view::npos;
        if (keep) {
          out += ch;
        } else {
          out += '%';
          out += kDigits[c >> 4];
          out += kDigits[c & 15];
        }
      }
      return out;
    };
    if (tag.starts_with("!!")) return "!!" + escape(tag.substr(2), false);
    if (tag.starts_with("!")) return "!" + escape(tag.substr(1), false);
    return "!<" + escape(tag, true) + ">";
  }

  // A node's anchor and tag as written before it, appended to out.
  static void Props(std::string& out, const Node& n) {
    const size_t start = out.size();
    if (!n.Anchor().empty() && n.kind != Kind::Alias) {
      out += '&';
      out += n.Anchor();
    }
    TagChoice t = ChooseTag(n);
    if (n.kind == Kind::Scalar && !Utf8(n.value)) t.tag = "!!binary";
    if (!t.tag.empty()) {
      if (out.size() > start) out += ' ';
      out += TagText(t.tag);
    }
  }
  static std::string Props(const Node& n) {
    std::string p;
    Props(p, n);
    return p;
  }

  // A value after "key:" or "- ": written with its leading blank; the lines
  // of a block scalar are returned, to follow the line comment.
  std::string InlineValue(const Node& n, int col, bool flow) {
    if (IsEmptyNull(n) && !flow) {
      const size_t at = out_.size();
      out_ += ' ';
      Props(out_, n);
      if (out_.size() == at + 1) out_.resize(at);
      return {};
    }
    out_ += ' ';
    if (n.kind == Kind::Scalar) {
      const size_t at = out_.size();
      Props(out_, n);
      if (out_.size() > at) out_ += ' ';
      return ScalarText(n, false, false, col + indent_, out_);
    }
    InlineText(out_, n, flow, false, col);
    return {};
  }

  // Writes a scalar, appended to body; for block styles body gets the
  // header and the lines are returned.
  std::string ScalarText(const Node& n, bool flow, bool simpleKey, int contentCol, std::string& body) {
    std::string_view value = n.value;
    TagChoice t = ChooseTag(n);
    bool binary = !Utf8(value);
    std::string encoded;
    if (binary) {
      encoded = text::EncodeBase64(value);
      value = encoded;
    }
    if (IsEmptyNull(n) && (flow || simpleKey)) {
      body += "null";
      return {};
    }
    ScalarStyle style = ScalarStyle::Plain;
    if (n.style & StyleDoubleQuoted) {
      style = ScalarStyle::Double;
    } else if (n.style & StyleSingleQuoted) {
      style = ScalarStyle::Single;
    } else if (n.style & StyleLiteral) {
      style = ScalarStyle::Literal;
    } else if (n.style & StyleFolded) {
      style = ScalarStyle::Folded;
    } else if (value.find('\n') != std::string::npos) {
      style = ScalarStyle::Literal;
    } else if (t.forceQuote && !binary) {
      style = ScalarStyle::Double;
    }
    Analysis a = Analyze(value);
    if (simpleKey && a.multiline) style = ScalarStyle::Double;
    if (style == ScalarStyle::Plain) {
      if ((flow && !a.flowPlain) || (!flow && !a.blockPlain)) style = ScalarStyle::Single;
      if (value.empty() && (flow || simpleKey)) style = ScalarStyle::Single;
    }
    if (style == ScalarStyle::Single && (!a.single || ((flow || simpleKey) && a.multiline))) {
      style = ScalarStyle::Double;
    }
    if ((style == ScalarStyle::Literal || style == ScalarStyle::Folded) && (!a.block || flow || simpleKey)) {
      style = ScalarStyle::Double;
    }
    switch (style) {
      case ScalarStyle::Plain:
        body += value;
        return {};
      case ScalarStyle::Single:
        body += SingleQuoted(value, contentCol);
        return {};
      case ScalarStyle::Double:
        body += DoubleQuoted(value);
        return {};
      case ScalarStyle::Literal:
        body += BlockHeader('|', value, indent_);
        bodyKeeps_ = body.back() == '+';
        return LiteralBody(value, contentCol);
      case ScalarStyle::Folded:
        body += BlockHeader('>', value, indent_);
        bodyKeeps_ = body.back() == '+';
        return FoldedBody(value, contentCol);
    }
    return {};
  }

  // A node written on one line: keys, aliases, flow collections and their
  // items, appended to out.
  void InlineText(std::string& out, const Node& n, bool flow, bool simpleKey, int col) {
    const size_t start = out.size();
    Props(out, n);
    auto sep = [&] {
      if (out.size() > start) out += ' ';
    };
    switch (n.kind) {
      case Kind::Alias:
        sep();
        out += '*';
        out += n.value;
        return;
      case Kind::Scalar: {
        sep();
        ScalarText(n, flow, simpleKey, col + indent_, out);
        return;
      }
      case Kind::Sequence: {
        sep();
        out += '[';
        bool first = true;
        for (const auto& c : n.content) {
          if (!c) continue;
          if (!first) out += ", ";
          first = false;
          InlineText(out, *c, true, false, col);
        }
        out += ']';
        return;
      }
      case Kind::Mapping: {
        sep();
        out += '{';
        for (size_t i = 0; i < n.content.size(); i += 2) {
          if (!n.content[i]) continue;
          if (i > 0) out += ", ";
          const Node& k = *n.content[i];
          const Node& v = Value(n, i);
          if (!SimpleKey(k)) out += "? ";
          InlineText(out, k, true, true, col);
          if (k.kind == Kind::Alias) out += ' ';
          out += ": ";
          InlineText(out, v, true, false, col);
        }
        out += '}';
        return;
      }
      case Kind::Document:
        return;
    }
  }

  std::string out_;
  int indent_;
  int footCol_ = -1;     // column of the foot comment just written
  bool inline_ = false;  // "- " is written; the next line starts here
  // Where the lines of the last block scalar with "|+" or ">+" ended, while
  // nothing has been written after them.
  size_t keepEnd_ = std::string::npos;
  bool bodyKeeps_ = false;  // the lines ScalarText returned keep their line feeds
};

}  // namespace

std::string Emit(const Node& node, int indent, size_t sizeHint) {
  Emitter e(indent, sizeHint);
  e.Root(node);
  return e.Take();
}

std::string EmitFlow(const Node& node, int indent) {
  Emitter e(indent, 0);
  return e.Flow(node);
}

}  // namespace modpact::support::yaml
