// The package-manager tools: the table of which command serves which
// ecosystem, the version probe, the requirement check, and the one runner of
// package-manager commands.
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include <re2/re2.h>

#include "internal/adapter/adapter.h"
#include "internal/adapter/detail.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/text.h"

namespace modpact::adapter {

namespace proc = support::proc;
using support::Error;

namespace detail {

std::string numericVersion(std::string_view text) {
  static const RE2 re(R"(([0-9]+(?:\.[0-9]+)+))");
  re2::StringPiece m;
  if (!RE2::PartialMatch(text, re, &m)) return "";
  return std::string(m.data(), m.size());
}

namespace {

// One part of a version as a whole number: an optional sign and
// decimal digits that fit in 64 bits; anything else counts as 0.
int64_t versionPart(std::string_view part) {
  while (!part.empty() && (part.back() < '0' || part.back() > '9')) part.remove_suffix(1);
  bool negative = false;
  if (!part.empty() && (part.front() == '+' || part.front() == '-')) {
    negative = part.front() == '-';
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  if (negative) {
    if (n > static_cast<uint64_t>(INT64_MAX) + 1) return 0;
    return static_cast<int64_t>(0 - n);
  }
  if (n > static_cast<uint64_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(n);
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t i = s.find('.');
    parts.push_back(s.substr(0, i));
    if (i == std::string_view::npos) break;
    s.remove_prefix(i + 1);
  }
  return parts;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = splitDots(a), pb = splitDots(b);
  while (pa.size() < pb.size()) pa.push_back("0");
  while (pb.size() < pa.size()) pb.push_back("0");
  for (size_t i = 0; i < pa.size(); i++) {
    int64_t x = versionPart(pa[i]), y = versionPart(pb[i]);
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

std::string installHint(std::string_view command) {
  struct Hint {
    std::string_view command, text;
  };
  // Commands with a Debian package: the package names to install.
  static constexpr Hint apt[] = {
      {"git", "git"},       {"npm", "nodejs npm"}, {"go", "golang-go"},         {"cargo", "cargo"},
      {"ruby", "ruby"},     {"bundle", "ruby-bundler"}, {"composer", "composer"}, {"mix", "elixir"},
      {"cabal", "cabal-install"}, {"clj", "clojure"}, {"cmake", "cmake"},       {"gradle", "gradle"},
      {"mvn", "maven"},     {"meson", "meson ninja-build"},
  };
  // Tools without one: the installation page their makers publish.
  static constexpr Hint pages[] = {
      {"yarn", "https://yarnpkg.com/getting-started/install"},
      {"pnpm", "https://pnpm.io/installation"},
      {"bun", "https://bun.sh/docs/installation"},
      {"uv", "https://docs.astral.sh/uv/getting-started/installation/"},
      {"pip", "https://pip.pypa.io/en/stable/installation/"},
      {"poetry", "https://python-poetry.org/docs/#installation"},
      {"pdm", "https://pdm-project.org/en/latest/#installation"},
      {"swift", "https://www.swift.org/install/"},
      {"dart", "https://dart.dev/get-dart"},
      {"stack", "https://docs.haskellstack.org/en/stable/install_and_upgrade/"},
      {"zig", "https://ziglang.org/download/"},
      {"nix", "https://nixos.org/download/"},
      {"dotnet", "https://dotnet.microsoft.com/download"},
  };
  for (const auto& h : apt) {
    if (h.command == command) return fmt::format("sudo apt-get install {}", h.text);
  }
  for (const auto& h : pages) {
    if (h.command == command) return std::string(h.text);
  }
  return fmt::format("https://{}.org", command);
}

}  // namespace detail

ToolRequirement ToolFor(std::string_view ecosystem, std::string_view variant) {
  std::string command(ecosystem);
  std::vector<std::string> args{"--version"};
  if (ecosystem == "npm") {
    command = variant == "yarn-berry" ? "yarn" : variant.empty() ? "npm" : std::string(variant);
  } else if (ecosystem == "pypi") {
    command = variant.empty() || variant == "pep621" ? "pip" : std::string(variant);
  } else if (ecosystem == "pub") {
    command = "dart";
  } else if (ecosystem == "gem") {
    command = "bundle";
  } else if (ecosystem == "hex") {
    command = "mix";
  } else if (ecosystem == "maven") {
    command = variant.starts_with("gradle-") ? "gradle" : "mvn";
  } else if (ecosystem == "nuget") {
    command = "dotnet";
  } else if (ecosystem == "golang") {
    command = "go";
    args = {"version"};
  } else if (ecosystem == "clojure") {
    command = "clj";
    args = {"-Sdescribe"};
  } else if (ecosystem == "hackage") {
    command = variant.empty() ? "cabal" : std::string(variant);
  }
  ToolRequirement r;
  r.Ecosystem = std::string(ecosystem);
  r.Command = command;
  r.VersionArg = std::move(args);
  r.Install = detail::installHint(command);
  return r;
}

ToolRequirement GitTool() {
  return ToolRequirement{"git", "git", {"--version"}, "2.25.0", detail::installHint("git")};
}

bool VersionAtLeast(std::string_view version, std::string_view minimum) {
  std::string v = detail::numericVersion(version);
  return !v.empty() && detail::compareVersions(v, minimum) >= 0;
}

ToolStatus InspectTool(const support::Context& ctx, const ToolRequirement& r) {
  ToolStatus s;
  static_cast<ToolRequirement&>(s) = r;
  // The lookup refuses a program found relative to the working folder, so a
  // repository cannot plant its own tool on a search path entry like ".".
  auto found = proc::LookPath(r.Command);
  if (!found) return s;
  s.Found = true;
  s.Path = *found;

  proc::Command cmd;
  cmd.program = s.Path;
  cmd.args = r.VersionArg;
  cmd.combineOutput = true;
  proc::RunResult res = proc::RunCapture(ctx, cmd);
  std::string version(support::text::TrimSpace(detail::firstLine(support::text::TrimSpace(res.output.out))));
  if (res.error && version.empty()) version = "unknown";
  // A probe that our own deadline cut short says nothing about the tool.
  if (res.error && !res.error.Is(support::ErrorKind::DeadlineExceeded) && !res.error.Is(support::ErrorKind::Canceled)) {
    s.ProbeError = res.error.Text();
  }
  s.Version = version;
  s.Ready = r.Minimum.empty() || VersionAtLeast(s.Version, r.Minimum);
  return s;
}

namespace {

// Wiring asks for its ecosystem's tool once for every dependency it wires,
// and one probe can take long (a version manager's shim starts a whole
// runtime), so a tool is probed once per process for as long as the program
// that the search path finds stays the same file: same path, size and
// modification time. A probe cut short by the deadline is not kept.
ToolStatus inspectOnce(const support::Context& ctx, const ToolRequirement& r) {
  auto found = proc::LookPath(r.Command);
  if (!found) return InspectTool(ctx, r);
  std::error_code ec;
  const auto size = std::filesystem::file_size(*found, ec);
  const auto written = std::filesystem::last_write_time(*found, ec);
  if (ec) return InspectTool(ctx, r);
  using Key = std::tuple<std::string, std::vector<std::string>, std::uintmax_t, std::filesystem::file_time_type,
                         std::string>;
  Key key{*found, r.VersionArg, size, written, r.Minimum};

  static std::mutex mu;
  static std::map<Key, ToolStatus> probed;
  {
    std::lock_guard hold(mu);
    if (auto it = probed.find(key); it != probed.end()) {
      ToolStatus s = it->second;
      static_cast<ToolRequirement&>(s) = r;
      return s;
    }
  }
  ToolStatus s = InspectTool(ctx, r);
  if (!ctx.Done() && s.Found && s.Path == *found) {
    std::lock_guard hold(mu);
    probed.emplace(std::move(key), s);
  }
  return s;
}

}  // namespace

support::Status RequireTool(const support::Context& ctx, std::string_view ecosystem, std::string_view variant) {
  ToolRequirement r = ToolFor(ecosystem, variant);
  ToolStatus s = inspectOnce(ctx, r);
  if (!s.Found) return support::Fail(NewMissingToolError(r));
  if (!s.Ready) return support::Fail(NewToolVersionError(r, detail::numericVersion(s.Version)));
  return {};
}

support::Result<std::string> CommandOutput(const support::Context& ctx, const std::string& dir,
                                           const std::string& command, const std::vector<std::string>& args) {
  proc::Command cmd;
  cmd.program = command;
  cmd.args = args;
  cmd.dir = dir;
  // A tool that fetches over Git must never stop to ask for credentials.
  cmd.env = proc::WithEnv(proc::Environ(), "GIT_TERMINAL_PROMPT", "0");
  proc::RunResult res = proc::RunCapture(ctx, cmd);
  if (!res.error) return std::move(res.output.out);

  // A message is one line: the tool's lines are joined, its blank ones
  // dropped.
  std::string detail = support::text::OneLine(detail::failureDetail(res.output.err, res.output.out));
  std::string joined;
  for (size_t i = 0; i < args.size(); i++) {
    if (i > 0) joined += ' ';
    joined += args[i];
  }
  return support::Fail(
      Error::WithCause(fmt::format("{} {}: {}: {}", command, joined, res.error.Text(), detail), res.error));
}

}  // namespace modpact::adapter
