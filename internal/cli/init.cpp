// init: makes the repository a module. It writes a new "pactmodule.yml",
// either a minimal one from the options and the package files it finds or
// one of the commented examples, and keeps the state folder out of Git with
// a ".gitignore" line.
#include "internal/cli/init.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/load.h"
#include "internal/manifest/validate.h"
#include "internal/support/file.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/decode.h"
#include "internal/support/yaml/yaml.h"
#include "internal/support/rootfolder.h"

namespace modpact::embedded {
// The two commented example manifests; exampleManifest picks one and puts the id where the
// placeholder is.
extern const std::string_view example_lib;
extern const std::string_view example_app;
}  // namespace modpact::embedded

namespace modpact::cli {
namespace {

// Where the examples carry the module id.
constexpr std::string_view kIDPlaceholder = "@MODULE_ID@";

// The absolute, cleaned form of a folder.
std::string absolutePath(const std::string& dir) {
  // An absolute folder is only cleaned. A relative one is joined to the working directory, so that
  // even a root given as "." has a last component of its own to take the id from.
  if (support::path::IsAbs(dir)) return support::path::Clean(dir);
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return support::path::Join(cwd, dir);
}

// The folder name lower-cased as the id needs it: only letters whose lower
// case is ASCII matter, since every other code point becomes "-" anyway;
// besides A to Z these are the dotted capital I and the Kelvin sign.
std::string lowerName(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Each code point is handled whole. The two special letters become one ASCII letter each, and
    // anything else goes through LowerASCII on exactly its own Width bytes.
    support::text::Rune r = support::text::DecodeRune(text, i);
    if (r.Value == U'\u0130') {
      out += 'i';
    } else if (r.Value == U'\u212A') {
      out += 'k';
    } else {
      out += support::text::LowerASCII(text.substr(i, r.Width));
    }
    i += r.Width;
  }
  return out;
}

// The id as a YAML scalar that reads back as exactly that text: plain
// where it can be ("demo"), else double-quoted ("null", "true", "a # b",
// a text with a line break), so that no id turns into another value or
// into keys of its own.
std::string idScalar(std::string_view id) {
  // Emitting the id as a YAML text and comparing the result with the id plus one newline shows
  // whether it can stay plain. "demo" comes back as "demo\n" and is kept as it is; an id the
  // emitter must quote or escape comes back different and falls through.
  const std::string plain = support::yaml::Emit(*support::yaml::EncodeText(id), 2);
  if (plain == std::string(id) + "\n") return plain.substr(0, id.size());
  // A JSON string is also a valid YAML double-quoted scalar, so the JSON encoder's escaping gives
  // a quoted form that reads back as the same text. Trailing newlines are dropped because the
  // result goes inside a line.
  std::string quoted = support::json::Encode(support::json::Value(std::string(id)));
  while (quoted.ends_with('\n')) quoted.pop_back();
  return quoted;
}

manifest::Export newExport(std::string_view ecosystem, std::string_view name) {
  manifest::Export e;
  e.Ecosystem = ecosystem;
  e.Name = name;
  return e;
}

// The name of a package file, as the detectors of the table below read it.
using Detector = std::string (*)(std::string_view text);

// The npm name is the string "name" member of a top-level JSON object. Invalid JSON, a non-object
// or a non-string name all give "", which detectExports passes over.
std::string packageJSONName(std::string_view text) {
  auto doc = support::json::Parse(text);
  if (!doc || !doc->is_object()) return "";
  auto it = doc->find("name");
  if (it == doc->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// Both read the "name" key of one table through the line scanner, so only a header line that is
// exactly "[project]" or "[package]" opens it.
std::string pyprojectName(std::string_view text) { return tomlNamedSectionValue(text, "project", "name"); }
std::string cargoName(std::string_view text) { return tomlNamedSectionValue(text, "package", "name"); }

// The module is named on a line of exactly two fields, "module" and the path. A line with a
// trailing comment has more fields and is not taken.
std::string goModulePath(std::string_view text) {
  for (std::string_view line : support::text::Split(text, '\n')) {
    std::vector<std::string> f = support::text::Fields(line);
    if (f.size() == 2 && f[0] == "module") return f[1];
  }
  return "";
}

std::string swiftPackageName(std::string_view text) {
  // The pattern takes the first quoted "name:" after the first "Package(", lazily and across
  // lines, with space allowed before the parenthesis. The \b keeps "rename:" from matching. With
  // no match, name stays empty.
  static const RE2 pattern(R"re(Package\s*\((?s:.*?)\bname\s*:\s*"([^"]+)")re");
  std::string name;
  RE2::PartialMatch(text, pattern, &name);
  return name;
}

std::string pubspecName(std::string_view text) {
  // Only a "name:" at the very start of a line counts, and only its leading identifier part. An
  // optional quote before it and anything after it, such as a comment, are left out. A name
  // starting with a digit does not match.
  static const RE2 pattern(R"re((?m)^name:[ \t]*["']?([A-Za-z_][A-Za-z0-9_]*))re");
  std::string name;
  RE2::PartialMatch(text, pattern, &name);
  return name;
}

// One row per package file: its name in the root, the function that pulls a name from its text,
// and the ecosystem the resulting export is recorded under.
struct PackageFile {
  std::string_view file;
  Detector name;
  std::string_view ecosystem;
};
// The row order is the order of the exports detectExports returns.
constexpr PackageFile kPackageFiles[] = {
    {"package.json", packageJSONName, "npm"},   {"pyproject.toml", pyprojectName, "pypi"},
    {"go.mod", goModulePath, "golang"},         {"Cargo.toml", cargoName, "cargo"},
    {"Package.swift", swiftPackageName, "swift"}, {"pubspec.yaml", pubspecName, "pub"},
};

}  // namespace

// Any kind other than "lib" gives the app example. Only the first placeholder is replaced, with
// the id in the form idScalar gives it.
std::string exampleManifest(std::string_view kind, std::string_view id) {
  std::string_view text = kind == "lib" ? embedded::example_lib : embedded::example_app;
  std::string out(text);
  if (size_t at = out.find(kIDPlaceholder); at != std::string::npos) out.replace(at, kIDPlaceholder.size(), idScalar(id));
  return out;
}

std::string sanitizeID(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    support::text::Rune r = support::text::DecodeRune(text, i);
    i += r.Width;
    char32_t c = r.Value;
    bool allowed = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'.' || c == U'_' || c == U'-';
    // The cast is exact because every allowed code point is ASCII. A code point of several bytes,
    // or an invalid byte decoded as one code point, yields a single "-".
    out += allowed ? static_cast<char>(c) : '-';
  }
  // "._-a.b_c-" keeps "a.b_c-", while a text made only of ".", "_" and "-" becomes "".
  size_t keep = out.find_first_not_of("._-");
  return keep == std::string::npos ? "" : out.substr(keep);
}

std::vector<manifest::Export> detectExports(std::string_view root) {
  std::vector<manifest::Export> found;
  for (const PackageFile& p : kPackageFiles) {
    // A package file that is missing or cannot be read within MaxFileBytes is skipped, and so is
    // one whose detector finds no name.
    auto text = support::ReadInside(root, p.file, manifest::MaxFileBytes);
    if (!text) continue;
    std::string name = p.name(*text);
    if (!name.empty()) found.push_back(newExport(p.ecosystem, name));
  }
  return found;
}

std::string tomlNamedSectionValue(std::string_view text, std::string_view section, std::string_view key) {
  const std::string header = fmt::format("[{}]", section);
  bool inside = false;
  for (std::string_view raw : support::text::Split(text, '\n')) {
    std::string_view line = support::text::TrimSpace(raw);
    // Any line starting with "[" leaves the current table. It opens the wanted one only if it
    // equals the header exactly, so "[project.urls]", "[ project ]" and "[[project]]" all leave
    // [project].
    if (line.starts_with("[")) {
      inside = line == header;
      continue;
    }
    if (!inside) continue;
    // The key is the text before the first "=", trimmed. So "names" does not match "name", and in
    // "name = a = b" the value is "a = b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || support::text::TrimSpace(line.substr(0, eq)) != key) continue;
    std::string_view value = support::text::TrimSpace(line.substr(eq + 1));
    // Quotes are stripped from both ends in any number and mix, with no pairing. A value made only
    // of quotes, such as two double quotes, gives "".
    size_t first = value.find_first_not_of("\"'");
    if (first == std::string_view::npos) return "";
    size_t last = value.find_last_not_of("\"'");
    return std::string(value.substr(first, last - first + 1));
  }
  return "";
}

support::Status ensureIgnored(std::string_view root) {
  const std::string path = support::path::Join(root, ".gitignore");
  std::string content;
  // A missing .gitignore counts as empty and is then created. Any other read error, such as the
  // path being a directory, is returned, and nothing is written.
  if (auto read = support::ReadInside(root, ".gitignore", manifest::MaxFileBytes)) {
    content = std::move(*read);
  } else if (!read.error().Is(support::ErrorKind::NotExist)) {
    return support::Fail(read.error());
  }
  for (std::string_view line : support::text::Split(content, '\n')) {
    if (support::text::TrimSpace(line) == ".modpact/") return {};
  }
  // A last line without a newline gets one first, so the entry starts its own line:
  // "node_modules/" becomes "node_modules/\n.modpact/\n".
  if (!content.empty() && !content.ends_with('\n')) content += '\n';
  content += ".modpact/\n";
  return support::ReplaceFile(root, path, content);
}

namespace {

// --id, --description and --surface fill the minimal manifest, and --export may be repeated.
// --example switches to a built-in manifest, which only --id may accompany.
constexpr Option kInit[] = {
    {.name = "--id", .kind = OptionKind::Value, .description = "module id"},
    {.name = "--description", .kind = OptionKind::Value, .description = "description"},
    {.name = "--surface", .kind = OptionKind::Value, .description = "surface directory"},
    {.name = "--example", .kind = OptionKind::Value, .description = "complete commented example: lib or app"},
    {.name = "--export", .kind = OptionKind::List, .description = "ecosystem=name"},
    {.name = "--yes", .description = "accept defaults (no-op)", .noOp = true},
};

}  // namespace

constexpr OptionTable kInitOptions = FlagTable("init", kInit);

// Exit code 2 means a usage error in the arguments; 1 means the manifest already exists, is
// invalid or could not be written; 0 means success. All messages go to Err.
int App::init(const std::vector<std::string>& args) {
  auto opts = Read<kInitOptions>(args, *Err);
  if (!opts) return 2;
  std::string id = opts->Value<"--id">().value_or("");
  const std::string description = opts->Value<"--description">().value_or("");
  const std::string surface = opts->Value<"--surface">().value_or("");
  const std::string example = opts->Value<"--example">().value_or("");
  const std::vector<std::string> exports = opts->Values<"--export">();

  const std::string dir = root();
  const std::string target = support::path::Join(dir, "pactmodule.yml");
  // Any existing entry at the manifest path stops init before anything is written, so a later run
  // does not replace a manifest.
  if (auto info = support::Lstat(target); info && info->Exists) {
    support::Print(*Err, "manifest already exists\n");
    return 1;
  }
  // Without --id, the id comes from the root folder's name. A root named "My App" gives "my app"
  // from lowerName and then "my-app" from sanitizeID. The result may still be empty, so later
  // parsing or validation decides whether it is usable.
  if (id.empty()) id = sanitizeID(lowerName(support::path::Base(absolutePath(dir))));

  if (!example.empty()) {
    if (example != "lib" && example != "app") {
      support::Print(*Err, "init: --example must be lib or app\n");
      return 2;
    }
    if (!description.empty() || !surface.empty() || !exports.empty()) {
      support::Print(*Err, "init: --example cannot be combined with --description, --surface, or --export\n");
      return 2;
    }
    const std::string bytes = exampleManifest(example, id);
    // Parsing the filled-in example also checks the id. An id the manifest rules reject, such as
    // an empty one, fails here with a module.id error instead of being written.
    if (auto m = manifest::Parse(bytes); !m) {
      support::Print(*Err, "init: embedded example is invalid: {}\n", m.error());
      return 1;
    }
    // The ignore line first: it is idempotent, so an init stopped between
    // the two writes is finished by running it again.
    if (auto st = ensureIgnored(dir); !st) {
      support::Print(*Err, "init: {}\n", st.error());
      return 1;
    }
    if (auto st = support::WriteFileAtomic(target, bytes, 0644); !st) {
      support::Print(*Err, "init: {}\n", st.error());
      return 1;
    }
    support::Print(*Err, "initialized {} example module {}\n", example, id);
    return 0;
  }

  manifest::Manifest m;
  m.Schema = 1;
  m.Module.ID = id;
  m.Module.Description = description;
  m.Module.Surface = surface;
  for (const std::string& value : exports) {
    // Each --export is split at its first "=", so "npm=web" gives ecosystem "npm" and name "web",
    // and "a=b=c" gives name "b=c". A value with no "=" or with an empty side is a usage error.
    size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
      support::Print(*Err, "invalid --export {}\n", support::text::Quote(value));
      return 2;
    }
    m.Module.Exports.push_back(newExport(value.substr(0, eq), value.substr(eq + 1)));
  }
  // Exports given on the command line replace detection entirely. The package files are consulted
  // only when none are given.
  if (exports.empty()) m.Module.Exports = detectExports(dir);
  // Validation and marshalling both come before any write, so a bad id or export leaves both
  // .gitignore and the manifest untouched.
  if (auto st = manifest::Validate(m); !st) {
    support::Print(*Err, "manifest: {}\n", st.error());
    return 1;
  }
  auto bytes = manifest::Marshal(m);
  if (!bytes) {
    support::Print(*Err, "init: {}\n", bytes.error());
    return 1;
  }
  // As in the example branch, the ignore line is written before the manifest.
  if (auto st = ensureIgnored(dir); !st) {
    support::Print(*Err, "init: {}\n", st.error());
    return 1;
  }
  if (auto st = support::WriteFileAtomic(target, *bytes, 0644); !st) {
    support::Print(*Err, "init: {}\n", st.error());
    return 1;
  }
  support::Print(*Err, "initialized module {}\n", id);
  return 0;
}

}  // namespace modpact::cli
