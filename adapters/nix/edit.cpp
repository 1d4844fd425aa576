/*
 * Edits flake.nix as text, without a Nix parser. skip steps over comments and strings, so that
 * brace matching and the attribute walk see only code. managedBlock finds marked blocks by regular
 * expression. upsert replaces every existing block of a name, or else inserts a new block at the
 * start of the line that closes the top-level set, refusing when that set already declares the
 * input itself. flakeURL builds the Git flake reference, carrying the ref, rev and dir query
 * values.
 */
#include "adapters/nix/edit.h"

#include <re2/re2.h>

#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::adapters::nix::detail {
namespace {

using support::Fail;
using support::Result;
namespace url = support::url;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Characters that may continue an identifier. A "''" right after one of them is part of a name
// such as foo'', not the start of a string.
bool identChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' || c == '-';
}

// The end of the indented string that opens with "''" at i: its closing
// "''", past the escapes "'''", "''$" and "''\" and the character after it.
size_t indentedEnd(std::string_view text, size_t i) {
  // The scan starts past the opening "''". For "'''" or "''$", k += 2 plus the loop's k++ moves
  // past all three characters. For "''\", k += 3 plus k++ moves past the escaped character too.
  for (size_t k = i + 2; k + 1 < text.size(); k++) {
    if (text[k] != '\'' || text[k + 1] != '\'') continue;
    if (k + 2 < text.size() && (text[k + 2] == '\'' || text[k + 2] == '$')) {
      k += 2;
    } else if (k + 2 < text.size() && text[k + 2] == '\\') {
      k += 3;
    } else {
      return k + 2;
    }
  }
  // An indented string that never closes runs to the end of the text.
  return text.size();
}

