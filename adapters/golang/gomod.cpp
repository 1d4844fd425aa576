#include "adapters/golang/gomod.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "internal/support/json/json.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::adapters::golang::detail {
namespace {

using support::Fail;
using support::text::Quote;

// A character as a reason words it: 'x', or the escaped form of a byte
// that is not a character.
std::string quoteChar(std::string_view c) {
  if (c == "'") return "'\\''";
  if (c == "\"") return "'\"'";
  const std::string q = Quote(c);
  std::string out = "'";
  out.append(q, 1, q.size() - 2);
  out += '\'';
  return out;
}

// The kinds of path whose rules differ: a module path, whose module is
// downloaded, and an import path, which a replace directive can give any
// module a local source for.
enum class PathKind { Module, Import };

bool pathChar(char32_t c, PathKind kind) {
  return c == '-' || c == '.' || c == '_' || c == '~' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z') || (kind == PathKind::Import && c == '+');
}

bool firstElementChar(char c) { return c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// The reason a path element breaks Go's rules, or nothing.
std::optional<std::string> badElement(std::string_view elem, PathKind kind) {
  if (elem.empty()) return "empty path element";
  if (std::count(elem.begin(), elem.end(), '.') == static_cast<long>(elem.size())) {
    return fmt::format("invalid path element {}", Quote(elem));
  }
  if (elem.front() == '.' && kind == PathKind::Module) return "leading dot in path element";
  if (elem.back() == '.') return "trailing dot in path element";
  for (size_t i = 0; i < elem.size();) {
    auto r = support::text::DecodeRune(elem, i);
    if (!pathChar(r.Value, kind)) return "invalid char " + quoteChar(elem.substr(i, r.Width));
    i += r.Width;
  }
  // Names that Windows reserves, before any dot, in any case.
  std::string_view shortName = elem.substr(0, elem.find('.'));
  static constexpr std::string_view kWindows[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                  "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                  "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (std::string_view bad : kWindows) {
    if (support::text::EqualFoldASCII(bad, shortName)) {
      return fmt::format("{} disallowed as path element component on Windows", Quote(shortName));
    }
  }
  return std::nullopt;
}

// The rules that every Go path keeps: the reason it breaks one, or nothing.
std::optional<std::string> badPath(std::string_view path, PathKind kind) {
  if (!support::text::ValidUTF8(path)) return "invalid UTF-8";
  if (path.empty()) return "empty string";
  if (path.front() == '-') return "leading dash";
  if (path.find("//") != std::string_view::npos) return "double slash";
  if (path.back() == '/') return "trailing slash";
  for (std::string_view elem : support::text::Split(path, '/')) {
    if (auto reason = badElement(elem, kind)) return reason;
  }
  return std::nullopt;
}

// The major-version suffix of a path ("/v2", ".v3", ".v1-unstable"), empty
// when it has none; nothing when the path ends in a suffix that a module
// path may not have ("/v1", "/v0", "/v02") or lacks the ".vN" that every
// path under kDotMajorHost carries.
std::optional<std::string_view> pathMajor(std::string_view path) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (path.starts_with(kDotMajorHost)) {
    size_t i = path.size();
    if (path.ends_with("-unstable")) i -= std::string_view("-unstable").size();
    while (i > 0 && digit(path[i - 1])) i--;
    if (i <= 1 || path[i - 1] != 'v' || path[i - 2] != '.') return std::nullopt;
    std::string_view major = path.substr(i - 2);
    // No leading zeros, except in ".v0" itself.
    if (major.size() <= 2 || (major[2] == '0' && major != ".v0")) return std::nullopt;
    return major;
  }
  size_t i = path.size();
  bool dot = false;
  while (i > 0 && (digit(path[i - 1]) || path[i - 1] == '.')) {
    if (path[i - 1] == '.') dot = true;
    i--;
  }
  if (i <= 1 || i == path.size() || path[i - 1] != 'v' || path[i - 2] != '/') return std::string_view();
  std::string_view major = path.substr(i - 2);
  if (dot || major.size() <= 2 || major[2] == '0' || major == "/v1") return std::nullopt;
  return major;
}

// The number of a suffix: "2" of "/v2" and of ".v2-unstable".
std::string_view majorNumber(std::string_view suffix) {
  suffix.remove_prefix(2);
  if (suffix.ends_with("-unstable")) suffix.remove_suffix(std::string_view("-unstable").size());
  return suffix;
}

// The lines of a text, each without its line feed; `next` is where the
// following line begins.
struct Line {
  size_t begin = 0, end = 0, next = 0;
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  for (size_t p = 0; p < text.size();) {
    size_t nl = text.find('\n', p);
    if (nl == std::string_view::npos) {
      lines.push_back({p, text.size(), text.size()});
      break;
    }
    lines.push_back({p, nl, nl + 1});
    p = nl + 1;
  }
  return lines;
}

// Where a directive's lines for one module stand: each entry's line, and
// for an entry inside a block, the lines that open and close it.
struct Entry {
  size_t line = 0;
  std::optional<size_t> open, close;
};
struct Scan {
  std::vector<Line> lines;
  std::vector<Entry> entries;
  std::optional<std::pair<size_t, size_t>> firstBlock;  // its "(" and ")" lines
};

Scan scan(std::string_view text, std::string_view directive, std::string_view module) {
  Scan s{splitLines(text), {}, std::nullopt};
  std::optional<size_t> open;
  std::vector<size_t> inBlock;
  for (size_t i = 0; i < s.lines.size(); i++) {
    const Line& l = s.lines[i];
    auto f = support::text::Fields(text.substr(l.begin, l.end - l.begin));
    if (!open && f.size() == 2 && f[0] == directive && f[1] == "(") {
      open = i;
    } else if (open) {
      if (f.size() == 1 && f[0] == ")") {
        if (!s.firstBlock) s.firstBlock = std::pair{*open, i};
        for (size_t e : inBlock) s.entries.push_back({e, open, i});
        inBlock.clear();
        open.reset();
      } else if (f.size() >= 2 && f[0] == module) {
        inBlock.push_back(i);
      }
    } else if (f.size() >= 3 && f[0] == directive && f[1] == module) {
      s.entries.push_back({i, std::nullopt, std::nullopt});
    }
  }
  // A block that never closes still holds its entries, as the reading of
  // the file has always taken them.
  for (size_t e : inBlock) s.entries.push_back({e, open, std::nullopt});
  std::sort(s.entries.begin(), s.entries.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
  return s;
}

bool blankLine(std::string_view text, const Line& l) {
  return support::text::TrimSpace(text.substr(l.begin, l.end - l.begin)).empty();
}

// The array members of an answer of "go mod edit -json" put in one order.
support::json::Value canonical(support::json::Value v) {
  for (const char* key : {"Require", "Exclude", "Replace", "Retract"}) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_array()) continue;
    std::sort(it->begin(), it->end(),
              [](const support::json::Value& a, const support::json::Value& b) { return a.dump() < b.dump(); });
  }
  return v;
}

}  // namespace

