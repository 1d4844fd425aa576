// fmt: rewrites module manifests in their canonical written form, or with
// --check only tells whether they are. Every manifest is read, checked and
// formatted before any is written, so an invalid one stops the run with no
// file touched.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/manifest/edit.h"
#include "internal/manifest/load.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"
#include "internal/support/text/text.h"
#include "internal/support/yaml/yaml.h"

namespace modpact::cli {

namespace {

constexpr std::string_view kManifestName = "pactmodule.yml";

struct FormatResult {
  std::string path;       // the resolved file path
  std::string formatted;  // the canonical bytes
  bool changed = false;   // whether they differ from the bytes read
};

bool isDir(const std::string& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

constexpr Option kFmt[] = {{.name = "--check"}};
constexpr OptionTable kFmtOptions{
    .command = "fmt", .options = kFmt, .messages = {.unknown = "unknown argument {}", .quoteUnknown = true}};

int App::format(const std::vector<std::string>& args) {
  auto opts = Read<kFmtOptions>(args, *Err);
  if (!opts) return 2;
  bool check = opts->Flag<"--check">();
  std::vector<std::string> words = opts->Args();
  if (words.empty()) words.emplace_back(kManifestName);
  // A missing manifest at the default place gets the plain message.
  const bool defaultPlace = words.size() == 1 && words[0] == kManifestName;

  std::vector<FormatResult> results;
  results.reserve(words.size());
  for (const std::string& w : words) {
    std::string path = w.starts_with("/") ? w : support::path::Join(root(), w);
    if (isDir(path)) path = support::path::Join(path, kManifestName);

    auto bytes = manifest::ReadFile(path);
    if (!bytes) {
      // Only a manifest that is not there is "not found"; one that cannot
      // be read (a folder, a device, a file over the size bound) is named.
      if (defaultPlace && bytes.error().Is(support::ErrorKind::NotExist)) {
        support::Print(*Err, "no manifest found\n");
      } else {
        support::Print(*Err, "fmt: {}: {}\n", path, bytes.error());
      }
      return 2;
    }
    // One parse serves both the checks and the formatting.
    auto doc = support::yaml::Parse(*bytes);
    if (!doc) {
      support::Print(*Err, "{}: {}\n", path, doc.error());
      return 1;
    }
    if (auto m = manifest::FromDocument(**doc); !m) {
      support::Print(*Err, "{}: {}\n", path, m.error());
      return 1;
    }
    auto formatted = manifest::FormatDocument(**doc, *bytes);
    support::yaml::Release(std::move(*doc));
    if (!formatted) {
      support::Print(*Err, "fmt: {}: {}\n", path, formatted.error());
      return 1;
    }
    bool changed = *formatted != *bytes;
    results.push_back({std::move(path), std::move(*formatted), changed});
  }

  size_t changed = 0;
  for (const auto& r : results) changed += r.changed ? 1 : 0;
  if (changed == 0) {
    if (results.size() == 1) {
      support::Print(*Err, "manifest is canonical\n");
    } else {
      support::Print(*Err, "{} manifests are canonical\n", results.size());
    }
    return 0;
  }
  if (check) {
    support::Print(*Err, "manifest is not canonical\n");
    return 1;
  }
  for (const auto& r : results) {
    if (!r.changed) continue;
    if (auto st = support::WriteFileAtomic(r.path, r.formatted, 0644); !st) {
      support::Print(*Err, "fmt: {}: {}\n", r.path, st.error());
      return 1;
    }
  }
  if (results.size() == 1) {
    support::Print(*Err, "manifest formatted\n");
  } else {
    support::Print(*Err, "{} manifest(s) formatted\n", changed);
  }
  return 0;
}

}  // namespace modpact::cli
