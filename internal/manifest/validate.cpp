/*
 * Checks a decoded manifest against the rules of schema 1. Validate runs the schema, module id,
 * extension, module, agent, policy, settings and dependency checks in that order. Each helper
 * appends to one shared Problems list, which is joined into a single error at the end, so the
 * order of the calls fixes the order of the messages. The dependency loop carries two pieces of
 * state across its entries: an IDSet that finds repeated ids, and a VendorPaths index that finds
 * vendor paths overlapping those of earlier dependencies. The path, extension, contact and
 * template rules are exported so that other checks can reuse them.
 */
#include "internal/manifest/validate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/template/template.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::manifest {
namespace {

using support::Error;

// Text of only whitespace counts as blank, so " \t" fails every "must not be empty" check.
bool blank(std::string_view s) { return support::text::TrimSpace(s).empty(); }

// substr clamps to the length of s, so a prefix longer than s simply compares unequal instead of
// throwing.
bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Backslashes become "/" so that Windows-style paths meet the same element and drive checks.
std::string slashed(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The form in which two paths are compared for overlap: cleaned, without
// leading or trailing slashes.
std::string overlapKey(std::string_view s) {
  // Cleaning first makes "deps/a/" and "./deps/a" compare alike, and stripping leading slashes
  // makes "/deps" match "deps". A text that cleans to slashes only gives an empty key.
  std::string c = support::path::Clean(s);
  size_t first = c.find_first_not_of('/');
  if (first == std::string::npos) return std::string();
  size_t last = c.find_last_not_of('/');
  // first and last bound the part without slashes, so its length is last - first + 1.
  return c.substr(first, last - first + 1);
}

// The parts of a URL that the checks look at, as the platform's URL parser
// splits them; nullopt when the text does not read as a URL.
struct URLParts {
  std::string scheme, host, path, rawQuery, fragment;
};

// nullopt whenever the parser rejects the text, so callers treat unreadable and wrong-shaped URLs
// the same way.
std::optional<URLParts> readURL(std::string_view text) {
  auto u = support::url::Parse(text);
  if (!u) return std::nullopt;
  return URLParts{u->Scheme, u->Host, u->Path, u->RawQuery, u->Fragment};
}

// An origin is a URL with a scheme and a host and nothing after them.
bool isOrigin(const URLParts& u) {
  return !u.scheme.empty() && !u.host.empty() && u.path.empty() && u.rawQuery.empty() &&
         u.fragment.empty();
}

// True when tmpl::Names finds at least one placeholder name in the text.
bool hasPlaceholder(std::string_view s) { return !tmpl::Names(s).empty(); }

// For example indexed("agents", 2) gives "agents[2]". The reserve leaves room for the brackets and
// a few digits.
std::string indexed(std::string_view label, size_t i) {
  std::string out;
  out.reserve(label.size() + 8);
  out += label;
  out += '[';
  out += std::to_string(i);
  out += ']';
  return out;
}

// The contact-kind table.
const std::map<std::string_view, std::set<std::string_view>>& kindTable() {
  // Built once on first use. Each known kind maps to the kind-specific keys it may carry. A kind
  // missing from this table makes ContactKindKeys return nullptr, and validateContact then skips
  // every check for that contact.
  static const std::map<std::string_view, std::set<std::string_view>> table = {
      {"a2a", {"url", "skill"}},
      {"email", {"address", "subject-prefix"}},
      {"github-issue", {"repo", "server", "labels", "template"}},
      {"gitlab-issue", {"repo", "server", "labels", "template"}},
      {"gitea-issue", {"repo", "server", "labels"}},
      {"bitbucket-issue", {"repo", "labels"}},
      {"azure-boards", {"organization", "project", "issue-type"}},
      {"http", {"url", "method", "headers", "content-type", "body"}},
      {"exec", {"command", "args", "stdin"}},
      {"jira", {"url", "project", "issue-type"}},
      {"mattermost", {"channel", "handle", "server"}},
      {"slack", {"channel", "handle", "server"}},
      {"discord", {"channel", "handle", "server"}},
      {"telegram", {"channel", "handle", "server"}},
      {"teams", {"channel", "handle", "server"}},
      {"url", {"url"}},
  };
  return table;
}

// The twenty kind-specific keys of a contact, each with whether it is set.
std::array<std::pair<std::string_view, bool>, 20> kindSpecificKeys(const Contact& c) {
  // The order here sets the order of "not valid for contact kind" problems. For example, an email
  // contact with labels, headers and args reports them in that order. Each flag is true when the
  // field is non-empty.
  return {{
      {"url", !c.URL.empty()},
      {"skill", !c.Skill.empty()},
      {"address", !c.Address.empty()},
      {"subject-prefix", !c.SubjectPrefix.empty()},
      {"repo", !c.Repo.empty()},
      {"labels", !c.Labels.empty()},
      {"template", !c.Template.empty()},
      {"project", !c.Project.empty()},
      {"issue-type", !c.IssueType.empty()},
      {"organization", !c.Organization.empty()},
      {"channel", !c.Channel.empty()},
      {"handle", !c.Handle.empty()},
      {"server", !c.Server.empty()},
      {"method", !c.Method.empty()},
      {"headers", !c.Headers.empty()},
      {"content-type", !c.ContentType.empty()},
      {"body", !c.Body.empty()},
      {"command", !c.Command.empty()},
      {"args", !c.Args.empty()},
      {"stdin", !c.Stdin.empty()},
  }};
}

// Checks run in this order: surface, release extensions, moved-to (git required, path,
// extensions), then each export by index. The order of the messages follows it.
void validateModule(Problems& problems, const Module& mod) {
  validateRelative(problems, "module.surface", mod.Surface);
  if (mod.Release) validateExtensions(problems, "module.release", mod.Release->Extensions);
  if (mod.MovedTo) {
    if (mod.MovedTo->Git.empty()) addProblem(problems, "module.moved-to.git: required");
    validateRelative(problems, "module.moved-to.path", mod.MovedTo->Path);
    validateExtensions(problems, "module.moved-to", mod.MovedTo->Extensions);
  }
  for (size_t i = 0; i < mod.Exports.size(); ++i) {
    const Export& e = mod.Exports[i];
    std::string label = indexed("module.exports", i);
    // Any non-empty ecosystem text is accepted; only its presence is checked.
    if (e.Ecosystem.empty()) addProblem(problems, "{}.ecosystem: required", label);
    if (e.Name.empty()) addProblem(problems, "{}.name: required", label);
    validateRelative(problems, label + ".path", e.Path);
    validateExtensions(problems, label, e.Extensions);
  }
}

// Every problem is labelled under label + ".trust", and each list reports entries by their index.
void validateTrust(Problems& problems, const Trust& t, const std::string& label) {
  validateExtensions(problems, label + ".trust", t.Extensions);
  for (size_t i = 0; i < t.JWKS.size(); ++i) {
    auto u = readURL(t.JWKS[i]);
    if (!u || support::text::LowerASCII(u->scheme) != "https" || u->host.empty()) {
      addProblem(problems, "{}.trust.jwks[{}]: must be an https URL", label, i);
    }
  }
  for (size_t i = 0; i < t.Keys.size(); ++i) {
    if (blank(t.Keys[i])) addProblem(problems, "{}.trust.keys[{}]: must not be empty", label, i);
  }
  for (size_t i = 0; i < t.Origins.size(); ++i) {
    auto u = readURL(t.Origins[i]);
    if (!u || !isOrigin(*u)) {
      addProblem(problems, "{}.trust.origins[{}]: must be scheme://host[:port]", label, i);
    }
  }
  if (!t.JWKSMaxAge.empty()) {
    // An unreadable duration, such as "24" without a unit, fails, and so does a count below 1,
    // such as "0s" or "-1h". The tests accept "1ns".
    auto d = support::text::ParseDuration(t.JWKSMaxAge);
    if (!d || d->count() < 1) {
      addProblem(problems, "{}.trust.jwks-max-age: must be a positive duration", label);
    }
  }
}

// The name and role are required, each scope entry must be a relative path, and the unknown keys
// and trust are checked before the contacts.
void validateAgent(Problems& problems, const Agent& a, const std::string& label) {
  if (a.Name.empty()) addProblem(problems, "{}.name: required", label);
  if (a.Role.empty()) addProblem(problems, "{}.role: required", label);
  for (size_t i = 0; i < a.Scope.size(); ++i) {
    validateRelative(problems, indexed(label + ".scope", i), a.Scope[i]);
  }
  validateExtensions(problems, label, a.Extensions);
  if (a.Trust) validateTrust(problems, *a.Trust, label);
  for (size_t i = 0; i < a.Contacts.size(); ++i) {
    const Contact& c = a.Contacts[i];
    std::string cl = indexed(label + ".contacts", i);
    // A wildcard such as "*" counts as an intent; only an empty list fails.
    if (c.Intents.empty()) addProblem(problems, "{}.intents: required and must not be empty", cl);
    if (c.Kind.empty()) addProblem(problems, "{}.kind: required", cl);
    // This runs even when kind is empty. An empty kind is not in the table, so the contact gets no
    // further problems.
    validateContact(problems, c, cl);
  }
}

// Only the contact budget and the unknown keys are checked here. The intents map is not looked at.
void validatePolicy(Problems& problems, const Policy& p) {
  for (const auto& [key, value] : p.ContactBudget) {
    // A blank key yields a message without the key, since a blank key cannot name a path.
    if (blank(key)) addProblem(problems, "policy.contact-budget: keys must not be empty");
    if (blank(value)) addProblem(problems, "policy.contact-budget.{}: must not be empty", key);
  }
  validateExtensions(problems, "policy", p.Extensions);
  if (p.Consumers) validateExtensions(problems, "policy.consumers", p.Consumers->Extensions);
}

// Checks run in this order: unknown keys, vendor folder, sync targets and organisation names, then
// the contact section when there is one.
void validateSettings(Problems& problems, const Settings& s) {
  validateExtensions(problems, "settings", s.Extensions);
  validateVendorPath(problems, "settings.vendor-dir", s.VendorDir);
  for (size_t i = 0; i < s.SyncTargets.size(); ++i) {
    validateRelative(problems, indexed("settings.sync-targets", i), s.SyncTargets[i]);
  }
  for (size_t i = 0; i < s.Organisation.size(); ++i) {
    if (blank(s.Organisation[i])) addProblem(problems, "settings.organisation[{}]: must not be empty", i);
  }
  if (!s.Contact) return;
  const ContactSettings& c = *s.Contact;
  validateExtensions(problems, "settings.contact", c.Extensions);
  for (size_t i = 0; i < c.AllowHTTP.size(); ++i) {
    auto u = readURL(c.AllowHTTP[i]);
    // Unlike the JWKS check, the scheme is not lowercased here. The entry must also be a bare
    // origin, so a path, query or missing scheme fails.
    if (!u || u->scheme != "https" || !isOrigin(*u)) {
      addProblem(problems, "settings.contact.allow-http[{}]: must be an https origin", i);
    }
  }
  for (size_t i = 0; i < c.AllowExec.size(); ++i) {
    const std::string& name = c.AllowExec[i];
    // A blank name, or one holding "/" or "\", fails, since only a binary name is allowed.
    if (blank(name) || name.find_first_of("/\\") != std::string::npos) {
      addProblem(problems, "settings.contact.allow-exec[{}]: must be a bare binary name", i);
    }
  }
}

// The resolved vendor paths of earlier dependencies with a vendor object,
// each with the id of the last dependency that resolved to it, indexed by
// their overlap form so that a manifest with thousands of vendored
// dependencies is checked without comparing every pair.
class VendorPaths {
 public:
  // insert_or_assign gives a repeated path the later id, so later overlaps name the last
  // dependency that used it. Only a new path is indexed. byKey_ holds pointers to the keys of
  // ids_, which stay valid because std::map nodes do not move. Example: "deps/x" added for a and
  // then b, and a later "deps/x/y" reports b.
  void Add(const std::string& path, const std::string& id) {
    auto [it, fresh] = ids_.insert_or_assign(path, id);
    if (fresh) byKey_[overlapKey(path)].insert(&it->first);
  }
  // at() throws for a path that was never added. The callers pass only paths returned by
  // Overlapping.
  const std::string& ID(const std::string& path) const { return ids_.at(path); }
  // The earlier paths that overlapsPath(path, earlier) holds for, in the
  // order of the paths.
  std::vector<const std::string*> Overlapping(std::string_view path) const {
    // The pointers refer to keys inside ids_ and stay valid while this object lives.
    std::vector<const std::string*> out;
    // An empty path overlaps nothing, as with overlapsPath.
    if (path.empty()) return out;
    const std::string key = overlapKey(path);
    auto take = [&](const std::string& k) {
      if (auto it = byKey_.find(k); it != byKey_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    };
    // The same path, and every folder that contains it.
    take(key);
    // Takes each leading part that ends before a slash. For the key "lib/a/x" that is "lib", then
    // "lib/a".
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      take(key.substr(0, slash));
    }
    // Every path inside it.
    const std::string inside = key + "/";
    // Keys starting with key + "/" sit together in the sorted map from lower_bound on. For "lib"
    // this visits "lib/a" and "lib/a/x", then stops at "lib2", which sorts after "lib/" and lacks
    // the prefix.
    for (auto it = byKey_.lower_bound(inside); it != byKey_.end() && hasPrefix(it->first, inside); ++it) {
      out.insert(out.end(), it->second.begin(), it->second.end());
    }
    // Each stored key matches at most one of the three lookups, so no path appears twice. Sorting
    // by path text gives the order the messages use, for example "/lib", "lib/a", "lib/a/x".
    std::sort(out.begin(), out.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    return out;
  }

 private:
  // The resolved vendor path mapped to the id of the latest dependency that resolved to it.
  std::map<std::string, std::string> ids_;
  // The overlap key mapped to the raw paths that reduce to it. For example "/lib" and "lib" share
  // the key "lib".
  std::map<std::string, std::set<const std::string*>> byKey_;
};

// The dependency ids seen so far, for the check that each is given once:
// an open-addressing table of the records' own texts with their hashes,
// sized once for all of them, so that 50,000 ids take neither an allocation
// nor a visit to another record each.
class IDSet {
 public:
  // The capacity is a power of two, at least 16 and at least twice count. With 50 ids it is 128.
  // The table is therefore at most half full, probing always reaches an empty slot, and a mask can
  // replace the modulo.
  explicit IDSet(size_t count) : slots_(std::bit_ceil(std::max<size_t>(2 * count, 16))) {}
  // Adds id, which must outlive the set; false when it was there already.
  bool Insert(const std::string& id) {
    // The hash is kept in the slot so that most mismatches are settled without comparing strings.
    const size_t hash = std::hash<std::string_view>{}(id);
    const size_t mask = slots_.size() - 1;
    // Linear probing; the mask wraps the index back to slot 0 past the end.
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      // An empty slot ends the probe: the id is new, and only a pointer to it is stored.
      if (!s.id) {
        s = {hash, &id};
        return true;
      }
      if (s.hash == hash && *s.id == id) return false;
    }
  }

 private:
  // A null id marks the slot as empty; the hash is meaningless until then.
  struct Slot {
    size_t hash = 0;
    const std::string* id = nullptr;
  };
  std::vector<Slot> slots_;
};

void validateDependencies(Problems& problems, const Manifest& m) {
  // Sized by the dependency count. Only non-empty ids are inserted, so the table never holds more
  // than that.
  IDSet ids(m.Dependencies.size());
  VendorPaths vendored;
  for (size_t i = 0; i < m.Dependencies.size(); ++i) {
    const Dependency& d = m.Dependencies[i];
    // "dependencies[i]", made only for a dependency that has a problem or
    // a field whose check names it.
    std::string labelText;
    // Built on first use. Its emptiness marks "not yet built", which works because indexed never
    // returns an empty text.
    auto label = [&]() -> const std::string& {
      if (labelText.empty()) labelText = indexed("dependencies", i);
      return labelText;
    };
    // An empty id is not checked here and is skipped by the duplicate check, so two dependencies
    // without ids both pass.
    if (!d.ID.empty() && !MatchID(d.ID)) addProblem(problems, "{}.id: must match {}", label(), IDPattern);
    if (!d.ID.empty() && !ids.Insert(d.ID)) {
      addProblem(problems, "{}.id: duplicate {}", label(), support::text::Quote(d.ID));
    }
    if (d.Git.empty()) addProblem(problems, "{}.git: required", label());
    if (!d.Track.empty() && d.Track != "locked" && d.Track != "floating") {
      addProblem(problems, "{}.track: must be locked or floating", label());
    }
    if (!d.Path.empty()) validateRelative(problems, label() + ".path", d.Path);
    if (d.Vendor) {
      const Vendor& v = *d.Vendor;
      if (d.ID.empty()) addProblem(problems, "{}.id: required when vendor is set", label());
      // An empty mode counts as "submodule", so recursive without a mode is allowed.
      std::string_view mode = v.Mode.empty() ? std::string_view("submodule") : v.Mode;
      if (mode != "submodule" && mode != "copy") {
        addProblem(problems, "{}.vendor.mode: must be submodule or copy", label());
      }
      if (mode == "copy" && v.Recursive) {
        addProblem(problems, "{}.vendor.recursive: copy mode cannot initialise nested submodules", label());
      }
      // Computed before the checks, because the derived path, the surface check and the comparison
      // with earlier dependencies all use it.
      std::string resolved = resolvedVendorPath(m, d);
      const std::string vendorPath = label() + ".vendor.path";
      // An own path is checked as written and the derived path is not checked again, so a bad own
      // path is reported once. The unknown-key check sits between the two path checks, which
      // places its message there.
      if (!v.Path.empty()) validateVendorPath(problems, vendorPath, v.Path);
      if (!v.Extensions.empty()) validateExtensions(problems, label() + ".vendor", v.Extensions);
      // Without an own path, the path derived from the vendor folder setting is checked. A folder
      // inside ".modpact" is therefore reported under settings and again under each dependency
      // that relies on it.
      if (v.Path.empty()) validateVendorPath(problems, vendorPath, resolved);
      if (overlapsPath(resolved, m.Module.Surface)) {
        addProblem(problems, "{}.vendor.path: must not overlap module.surface", label());
      }
      // Compared before this path is added, so a dependency never overlaps itself. A repeated path
      // reports the earlier owner.
      for (const std::string* earlierPath : vendored.Overlapping(resolved)) {
        addProblem(problems, "{}.vendor.path: overlaps dependency {} vendor path {}", label(),
            vendored.ID(*earlierPath), *earlierPath);
      }
      // Added even when the path or id failed its checks, so later dependencies are still compared
      // with it.
      vendored.Add(resolved, d.ID);
    }
    if (d.Require) {
      const Require& r = *d.Require;
      if (!r.Commits.empty() && r.Commits != "any" && r.Commits != "signed") {
        addProblem(problems, "{}.require.commits: must be any or signed", label());
      }
      // "signed" needs a signers path; "any" or no value needs none.
      if (r.Commits == "signed" && r.Signers.empty()) {
        addProblem(problems, "{}.require.signers: required when commits is signed", label());
      }
      if (!r.Signers.empty()) validateRelative(problems, label() + ".require.signers", r.Signers);
      if (!r.Cards.empty() && r.Cards != "any" && r.Cards != "signed") {
        addProblem(problems, "{}.require.cards: must be any or signed", label());
      }
      if (!r.Extensions.empty()) validateExtensions(problems, label() + ".require", r.Extensions);
    }
    // The dependency's own unknown keys come after all its nested checks.
    if (!d.Extensions.empty()) validateExtensions(problems, label(), d.Extensions);
  }
}

}  // namespace

// A newer schema is kept as a typed UnsupportedSchemaError, first in the list, so callers can find
// it by type among the other problems. Every other rule still runs.
support::Status Validate(const Manifest& m) {
  Problems problems;
  if (m.Schema > SupportedSchema) {
    problems.push_back(NewUnsupportedSchemaError(m.Schema));
  } else if (m.Schema != SupportedSchema) {
    // An older, zero or negative schema gets the plain "must equal" message instead.
    addProblem(problems, "schema: must equal {}", SupportedSchema);
  }
  // MatchID fails on an empty id, so an empty manifest reports this as well as the schema.
  if (!MatchID(m.Module.ID)) addProblem(problems, "module.id: must match {}", IDPattern);
  // An empty path makes the problems name the bare top-level key.
  validateExtensions(problems, "", m.Extensions);
  validateExtensions(problems, "module", m.Module.Extensions);
  validateModule(problems, m.Module);
  for (size_t i = 0; i < m.Agents.size(); ++i) {
    validateAgent(problems, m.Agents[i], indexed("agents", i));
  }
  if (m.Policy) validatePolicy(problems, *m.Policy);
  if (m.Settings) validateSettings(problems, *m.Settings);
  validateDependencies(problems, m);
  if (problems.empty()) return {};
  return support::Fail(Error::Join(std::move(problems)));
}

// Returns a pointer into the static table, valid for the rest of the program.
const std::set<std::string_view>* ContactKindKeys(std::string_view kind) {
  const auto& table = kindTable();
  auto it = table.find(kind);
  return it == table.end() ? nullptr : &it->second;
}

// The "x-" match is exact and case-sensitive, so "X-b", "x" and "x_" are all reported.
void validateExtensions(Problems& problems, std::string_view path, const ExtensionMap& ext) {
  for (const auto& entry : ext) {
    const std::string& key = entry.first;
    if (hasPrefix(key, "x-")) continue;
    if (path.empty()) {
      addProblem(problems, "{}: unknown key", key);
    } else {
      addProblem(problems, "{}.{}: unknown key", path, key);
    }
  }
}

void validateRelative(Problems& problems, std::string_view label, std::string_view text) {
  if (text.empty()) return;
  std::string p = slashed(text);
  // The text is non-empty here, so p[0] is in range.
  bool bad = p[0] == '/';
  // A letter, a colon and a slash mark a drive path. "c:/src" and "C:\src" fail, while "C:src"
  // passes because its third character is not a slash.
  if (p.size() >= 3 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
      p[1] == ':' && p[2] == '/') {
    bad = true;
  }
  // Walks the elements between slashes. Only an element equal to ".." fails, so "..src" and
  // "src/..x" pass while "src/.." fails. start stops past the end after the last element.
  for (size_t start = 0; !bad && start <= p.size();) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    if (std::string_view(p).substr(start, end - start) == "..") bad = true;
    start = end + 1;
  }
  if (bad) addProblem(problems, "{}: must be a relative path without ..", label);
}

