// The validate command: checks manifest and lock files with the readers'
// rules and reports every file's verdict, optionally with the schema and
// the optional features each valid file uses.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/manifest/load.h"
#include "internal/manifest/lock_validate.h"
#include "internal/manifest/records.h"
#include "internal/manifest/schema_report.h"
#include "internal/support/json/json.h"
#include "internal/support/path/path.h"
#include "internal/support/print.h"

namespace modpact::cli {
namespace {

// The verdict on one file, as printed by "--json".
struct ValidateResult {
  std::string Path;
  bool Valid = false;
  std::string Error{};  // every problem, one per line
  // Zero means no schema report was made; toJSON then leaves the field out.
  int64_t Schema = 0;
  std::vector<std::string> Features{};
};

// Empty and zero fields are omitted, so a valid file without --schema-report gives only path and
// valid.
support::json::Value toJSON(const ValidateResult& r) {
  support::json::Value v = support::json::Value::object();
  v["path"] = r.Path;
  v["valid"] = r.Valid;
  if (!r.Error.empty()) v["error"] = r.Error;
  if (r.Schema != 0) v["schema"] = r.Schema;
  if (!r.Features.empty()) v["features"] = r.Features;
  return v;
}

// The error_code overload makes an unreadable path count as absent instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

constexpr Option kValidate[] = {{.name = "--json"}, {.name = "--schema-report"}};
constexpr OptionTable kValidateOptions{.command = "validate", .options = kValidate};

int App::validate(const std::vector<std::string>& args) {
  auto opts = Read<kValidateOptions>(args, *Err);
  if (!opts) return 2;
  bool json = opts->Flag<"--json">();
  bool schemaReport = opts->Flag<"--schema-report">();
  std::vector<std::string> paths;
  for (const std::string& arg : opts->Args()) {
    // Named files are taken under the root, as the default files are, so
    // the file checked is the one named there whatever folder the process
    // runs in.
    paths.push_back(support::path::IsAbs(arg) ? arg : support::path::Join(root(), arg));
  }

  // With no named files, only the default files that exist are checked. If neither exists, the
  // command exits 2.
  if (paths.empty()) {
    for (const char* name : {"pactmodule.yml", "pactmodule.lock"}) {
      std::string p = support::path::Join(root(), name);
      if (exists(p)) paths.push_back(p);
    }
    if (paths.empty()) {
      support::Print(*Err, "no manifest or lock found\n");
      return 2;
    }
  }

  std::vector<ValidateResult> results;
  std::vector<std::string> failures;
  bool newerSchema = false;
  // Records each failure twice: as a "path: error" line for the summary on Err, and as an invalid
  // result for the JSON array.
  auto fail = [&](const std::string& path, const support::Error& e) {
    failures.push_back(fmt::format("{}: {}", path, e));
    results.push_back({.Path = path, .Valid = false, .Error = e.Text()});
  };

  for (const std::string& path : paths) {
    // The reader is chosen by the ".lock" suffix; any other name is loaded as a manifest.
    const bool isLock = path.ends_with(".lock");
    support::Status read;
    if (isLock) {
      if (auto l = manifest::LoadLock(path); !l) read = support::Fail(l.error());
    } else {
      if (auto m = manifest::LoadRecords(path); !m) read = support::Fail(m.error());
    }
    if (!read) {
      fail(path, read.error());
      // An unsupported schema raises the final exit code to 2, even if other files failed in
      // ordinary ways.
      if (read.error().As<manifest::UnsupportedSchemaError>() != nullptr) newerSchema = true;
      continue;
    }

    ValidateResult r{.Path = path, .Valid = true};
    // The report reads the file a second time, only after the loader accepted it, and either step
    // can still fail.
    if (schemaReport) {
      auto bytes = manifest::ReadFile(path);
      if (!bytes) {
        fail(path, bytes.error());
        continue;
      }
      auto report = manifest::SchemaReport(*bytes, isLock);
      if (!report) {
        fail(path, report.error());
        continue;
      }
      r.Schema = report->Schema;
      r.Features = report->Features;
    }
    results.push_back(r);

    // In JSON mode nothing per file goes to Out; each verdict appears only in the array.
    if (json) continue;
    support::Print(*Out, "{}: valid\n", path);
    if (!schemaReport) continue;
    support::Print(*Out, "  schema: {}\n", r.Schema);
    if (r.Features.empty()) support::Print(*Out, "  features: none\n");
    for (const std::string& f : r.Features) support::Print(*Out, "  feature: {}\n", f);
  }

  // The array holds failed and valid files alike, in the order of paths.
  if (json) {
    support::json::Value array = support::json::Value::array();
    for (const ValidateResult& r : results) array.push_back(toJSON(r));
    *Out << support::json::Encode(array);
  }

  // The summary goes to Err in both modes, so with --json, Out carries only the array.
  if (failures.empty()) {
    support::Print(*Err, "{} file(s): valid\n", paths.size());
    return 0;
  }
  support::Print(*Err, "{} file(s): validation failed\n", paths.size());
  for (const std::string& line : failures) support::Print(*Err, "{}\n", line);
  // Exit 0 when every file is valid, 2 when any file has an unsupported schema, otherwise 1.
  return newerSchema ? 2 : 1;
}

}  // namespace modpact::cli
