#include "adapters/npm/edit.h"

#include <re2/re2.h>

#include "internal/gitx/refs.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"

namespace modpact::adapters::npm::detail {
namespace {

using support::Fail;
using support::Result;
namespace json = support::json;

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view text, size_t i) {
  while (i < text.size() && isJSONSpace(text[i])) i++;
  return i;
}

// The position just after the string whose opening quote is at i, or npos
// when the text ends first.
size_t stringEnd(std::string_view text, size_t i) { return adapter::JSONStringEnd(text, i).value_or(std::string_view::npos); }

// Whether the string token names the key, written plainly or with escapes.
bool namesKey(std::string_view token, std::string_view key) {
  if (token == support::text::Quote(key)) return true;
  auto decoded = json::Parse(token);
  return decoded && decoded->is_string() && decoded->get<std::string>() == key;
}

// The member of the name with a text value: the name, ":" and the value,
// the first group ending where the value begins.
std::unique_ptr<RE2> memberRe(std::string_view name) {
  return adapter::Compile("(" + RE2::QuoteMeta(support::text::Quote(name)) + R"re(\s*:\s*)"(?:[^"\\]|\\.)*")re");
}

std::string_view trimRightSpace(std::string_view s) {
  while (!s.empty() && isJSONSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool blank(std::string_view s) { return trimRightSpace(s).empty(); }

// The blanks and tabs that open the line of the object's key, when nothing
// else stands before the key on its line; nothing otherwise.
std::string_view keyIndent(std::string_view text, const Range& r) {
  size_t begin = r.key;
  while (begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) begin--;
  if (begin > 0 && text[begin - 1] != '\n') return {};
  return text.substr(begin, r.key - begin);
}

// The body that an empty object gets for its one member, as npm lays it
// out: the member on a line of its own one level deeper than the key, the
// closing brace on the next line at the key's indentation. A key that does
// not begin its line gives the member four blanks and the brace none.
std::string bodyForOneMember(std::string_view text, const Range& r, std::string_view member) {
  std::string_view indent = keyIndent(text, r);
  std::string inner = indent.empty() ? std::string("    ") : std::string(indent) + std::string(indent);
  return "\n" + inner + std::string(member) + "\n" + std::string(indent);
}

// Whether the object is laid out as setDependency creates a missing one:
// its key two blanks in on a line of its own, and nothing but white space
// between its closing brace and the document's.
bool createdShape(std::string_view text, const Range& r) {
  if (keyIndent(text, r) != "  ") return false;
  size_t after = skipSpace(text, r.close + 1);
  return after < text.size() && text[after] == '}' && text.find('}', after + 1) == std::string_view::npos;
}

}  // namespace

bool ownsSpecifier(std::string_view value, const manifest::Dependency& dep, const manifest::Export& exp) {
  if (value.starts_with("file:")) {
    if (!dep.Vendor) return false;
    // Where vendoring puts the export: the dependency's own vendor path, or
    // an entry of the vendor folder named after its id; then its path in
    // its repository for a submodule; then the export's subdirectory.
    std::vector<std::string_view> tail;
    const bool submodule = dep.Vendor->Mode.empty() || dep.Vendor->Mode == "submodule";
    if (submodule && !dep.Path.empty() && dep.Path != ".") tail.push_back(dep.Path);
    if (!exp.Path.empty() && exp.Path != ".") tail.push_back(exp.Path);
    const std::string path = support::path::Clean(value.substr(5));
    if (!dep.Vendor->Path.empty()) {
      tail.insert(tail.begin(), dep.Vendor->Path);
      return path == support::path::Clean(support::path::Join(tail));
    }
    tail.insert(tail.begin(), dep.ID);
    const std::string own = support::path::Clean(support::path::Join(tail));
    return path == own || (path.ends_with("/" + own) && !path.starts_with("../") && !path.starts_with("/"));
  }
  std::string_view url = value.substr(0, value.find('#'));
  return !url.empty() && gitx::NormalizeURL(url) == gitx::NormalizeURL(dep.Git);
}

std::string dependencyURL(std::string_view variant, const manifest::Dependency& dep, const manifest::Export& exp,
                          const manifest::LockedDependency& locked) {
  if (locked.Vendor) return "file:" + adapter::VendorSourcePath(exp, locked);
  std::string url = adapter::SSHFromSCP(dep.Git);
  if (!url.starts_with("git+") && !url.starts_with("git://")) url = "git+" + url;
  const bool floating = adapter::Floating(dep);
  const std::string& revision = adapter::Revision(dep, locked);
  const bool subdir = !exp.Path.empty() && exp.Path != ".";
  if (variant == "yarn-berry") {
    url += (floating ? "#head=" : "#commit=") + revision;
    if (subdir) url += "&workspace=" + exp.Path;
    return url;
  }
  url += "#" + revision;
  if (subdir && variant == "pnpm") {
    std::string_view path = exp.Path;
    if (path.starts_with('/')) path.remove_prefix(1);
    url += "&path:/" + std::string(path);
  }
  return url;
}

std::optional<Range> objectRange(std::string_view text, std::string_view key) {
  size_t start = skipSpace(text, 0);
  if (start >= text.size() || text[start] != '{') return std::nullopt;
  int depth = 0;
  for (size_t i = start; i < text.size();) {
    char c = text[i];
    if (c == '"') {
      size_t end = stringEnd(text, i);
      if (end == std::string_view::npos) return std::nullopt;
      if (depth == 1) {
        size_t colon = skipSpace(text, end);
        if (colon < text.size() && text[colon] == ':') {
          size_t value = skipSpace(text, colon + 1);
          if (value < text.size() && text[value] == '{' && namesKey(text.substr(i, end - i), key)) {
            auto close = adapter::MatchingBracket(text, value);
            if (!close) return std::nullopt;
            return Range{i, value, *close};
          }
        }
      }
      i = end;
      continue;
    }
    if (c == '{' || c == '[') {
      depth++;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return std::nullopt;
    }
    i++;
  }
  return std::nullopt;
}

Result<Edited> setDependency(std::string_view text, std::string_view name, std::string_view specifier) {
  auto doc = json::Parse(text);
  if (!doc) return Fail(support::Error::Wrap("package.json", doc.error()));
  if (!doc->is_object()) return Fail("package.json: the document is not a JSON object");
  auto deps = doc->find("dependencies");
  if (deps != doc->end() && !deps->is_object()) {
    // A second "dependencies" member would hide this one from some readers
    // and not from others.
    return Fail("package.json: the top-level \"dependencies\" member is not an object");
  }
  if (deps != doc->end()) {
    auto member = deps->find(std::string(name));
    if (member != deps->end() && member->is_string() && member->get<std::string>() == specifier) {
      return Edited{std::string(text), false};
    }
  }
  const std::string member = fmt::format("{}: {}", support::text::Quote(name), support::text::Quote(specifier));
  const std::string line = "    " + member;

  if (auto range = objectRange(text, "dependencies")) {
    std::string_view body = text.substr(range->open + 1, range->close - range->open - 1);
    auto re = memberRe(name);
    auto spans = adapter::FindAll(*re, body);
    std::string newBody;
    if (!spans.empty()) {
      std::string value = json::Marshal(json::Value(std::string(specifier)));
      size_t pos = 0;
      re2::StringPiece m[2];
      for (const auto& s : spans) {
        re->Match(body, s.begin, s.end, RE2::ANCHOR_BOTH, m, 2);
        newBody.append(body.substr(pos, s.begin - pos)).append(m[1].data(), m[1].size()).append(value);
        pos = s.end;
      }
      newBody.append(body.substr(pos));
    } else if (body.empty()) {
      newBody = bodyForOneMember(text, *range, member);
    } else {
      std::string_view rest = trimRightSpace(body);
      newBody = std::string(rest);
      if (!blank(rest)) newBody += ",";
      newBody += "\n" + line;
      newBody.append(body.substr(rest.size()));
    }
    std::string out(text.substr(0, range->open + 1));
    out += newBody;
    out.append(text.substr(range->close));
    bool changed = out != text;
    return Edited{std::move(out), changed};
  }

  size_t last = text.rfind('}');
  if (last == std::string_view::npos) return Fail("package.json: no top-level object");
  std::string_view before = trimRightSpace(text.substr(0, last));
  std::string out(before);
  if (!before.ends_with('{')) out += ",";
  out += "\n  \"dependencies\": {\n" + line + "\n  }";
  // The white space that stood before the last "}" stays there (a line
  // feed when there was none before a line break was made), so that
  // removing the object gives back the document's bytes.
  std::string_view closing = text.substr(before.size(), last - before.size());
  out += closing;
  out.append(text.substr(last));
  return Edited{std::move(out), true};
}

Edited removeDependency(std::string_view text, std::string_view name) {
  auto range = objectRange(text, "dependencies");
  if (!range) return Edited{std::string(text), false};
  const size_t bodyBegin = range->open + 1;
  std::string_view body = text.substr(bodyBegin, range->close - bodyBegin);
  auto found = adapter::Find(*memberRe(name), body);
  if (!found) return Edited{std::string(text), false};
  size_t begin = bodyBegin + found->begin, end = bodyBegin + found->end;
  size_t after = skipSpace(text, end);
  if (after < range->close && text[after] == ',') {
    end = after + 1;
  } else {
    while (begin > bodyBegin && isJSONSpace(text[begin - 1])) begin--;
    if (begin > bodyBegin && text[begin - 1] == ',') begin--;
  }
  // An object that holds just the member as setDependency puts one into
  // "{}" was "{}" before and is again. The object that setDependency
  // creates when there is none is laid out the same way when the file is
  // indented by two blanks; that one goes, as does any other object that
  // empties. (A "{}" that was the document's last member at that
  // indentation cannot be told apart from it, and goes too.)
  if (body == bodyForOneMember(text, *range, adapter::At(body, *found)) && !createdShape(text, *range)) {
    std::string out(text.substr(0, bodyBegin));
    out.append(text.substr(range->close));
    return Edited{std::move(out), true};
  }
  std::string out(text.substr(0, begin));
  out.append(text.substr(end));
  return Edited{removeEmptyTopLevelObject(out, "dependencies"), true};
}

std::string removeEmptyTopLevelObject(std::string_view text, std::string_view key) {
  auto range = objectRange(text, key);
  if (!range || !blank(text.substr(range->open + 1, range->close - range->open - 1))) return std::string(text);
  size_t begin = range->key;
  while (begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) begin--;
  size_t after = skipSpace(text, range->close + 1);
  size_t end = range->close + 1;
  if (after < text.size() && text[after] == ',') {
    end = after + 1;
  } else {
    while (begin > 0 && isJSONSpace(text[begin - 1])) begin--;
    if (begin > 0 && text[begin - 1] == ',') begin--;
  }
  std::string out(text.substr(0, begin));
  out.append(text.substr(end));
  return out;
}

}  // namespace modpact::adapters::npm::detail
