/*
 * Edits composer.json as text instead of reparsing and rewriting it, so every byte outside the
 * touched member stays as it was. A small scanner skips white space, strings and values to find
 * members of the top-level object only, never those of nested values; a value's end comes from the
 * string and bracket matchers of the adapter library. The brackets of a top-level object or array
 * become a Range, which the edits use to replace a value in place, append an item before the
 * closing bracket, or cut an item out along with one adjoining comma. Array entries of
 * "repositories" are parsed with the JSON library and matched by type and normalised URL. The
 * remaining functions derive the branch and the tag version of a constraint and check package
 * names.
 */
#include "adapters/composer/edit.h"

#include <re2/re2.h>

#include "internal/gitx/refs.h"
#include "internal/manifest/records.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"

namespace modpact::adapters::composer::detail {
namespace {

namespace json = support::json;
using support::Result;

constexpr size_t npos = std::string_view::npos;

// The four characters JSON allows as white space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) pos++;
  return pos;
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool blank(std::string_view s) { return trimEnd(s).empty(); }

// The position after the closing quote of the string that opens at pos.
size_t stringEnd(std::string_view text, size_t pos) { return adapter::JSONStringEnd(text, pos).value_or(npos); }

// The end of any value, numbers and literals included, to walk past the
// members that the adapter does not manage.
std::optional<size_t> anyValueEnd(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  char c = text[pos];
  // Strings, objects and arrays are measured by jsonValueEnd, which also rejects a broken one.
  if (c == '"' || c == '{' || c == '[') {
    auto end = jsonValueEnd(text, pos);
    if (!end) return std::nullopt;
    return *end;
  }
  // A number or literal runs up to white space, a comma or a closing bracket: in "true, ..." it
  // ends before the comma. An empty run, such as a stray colon, fails.
  size_t i = pos;
  while (i < text.size() && !isSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') i++;
  if (i == pos) return std::nullopt;
  return i;
}

// A member of an object: where its name begins and where its value begins.
struct Member {
  // nameBegin is the name's opening quote; valueBegin is the first non-blank character after the
  // colon.
  size_t nameBegin = 0, valueBegin = 0;
};

// The member of the object opened at `open` whose name, decoded, is name.
// Only the object's own members count, never those of a nested value.
std::optional<Member> findMember(std::string_view text, size_t open, std::string_view name) {
  // Each name is decoded with json::Parse, so an escaped name still matches. Member values are
  // skipped whole, which keeps nested members and the contents of strings out of the search. The
  // first match wins when a name repeats.
  size_t i = skipSpace(text, open + 1);
  while (i < text.size() && text[i] == '"') {
    size_t e = stringEnd(text, i);
    if (e == npos) return std::nullopt;
    auto key = json::Parse(text.substr(i, e - i));
    if (!key || !key->is_string()) return std::nullopt;
    size_t colon = skipSpace(text, e);
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;
    size_t value = skipSpace(text, colon + 1);
    if (key->get<std::string>() == name) return Member{i, value};
    auto end = anyValueEnd(text, value);
    if (!end) return std::nullopt;
    size_t next = skipSpace(text, *end);
    // A member not followed by a comma is the last one, or the text is malformed; either way the
    // search ends without a match.
    if (next >= text.size() || text[next] != ',') return std::nullopt;
    i = skipSpace(text, next + 1);
  }
  return std::nullopt;
}

// The opening brace of the top-level object.
std::optional<size_t> topLevelOpen(std::string_view text) {
  // Only white space may come before the brace; a top-level array or any other value gives
  // nothing.
  size_t p = skipSpace(text, 0);
  if (p < text.size() && text[p] == '{') return p;
  return std::nullopt;
}

std::optional<Member> topLevelMember(std::string_view text, std::string_view key) {
  auto open = topLevelOpen(text);
  if (!open) return std::nullopt;
  return findMember(text, *open, key);
}

std::optional<Range> rangeOf(std::string_view text, std::string_view key, char bracket) {
  auto m = topLevelMember(text, key);
  // The member must exist and its value must open with the wanted bracket; a member of another
  // kind gives nothing.
  if (!m || m->valueBegin >= text.size() || text[m->valueBegin] != bracket) return std::nullopt;
  auto end = jsonValueEnd(text, m->valueBegin);
  if (!end) return std::nullopt;
  // close is the closing bracket itself, one before the end that jsonValueEnd returns.
  return Range{m->valueBegin, *end - 1};
}

// Replaces the half-open range [from, to) of text with `with`.
std::string splice(std::string_view text, size_t from, size_t to, std::string_view with) {
  std::string out(text.substr(0, from));
  out.append(with);
  out.append(text.substr(to));
  return out;
}

// The value appended as the last member or element of the bracket pair: on
// a line of its own indented by four blanks, the closing bracket where it was.
std::string appendInside(std::string_view text, Range r, std::string_view item) {
  // The white space before the closing bracket is kept after the new item, so that bracket stays
  // on its line and indentation. For a body "\n    \"php\": \"8\"\n  ", kept ends after "\"8\"", a
  // comma and "\n    <item>" follow, then "\n  " and the bracket. An empty body gets no comma.
  std::string_view body = text.substr(r.open + 1, r.close - r.open - 1);
  std::string_view kept = trimEnd(body);
  std::string out(text.substr(0, r.open + 1));
  out.append(kept);
  if (!kept.empty()) out += ',';
  out.append("\n    ").append(item);
  out.append(body.substr(kept.size()));
  out.append(text.substr(r.close));
  return out;
}

// The removal of the member or element that starts at begin and whose
// value ends at end: with the comma after it, or else with the white space
// and the comma before it.
std::string removeItem(std::string_view text, size_t begin, size_t end) {
  // For {"a": 1, "b": 2}, removing a cuts from its quote through the comma, leaving the blank
  // before "b". Removing b, which has no comma after it, walks back over the blank and the comma,
  // giving {"a": 1}.
  size_t next = skipSpace(text, end);
  if (next < text.size() && text[next] == ',') return splice(text, begin, next + 1, "");
  size_t from = begin;
  while (from > 0 && isSpace(text[from - 1])) from--;
  if (from > 0 && text[from - 1] == ',') from--;
  return splice(text, from, end, "");
}

// Gives "" when v is not an object, when key is missing, and when its value is not a string, so
// those cases compare the same.
std::string stringMember(const json::Value& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// Exactly 40 hexadecimal digits of either case.
bool isCommitID(std::string_view s) {
  if (s.size() != 40) return false;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string withoutHeads(std::string_view ref) {
  // Only "refs/heads/" is stripped; other "refs/" names remain so callers can reject them.
  if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
  return std::string(ref);
}

}  // namespace

// Returns one past the value's last character. Only strings, objects and arrays are supported;
// numbers, true, false and null give the "unsupported" error seen for require values.
Result<size_t> jsonValueEnd(std::string_view text, size_t pos) {
  constexpr std::string_view kUnsupported = "composer.json: unsupported or unterminated value";
  if (pos >= text.size()) return support::Fail("composer.json: missing value");
  char open = text[pos];
  if (open == '"') {
    size_t e = stringEnd(text, pos);
    if (e == npos) return support::Fail(std::string(kUnsupported));
    return e;
  }
  if (open != '{' && open != '[') return support::Fail(std::string(kUnsupported));
  if (auto close = adapter::MatchingBracket(text, pos)) return *close + 1;
  return support::Fail(std::string(kUnsupported));
}

std::optional<Range> objectRange(std::string_view text, std::string_view key) { return rangeOf(text, key, '{'); }
std::optional<Range> arrayRange(std::string_view text, std::string_view key) { return rangeOf(text, key, '['); }

Result<Edited> setObjectEntry(std::string_view text, std::string_view key, std::string_view name,
                              std::string_view value) {
  // The name is encoded by the JSON library, so quotes or control characters in it are escaped.
  std::string jsonName = json::Marshal(json::Value(std::string(name)));
  if (auto r = objectRange(text, key)) {
    if (auto m = findMember(text, r->open, name)) {
      auto end = jsonValueEnd(text, m->valueBegin);
      if (!end) return support::Fail(end.error());
      // Identical bytes report no change, which keeps a repeated Wire from rewriting the file. A
      // change replaces only the value's bytes, keeping the blanks around the colon.
      if (text.substr(m->valueBegin, *end - m->valueBegin) == value) return Edited{std::string(text), false};
      return Edited{splice(text, m->valueBegin, *end, value), true};
    }
    return Edited{appendInside(text, *r, jsonName + ": " + std::string(value)), true};
  }
  // A member of another kind would be defined twice by a new object.
  if (topLevelMember(text, key)) return support::Fail(fmt::format("composer.json: {} is not an object", key));
  // Position of the top-level object's closing brace.
  std::optional<size_t> topClose;
  if (auto open = topLevelOpen(text)) {
    if (auto end = jsonValueEnd(text, *open)) topClose = *end - 1;
  }
  if (!topClose) return support::Fail("composer.json: no top-level object");
  size_t close = *topClose;
  // White space before the brace is dropped. A comma is added unless the object is empty, then the
  // new member follows with a two-space indent and a newline before the brace. "{}" becomes "{\n
  // \"require\": {\n    <name>: <value>\n  }\n}".
  std::string out(trimEnd(text.substr(0, close)));
  if (!out.ends_with('{')) out += ',';
  out += fmt::format("\n  {}: {{\n    {}: {}\n  }}\n", json::Marshal(json::Value(std::string(key))), jsonName, value);
  out.append(text.substr(close));
  return Edited{std::move(out), true};
}

Result<Edited> removeObjectEntry(std::string_view text, std::string_view key, std::string_view name) {
  auto r = objectRange(text, key);
  // A missing object or member is no error: the text comes back unchanged with Changed false.
  if (!r) return Edited{std::string(text), false};
  auto m = findMember(text, r->open, name);
  if (!m) return Edited{std::string(text), false};
  auto end = jsonValueEnd(text, m->valueBegin);
  if (!end) return support::Fail(end.error());
  return Edited{removeItem(text, m->nameBegin, *end), true};
}

std::string removeEmptyObject(std::string_view text, std::string_view key) {
  auto r = objectRange(text, key);
  // Removes the member only when its object has nothing but white space between the braces.
  if (!r || !blank(text.substr(r->open + 1, r->close - r->open - 1))) return std::string(text);
  auto m = topLevelMember(text, key);
  size_t begin = m->nameBegin;
  while (begin > 0 && (text[begin - 1] == ' ' || text[begin - 1] == '\t')) begin--;
  return removeItem(text, begin, r->close + 1);
}

Result<Edited> setArrayRepository(std::string_view text, std::string_view type, std::string_view url,
                                  std::string_view repository) {
  // The member must already be an array; the object form and a missing member are refused here.
  auto r = arrayRange(text, "repositories");
  if (!r) return support::Fail("composer.json: repositories array is malformed");
  auto list = json::Parse(text.substr(r->open, r->close + 1 - r->open));
  if (!list) return support::Fail(list.error());
  // Entries are checked in order. A non-object entry fails the call only if no earlier entry
  // matched. An entry of the same type whose URL normalises the same counts as present and leaves
  // the text unchanged.
  for (const auto& entry : *list) {
    if (!entry.is_object()) return support::Fail("composer.json: repositories array entries must be objects");
    if (stringMember(entry, "type") == type &&
        gitx::NormalizeURL(stringMember(entry, "url")) == gitx::NormalizeURL(url)) {
      return Edited{std::string(text), false};
    }
  }
  return Edited{appendInside(text, *r, repository), true};
}

Result<Edited> removeArrayRepository(std::string_view text, std::string_view type, std::string_view url) {
  auto r = arrayRange(text, "repositories");
  if (!r) return Edited{std::string(text), false};
  // Walks the elements by text position, skipping blanks and commas, so removeItem can cut exactly
  // the matched one. Entries the JSON parser refuses are skipped, and only the first match is
  // removed.
  size_t i = r->open + 1;
  while (true) {
    while (i < r->close && (isSpace(text[i]) || text[i] == ',')) i++;
    if (i >= r->close) break;
    auto end = jsonValueEnd(text, i);
    if (!end) return support::Fail(end.error());
    auto entry = json::Parse(text.substr(i, *end - i));
    if (entry && stringMember(*entry, "type") == type &&
        gitx::NormalizeURL(stringMember(*entry, "url")) == gitx::NormalizeURL(url)) {
      return Edited{removeItem(text, i, *end), true};
    }
    i = *end;
  }
  return Edited{std::string(text), false};
}

Repository repositoryFor(const json::Value& repositories, std::string_view name, std::string_view url) {
  // The object form is keyed by package name and keeps the URL as written.
  if (repositories.is_object()) {
    auto it = repositories.find(std::string(name));
    if (it == repositories.end()) return {};
    return {stringMember(*it, "type"), stringMember(*it, "url")};
  }
  if (repositories.is_array()) {
    // The array form has no names, so the entry is found by normalised URL alone, whatever its
    // type.
    for (const auto& entry : repositories) {
      std::string u = stringMember(entry, "url");
      if (gitx::NormalizeURL(u) == gitx::NormalizeURL(url)) return {stringMember(entry, "type"), u};
    }
  }
  return {};
}

std::string branchName(const manifest::Dependency& dep, const manifest::LockedDependency& locked) {
  std::string ref = withoutHeads(dep.Ref);
  // A branch name in the dependency wins. A "refs/heads/" ref becomes its branch, while a commit,
  // another "refs/" ref or an empty ref falls through to the lock. For example,
  // "refs/heads/release" gives "release".
  if (!ref.empty() && !isCommitID(ref) && !ref.starts_with("refs/")) return ref;
  // A commit names no branch; the lock entry keeps the branch that was
  // resolved when the dependency was added.
  std::string resolved = withoutHeads(locked.Ref);
  // "HEAD" names no branch either. A lock ref "refs/heads/stable" gives "stable".
  if (!resolved.empty() && !isCommitID(resolved) && resolved != "HEAD" && !resolved.starts_with("refs/")) {
    return resolved;
  }
  return "main";
}

std::optional<std::string> tagVersion(std::string_view ref) {
  // "refs/tags/2.0.0-RC1" becomes "2.0.0-RC1", which matches case-insensitively. "release-1" does
  // not start with a number, so it gives nothing and the caller falls back to a pinned branch.
  if (ref.starts_with("refs/tags/")) ref.remove_prefix(std::string_view("refs/tags/").size());
  // Composer's reading of a version: up to four numbers, then a stability
  // with its number; a "-dev" version is a branch's.
  static const RE2 version(R"re((?i)v?[0-9]{1,5}(?:\.[0-9]+){0,3})re"
                           R"re((?:[._-]?(?:stable|beta|b|rc|alpha|a|patch|pl|p)(?:[.-]?[0-9]+)*)?)re");
  if (!RE2::FullMatch(re2::StringPiece(ref.data(), ref.size()), version)) return std::nullopt;
  return std::string(ref);
}

bool isPackageName(std::string_view name) {
  // Lower case only, with exactly one slash. The vendor part allows single ".", "_" or "-"
  // separators; the package part also allows "--", as in "a/b--c".
  static const RE2 package(R"re([a-z0-9](?:[_.-]?[a-z0-9]+)*/[a-z0-9](?:(?:[_.]?|-{0,2})[a-z0-9]+)*)re");
  return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), package);
}

}  // namespace modpact::adapters::composer::detail