// The relative rule runs on the raw text, so "deps/../.git" gets both messages.
void validateVendorPath(Problems& problems, std::string_view label, std::string_view text) {
  if (text.empty()) return;
  validateRelative(problems, label, text);
  std::string p = slashed(support::path::Clean(text));
  if (hasPrefix(p, "./")) p.erase(0, 2);
  // Matches whole elements only, so ".gitignore/x" and ".modpactx" pass. Converting slashes after
  // cleaning lets ".git\x" match as ".git/x".
  if (p == ".git" || hasPrefix(p, ".git/") || p == ".modpact" || hasPrefix(p, ".modpact/")) {
    addProblem(problems, "{}: must not be inside .git or .modpact", label);
  }
}

bool overlapsPath(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  std::string x = overlapKey(a), y = overlapKey(b);
  if (x == y) return true;
  // The appended "/" keeps "deps/a" from matching "deps/ab".
  return hasPrefix(x, y + "/") || hasPrefix(y, x + "/");
}

// No vendor object is needed: a plain dependency still resolves to the folder joined with its id.
// For example, the folder "vendor/./mods/" with the id "lib" gives "vendor/mods/lib".
std::string resolvedVendorPath(const Manifest& m, const Dependency& d) {
  if (d.Vendor && !d.Vendor->Path.empty()) return support::path::Clean(d.Vendor->Path);
  std::string_view dir = "deps";
  if (m.Settings && !m.Settings->VendorDir.empty()) dir = m.Settings->VendorDir;
  return support::path::Join(dir, d.ID);
}