support::Result<std::string> sourceModule(std::string_view git, std::string_view path) {
  std::string module;
  if (git.starts_with("git@")) {
    std::string_view rest = git.substr(4);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) {
      return Fail(fmt::format("unsupported git URL {}", Quote(git)));
    }
    module = fmt::format("{}/{}", rest.substr(0, colon), rest.substr(colon + 1));
  } else {
    auto u = support::url::Parse(git);
    if (!u || u->Host.empty()) {
      return Fail(fmt::format("cannot derive Go module source from {}", Quote(git)));
    }
    module = u->Host + u->Path;
  }
  if (module.ends_with(".git")) module.resize(module.size() - 4);
  if (!path.empty() && path != ".") {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    module += "/" + std::string(path);
  }
  return module;
}

support::Status checkModulePath(std::string_view path) {
  auto bad = [&](std::string_view reason) {
    return Fail(fmt::format("malformed module path {}: {}", Quote(path), reason));
  };
  if (auto reason = badPath(path, PathKind::Module)) return bad(*reason);
  std::string_view first = path.substr(0, path.find('/'));
  if (first.find('.') == std::string_view::npos) return bad("missing dot in first path element");
  for (char c : first) {
    if (!firstElementChar(c)) return bad("invalid char " + quoteChar(std::string_view(&c, 1)) + " in first path element");
  }
  if (!pathMajor(path)) return bad("invalid version");
  return {};
}