// When a comment ("#" to the line's end, "/*" to "*/") or a string ("…"
// with backslash escapes, ''…'') opens at i: the position after it, the end
// of the text when it never closes; else i.
size_t skip(std::string_view text, size_t i) {
  char c = text[i];
  if (c == '#') {
    size_t nl = text.find('\n', i);
    return nl == std::string_view::npos ? text.size() : nl;
  }
  if (c == '/' && text.substr(i, 2) == "/*") {
    size_t end = text.find("*/", i + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  if (c == '"') {
    for (size_t k = i + 1; k < text.size(); k++) {
      if (text[k] == '\\') {
        // This skips the escaped character, so \" does not end the string.
        k++;
      } else if (text[k] == '"') {
        return k + 1;
      }
    }
    return text.size();
  }
  // "''" opens a string only when it does not follow an identifier character.
  if (c == '\'' && text.substr(i, 2) == "''" && (i == 0 || !identChar(text[i - 1]))) return indentedEnd(text, i);
  return i;
}

std::unique_ptr<RE2> managedBlock(std::string_view name) {
  std::string n = RE2::QuoteMeta(std::string(name));
  // (?m) anchors ^ at each line and (?s) lets . cross newlines. The lazy .*? ends at the first end
  // marker of the same name, and QuoteMeta makes the name literal. Both markers must be whole
  // lines, each ending in "\n", and may be indented by spaces or tabs.
  return adapter::Compile("(?ms)^[ \\t]*# modpact:begin " + n + "\n.*?^[ \\t]*# modpact:end " + n + "\n");
}

std::optional<size_t> firstOpenBrace(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t next = skip(text, i);
    if (next != i) {
      i = next;
      continue;
    }
    if (text[i] == '{') return i;
    i++;
  }
  return std::nullopt;
}

size_t lineStart(std::string_view text, size_t i) {
  // Searching from i-1 means a newline at i itself belongs to the previous line. i == 0 gives 0.
  size_t nl = i == 0 ? std::string_view::npos : text.rfind('\n', i - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Walks the attributes written directly in the set whose braces are at open
// and close: calls at(i) at the start of each, after "{" or ";".
template <typename F>
bool eachAttribute(std::string_view text, size_t open, size_t close, F&& at) {
  // depth counts brackets opened inside the set, and last holds the last code character. An
  // attribute starts only at depth 0, right after "{" or ";".
  int depth = 0;
  char last = '{';
  for (size_t i = open + 1; i < close;) {
    char c = text[i];
    if (isSpace(c)) {
      i++;
      continue;
    }
    const bool comment = c == '#' || text.substr(i, 2) == "/*";
    // at is called before any string is skipped, so an attribute with a quoted name such as "x" =
    // is still seen.
    if (!comment && depth == 0 && (last == '{' || last == ';') && at(i)) return true;
    if (size_t next = skip(text, i); next != i) {
      // A quoted attribute name or a string value counts as code.
      if (!comment) last = '"';
      i = next;
      continue;
    }
    if (c == '{' || c == '[' || c == '(') depth++;
    if (c == '}' || c == ']' || c == ')') depth--;
    last = c;
    i++;
  }
  return false;
}

// Whether the set declares the input outside the export's blocks:
// "inputs.ATTR" followed by "." or "=", or ATTR in "inputs = { ... }".
bool declaresInput(std::string_view text, size_t open, size_t close, std::string_view name) {
  // The quoted form always matches. The bare form is added only when attrName keeps the name bare,
  // for example "\"nixpkgs\"|nixpkgs".
  std::string forms = RE2::QuoteMeta(nixQuote(name));
  if (attrName(name) == name) forms += "|" + RE2::QuoteMeta(std::string(name));
  auto dotted = adapter::Compile("inputs\\s*\\.\\s*(?:" + forms + ")\\s*[.=]");
  auto direct = adapter::Compile("(?:" + forms + ")\\s*[.=]");
  static const RE2 inputsSet(R"re(inputs\s*=\s*\{)re");
  // The input is cut at to, so a match can never run past the set's closing brace. ANCHOR_START
  // requires the match to begin at i.
  auto anchored = [&](const RE2& re, size_t i, size_t to, re2::StringPiece* m = nullptr) {
    re2::StringPiece in(text.data(), to);
    return re.Match(in, i, to, RE2::ANCHOR_START, m, m ? 1 : 0);
  };
  return eachAttribute(text, open, close, [&](size_t i) {
    if (anchored(*dotted, i, close)) return true;
    re2::StringPiece m;
    if (!anchored(inputsSet, i, close, &m)) return false;
    // The match ends with "{", so the brace's offset is the match's offset plus its length, minus
    // one.
    size_t setOpen = static_cast<size_t>(m.data() - text.data()) + m.size() - 1;
    auto setClose = matchingBrace(text, setOpen);
    if (!setClose) return false;
    return eachAttribute(text, setOpen, *setClose, [&](size_t k) { return anchored(*direct, k, *setClose); });
  });
}

}  // namespace

std::string nixQuote(std::string_view s) {
  std::string quoted = support::text::Quote(s);
  std::string out;
  for (size_t i = 0; i < quoted.size(); i++) {
    // Any "${" left after quoting gets a backslash before its "$", for example a${b becomes \${b
    // inside the quotes.
    if (quoted[i] == '$' && i + 1 < quoted.size() && quoted[i + 1] == '{') out += '\\';
    out += quoted[i];
  }
  return out;
}

std::string attrName(std::string_view name) {
  static const RE2 bare("[A-Za-z_][A-Za-z0-9_'-]*");
  return RE2::FullMatch(name, bare) ? std::string(name) : nixQuote(name);
}

Result<std::string> flakeURL(const manifest::Dependency& dep, const manifest::Export& exp,
                             const manifest::LockedDependency& locked) {
  std::string raw = dep.Git;
  // An scp-like address "git@host:path" needs its colon before it can be converted.
  if (raw.starts_with("git@")) {
    size_t colon = raw.find(':');
    if (colon == std::string::npos) return Fail(adapter::NotWirable("invalid SSH Git URL"));
    raw = adapter::SSHFromSCP(raw);
  }
  if (!raw.starts_with("git+")) raw = "git+" + raw;
  auto u = url::Parse(raw);
  if (!u || u->Scheme.empty()) return Fail(adapter::NotWirable("invalid Git URL"));
  url::Values query = u->Query();  // pairs that do not decode are left out
  if (!dep.Ref.empty()) {
    std::string_view ref = dep.Ref;
    // 11 is the length of "refs/heads/".
    if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
    query["ref"] = {std::string(ref)};
  }
  // The rev is pinned to the locked commit unless the dependency is floating.
  if (!adapter::Floating(dep)) query["rev"] = {locked.Commit};
  if (!exp.Path.empty() && exp.Path != ".") query["dir"] = {exp.Path};
  u->RawQuery = url::Encode(query);
  // ForceQuery is cleared so that an empty query leaves no trailing "?".
  u->ForceQuery = false;
  return u->String();
}

std::optional<size_t> matchingBrace(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size();) {
    size_t next = skip(text, i);
    if (next != i) {
      i = next;
      continue;
    }
    if (text[i] == '{') depth++;
    // depth counts from the brace at open, so the result is the first "}" outside comments and
    // strings that brings depth back to zero.
    if (text[i] == '}' && --depth == 0) return i;
    i++;
  }
  return std::nullopt;
}

std::string_view firstBlock(std::string_view text, std::string_view name) {
  auto m = adapter::Find(*managedBlock(name), text);
  return m ? adapter::At(text, *m) : std::string_view();
}

Result<Edited> upsert(std::string_view text, std::string_view name, std::string_view block) {
  // When blocks of the name already exist, they are replaced without any of the placement checks
  // below.
  if (auto replaced = adapter::ReplaceBlocks(*managedBlock(name), text, block)) return *replaced;
  auto open = firstOpenBrace(text);
  if (!open) return Fail("flake.nix: top-level attribute set is required");
  auto close = matchingBrace(text, *open);
  if (!close) return Fail("flake.nix: unterminated top-level attribute set");
  size_t ls = lineStart(text, *close);
  // Only spaces and tabs may come before the closing brace on its line. The block is inserted at
  // that line's start, which leaves the brace after it.
  if (text.substr(ls, *close - ls).find_first_not_of(" \t") != std::string_view::npos) {
    return Fail(adapter::NotWirable("flake.nix: the top-level attribute set must close on a line of its own"));
  }
  // An input the user already wrote, whether dotted or inside "inputs = { }", is refused as
  // NotWirable rather than written twice.
  if (declaresInput(text, *open, *close, name)) {
    return Fail(adapter::NotWirable(fmt::format(
        "flake.nix already declares the input {}; remove it so that modpact can write its own", attrName(name))));
  }
  std::string out(text);
  out.insert(ls, block);
  return Edited{std::move(out), true};
}

Edited remove(std::string_view text, std::string_view name) { return adapter::RemoveBlocks(*managedBlock(name), text); }

}  // namespace modpact::adapters::nix::detail