// An unknown kind returns before both the key rules and the requirements. Unknown keys get a
// message naming the kind, not the generic one from validateExtensions.
void validateContact(Problems& problems, const Contact& c, std::string_view label) {
  const auto* allowed = ContactKindKeys(c.Kind);
  if (!allowed) return;
  for (const auto& entry : c.Extensions) {
    if (hasPrefix(entry.first, "x-")) continue;
    addProblem(problems, "{}.{}: unknown key for contact kind {}", label, entry.first, c.Kind);
  }
  for (const auto& [key, set] : kindSpecificKeys(c)) {
    if (set && !allowed->contains(key)) {
      addProblem(problems, "{}.{}: not valid for contact kind {}", label, key, c.Kind);
    }
  }
  validateContactRequirements(problems, c, label);
}

// Only exec, http, gitea-issue, azure-boards and the three other issue kinds have requirements;
// any other kind passes here.
void validateContactRequirements(Problems& problems, const Contact& c, std::string_view label) {
  const std::string& kind = c.Kind;
  if (kind == "exec") {
    // A blank first element counts as a missing command, so only a present name is checked for
    // separators.
    if (c.Command.empty() || blank(c.Command[0])) {
      addProblem(problems, "{}.command: required for contact kind exec", label);
    } else if (c.Command[0].find_first_of("/\\") != std::string::npos) {
      addProblem(problems, "{}.command[0]: must be a bare binary name", label);
    }
    // Placeholders are refused in every element, including the program name.
    for (size_t i = 0; i < c.Command.size(); ++i) {
      if (hasPlaceholder(c.Command[i])) {
        addProblem(problems, "{}.command[{}]: placeholders are not allowed", label, i);
      }
    }
    for (size_t i = 0; i < c.Args.size(); ++i) {
      // Arguments may use intent, module and origin; only stdin may also use message.
      validateTemplate(problems, fmt::format("{}.args[{}]", label, i), c.Args[i], false);
    }
    validateTemplate(problems, fmt::format("{}.stdin", label), c.Stdin, true);
  } else if (kind == "http") {
    auto u = readURL(c.URL);
    if (!u || u->scheme != "https" || u->host.empty()) {
      addProblem(problems, "{}.url: must be an https URL for contact kind http", label);
    }
    // Checked only when the URL reads. The query is left out, so placeholders may appear there.
    // The tests show that a percent-escaped brace in the path is still caught. A brace in the host
    // makes the parse fail and gives the https message instead.
    if (u && (hasPlaceholder(u->scheme) || hasPlaceholder(u->host) || hasPlaceholder(u->path) ||
              hasPlaceholder(u->fragment))) {
      addProblem(problems, "{}.url: placeholders are allowed only in query values", label);
    }
    // Only header values are checked; a placeholder in a header name passes.
    for (const auto& [name, value] : c.Headers) {
      if (hasPlaceholder(value)) addProblem(problems, "{}.headers.{}: placeholders are not allowed", label, name);
    }
    // The whole URL is expanded, so query placeholders must still be known names: "{message}" in
    // the query fails.
    validateTemplate(problems, fmt::format("{}.url", label), c.URL, false);
    validateTemplate(problems, fmt::format("{}.body", label), c.Body, true);
  } else if (kind == "gitea-issue") {
    // The repo is tested for blank text, but the server only for being empty.
    if (blank(c.Repo)) addProblem(problems, "{}.repo: required for contact kind gitea-issue", label);
    if (c.Server.empty()) addProblem(problems, "{}.server: required for contact kind gitea-issue", label);
  } else if (kind == "azure-boards") {
    // A single problem under the bare contact label covers either missing field.
    if (c.Organization.empty() || c.Project.empty()) {
      addProblem(problems, "{}: organization and project are required for contact kind azure-boards",
          label);
    }
  } else if (kind == "github-issue" || kind == "gitlab-issue" || kind == "bitbucket-issue") {
    if (blank(c.Repo)) addProblem(problems, "{}.repo: required for contact kind {}", label, kind);
  }
}

// Each allowed name maps to an empty value; only whether expansion succeeds matters. The
// expander's error text, such as "unsupported placeholder {body}", follows the label.
void validateTemplate(Problems& problems, std::string_view label, std::string_view text,
                      bool allowMessage) {
  std::map<std::string, std::string> names = {{"intent", ""}, {"module", ""}, {"origin", ""}};
  if (allowMessage) names.emplace("message", "");
  auto expanded = tmpl::Expand(text, names);
  if (!expanded) addProblem(problems, "{}: {}", label, expanded.error().Text());
}

}  // namespace modpact::manifest