support::Status checkImportPath(std::string_view path) {
  if (auto reason = badPath(path, PathKind::Import)) {
    return Fail(fmt::format("malformed import path {}: {}", Quote(path), *reason));
  }
  return {};
}

std::string placeholderVersion(std::string_view path) {
  auto major = pathMajor(path);
  if (!major || major->empty()) return "v0.0.0";
  return fmt::format("v{}.0.0", majorNumber(*major));
}

bool versionFitsPath(std::string_view version, std::string_view path) {
  if (!version.starts_with('v')) return false;
  std::string_view number = version.substr(1, version.find_first_not_of("0123456789", 1) - 1);
  auto major = pathMajor(path);
  if (!major || major->empty()) return number == "0" || number == "1";
  return number == majorNumber(*major);
}

std::string findLine(std::string_view text, std::string_view directive, std::string_view module) {
  Scan s = scan(text, directive, module);
  if (s.entries.empty()) return "";
  const Line& l = s.lines[s.entries.front().line];
  return std::string(text.substr(l.begin, l.end - l.begin));
}

std::string lineVersion(std::string_view line) {
  line = line.substr(0, line.find("//"));
  auto f = support::text::Fields(line);
  return f.empty() ? "" : f.back();
}

std::string replaceTarget(std::string_view line) {
  size_t arrow = line.find("=>");
  if (arrow == std::string_view::npos) return "";
  auto f = support::text::Fields(line.substr(arrow + 2, line.find("//", arrow) - arrow - 2));
  return f.empty() ? "" : f.front();
}

std::string setLine(std::string_view text, std::string_view directive, std::string_view module,
                    std::string_view rest) {
  Scan s = scan(text, directive, module);
  std::string out(text);
  if (!s.entries.empty()) {
    const Entry& e = s.entries.front();
    const Line& l = s.lines[e.line];
    std::string_view old = text.substr(l.begin, l.end - l.begin);
    std::string_view indent = old.substr(0, old.find_first_not_of(" \t"));
    size_t comment = old.find("//");
    std::string line = fmt::format("{}{}{} {}", indent, e.open ? "" : std::string(directive) + " ", module, rest);
    if (comment != std::string_view::npos) {
      line += ' ';
      line += old.substr(comment);
    }
    out.replace(l.begin, l.end - l.begin, line);
    return out;
  }
  if (s.firstBlock) {
    out.insert(s.lines[s.firstBlock->second].begin, fmt::format("\t{} {}\n", module, rest));
    return out;
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += fmt::format("\n{} {} {}\n", directive, module, rest);
  return out;
}

std::string dropLine(std::string_view text, std::string_view directive, std::string_view module) {
  std::string out(text);
  while (true) {
    Scan s = scan(out, directive, module);
    if (s.entries.empty()) return out;
    const Entry& e = s.entries.front();
    size_t from = s.lines[e.line].begin, to = s.lines[e.line].next;
    bool single = !e.open;
    if (e.open && e.close && *e.close == *e.open + 2) {
      // The block held this line alone: it goes whole.
      from = s.lines[*e.open].begin;
      to = s.lines[*e.close].next;
      single = true;
    }
    if (single && from > 0) {
      // The line before ends at from - 1, a line feed.
      size_t prevBegin = 0;
      if (from >= 2) {
        size_t nl = out.rfind('\n', from - 2);
        prevBegin = nl == std::string::npos ? 0 : nl + 1;
      }
      Line prev{prevBegin, from - 1, from};
      size_t nextEnd = out.find('\n', to);
      Line next{to, nextEnd == std::string::npos ? out.size() : nextEnd, 0};
      if (blankLine(out, prev) && (to >= out.size() || blankLine(out, next))) from = prev.begin;
    }
    out.erase(from, to - from);
  }
}

bool sameModFile(std::string_view jsonA, std::string_view jsonB) {
  auto a = support::json::Parse(jsonA);
  auto b = support::json::Parse(jsonB);
  return a && b && a->is_object() && b->is_object() && canonical(*a) == canonical(*b);
}

}  // namespace modpact::adapters::golang::detail
