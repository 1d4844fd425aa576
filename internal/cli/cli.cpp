#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "internal/cli/app.h"
#include "internal/support/print.h"
#include "internal/support/file.h"
#include "internal/support/progress.h"
#include "internal/support/repolock.h"
#include "internal/support/statefolder.h"
#include "internal/support/text/text.h"
#include "internal/version/version.h"

namespace modpact::cli {

using namespace std::chrono_literals;

namespace {

constexpr support::Duration kDefaultTimeout = 120s;

// The dispatch table: each command word and its handler, a method declared
// in app.h.
using detail::Access;

constexpr detail::Command kCommands[] = {
    {"version", &App::version},
    {"upgrade", &App::upgrade},
    {"init", &App::init, Access::Writes},
    {"validate", &App::validate, Access::Reads},
    {"add", &App::add, Access::Writes},
    {"set", &App::set, Access::Writes, Access::Reads, {"--dry-run"}},
    {"pin", &App::pin, Access::Writes},
    {"unpin", &App::unpin, Access::Writes},
    {"wire", &App::wire, Access::Writes},
    {"update", &App::update, Access::Writes, Access::Reads, {"--check"}},
    {"remove", &App::remove, Access::Writes},
    {"fetch", &App::fetch, Access::Writes},
    {"show", &App::show, Access::Reads, Access::Writes, {"--surface"}},
    {"fmt", &App::format, Access::Writes, Access::Reads, {"--check"}},
    {"agent", &App::agent, Access::Writes, Access::Reads, {"list"}},
    {"export", &App::exportCommand, Access::Writes},
    {"policy", &App::policy, Access::Writes},
    {"explain", &App::explain},
    {"card", &App::card, Access::None, Access::Writes, {"--out"}},
    {"catalog", &App::catalog, Access::None, Access::Writes, {"--out"}},
    {"trust", &App::trust, Access::Reads},
    {"contact", &App::contact, Access::Reads},
    {"ask", &App::contact, Access::Reads},  // the same handler: it cannot tell the two words apart
    {"who", &App::who, Access::Reads},
    {"sync", &App::sync, Access::Writes, Access::Reads, {"--check"}},
    {"status", &App::status, Access::Reads},
    {"doctor", &App::doctor, Access::Reads},
    {"usage", &App::agentUsage},
    {"setup", &App::setup, Access::Writes, Access::Reads, {"--check", "--dry-run"}},
    {"mcp", &App::mcp},
};

struct Help {
  std::string_view usage;
  std::string_view example;
};

struct HelpEntry {
  std::string_view key;
  Help entry;
};

// The help of each command, looked up by the command word, or the command
// word and a sub-command joined by one blank.
constexpr HelpEntry kHelp[] = {
    {"init",
     {"modpact init [--id ID] [--description TEXT] [--surface DIR] [--export ECOSYSTEM=NAME] [--example lib|app]",
      "modpact init --id consumer-app --yes"}},
    {"validate",
     {"modpact validate [FILE ...] [--json] [--schema-report]",
      "modpact validate pactmodule.yml --schema-report"}},
    {"add",
     {"modpact add URL [--id ID] [--path DIR] [--track locked|floating] [--wire LIST|--no-wire] [--vendor submodule|copy] [--vendor-path PATH] [--no-refresh] [--insecure-skip-signers]",
      "modpact add https://github.com/acme/lib.git --vendor submodule"}},
    {"set",
     {"modpact set ID [--git URL] [--ref REF] [--path DIR] [--track locked|floating] [--id NEW-ID] [--vendor submodule|copy|--no-vendor] [--vendor-path PATH] [--force] [--dry-run] [--no-refresh] [--insecure-skip-signers]",
      "modpact set acme-lib --vendor copy"}},
    {"pin", {"modpact pin ID [COMMIT] [--no-refresh]", "modpact pin acme-lib"}},
    {"unpin",
     {"modpact unpin ID --ref REF [--track locked|floating] [--no-refresh]",
      "modpact unpin acme-lib --ref main"}},
    {"wire",
     {"modpact wire [ID] [--ecosystem NAME] [--no-refresh]",
      "modpact wire acme-lib --ecosystem npm"}},
    {"update",
     {"modpact update [ID ...] [--check] [--review|--no-review] [--follow-moves] [--accept-keys] [--force] [--no-refresh] [--insecure-skip-signers]",
      "modpact update --check"}},
    {"remove", {"modpact remove ID [--keep-wiring] [--force]", "modpact remove acme-lib"}},
    {"show", {"modpact show [ID] [--json] [--surface]", "modpact show acme-lib --surface"}},
    {"fetch",
     {"modpact fetch [ID ...] [--surface] [--json] [--insecure-skip-signers]",
      "modpact fetch acme-lib --surface --json"}},
    {"trust", {"modpact trust show [ID] [--json]", "modpact trust show acme-lib --json"}},
    {"trust show", {"modpact trust show [ID] [--json]", "modpact trust show acme-lib --json"}},
    {"sync", {"modpact sync [--check] [--brief] [--target FILE]", "modpact sync --check"}},
    {"who",
     {"modpact who [ID] [--intent INTENT] [--path FILE] [--json]",
      "modpact who acme-lib --intent change --json"}},
    {"contact",
     {"modpact contact [ID] [--intent INTENT --message FILE|-] [--wait] [--external-ok] [--dry-run] [--list-drivers]",
      "modpact contact acme-lib --list-drivers"}},
    {"ask",
     {"modpact contact ID --intent INTENT --message FILE|- [--wait] [--external-ok]",
      "modpact contact acme-lib --intent change --message request.md"}},
    {"status", {"modpact status [ID ...] [--offline] [--json] [-v]", "modpact status --offline --json"}},
    {"card",
     {"modpact card <export|validate|verify|show> [options]",
      "modpact card export acme-owner --out agent-card.json"}},
    {"catalog", {"modpact catalog export [--out FILE]", "modpact catalog export --out ai-catalog.json"}},
    {"fmt", {"modpact fmt [--check] [PATH...]", "modpact fmt --check"}},
    {"version", {"modpact version [--check]", "modpact version --check"}},
    {"upgrade", {"modpact upgrade [--to VERSION]", "modpact upgrade --to 1.1.0"}},
    {"doctor", {"modpact doctor [--json]", "modpact doctor --json"}},
    {"usage", {"modpact usage [--prompt] [--json]", "modpact usage --prompt"}},
    {"agent", {"modpact agent <add|remove|list> [options]", "modpact agent list --json"}},
    {"agent add",
     {"modpact agent add NAME --role ROLE [--scope GLOB]... [--card URL] [--contact FIELDS]...",
      "modpact agent add acme-owner --role owner --scope '**'"}},
    {"agent remove", {"modpact agent remove NAME", "modpact agent remove acme-old-owner"}},
    {"agent list", {"modpact agent list [--json]", "modpact agent list --json"}},
    {"export", {"modpact export add ECOSYSTEM NAME [--path PATH]", "modpact export add npm @acme/lib"}},
    {"export add", {"modpact export add ECOSYSTEM NAME [--path PATH]", "modpact export add npm @acme/lib"}},
    {"policy",
     {"modpact policy set [INTENT=ROLE ...] [--may LIST] [--may-not LIST] [--notes TEXT]",
      "modpact policy set change=owner --may read-surface,ask --may-not commit"}},
    {"policy set",
     {"modpact policy set [INTENT=ROLE ...] [--may LIST] [--may-not LIST] [--notes TEXT]",
      "modpact policy set change=owner --may read-surface,ask --may-not commit"}},
    {"card export",
     {"modpact card export AGENT [--out FILE]", "modpact card export acme-owner --out agent-card.json"}},
    {"card verify",
     {"modpact card verify FILE|URL [--jwks URL]... [--key THUMBPRINT]...",
      "modpact card verify agent-card.json --jwks https://keys.example.com/.well-known/jwks.json"}},
    {"card validate", {"modpact card validate FILE", "modpact card validate agent-card.json"}},
    {"card show", {"modpact card show [ID] [AGENT]", "modpact card show acme-lib acme-owner"}},
    {"catalog export", {"modpact catalog export [--out FILE]", "modpact catalog export --out ai-catalog.json"}},
    {"explain", {"modpact explain PATH [--json]", "modpact explain agents.contacts.kind --json"}},
    {"setup",
     {"modpact setup [--check|--dry-run] [--harness LIST|--all]",
      "modpact setup --harness claude-code,codex --dry-run"}},
    {"mcp",
     {"modpact mcp [--allow-write] [--roots DIR[,DIR...]]... [--any-root] [--print-roots]",
      "modpact mcp --roots ../acme-lib,../consumer-app"}},
};

constexpr std::string_view kUsage =
    "usage: modpact <command> [options]\n"
    "\nExamples:\n"
    "  modpact status --offline\n"
    "  modpact who acme-lib --intent change --json\n"
    "  modpact usage --prompt\n"
    "\nCommands:\n"
    "  init validate add set pin unpin wire update remove fetch show sync who contact\n"
    "  status trust card catalog agent export policy explain fmt doctor usage setup mcp version upgrade\n"
    "\nExit codes:\n"
    "  0 success or clean check; 1 operational failure or drift; 2 invalid or unresolved input\n";

constexpr std::string_view kCommandHelpTail =
    "\nGlobal options:\n"
    "  --timeout DURATION  Bound the command (default 120s).\n"
    "  --yes               Confirm automation intent; accepted as a non-interactive no-op.\n"
    "\nExit codes:\n"
    "  0  Success, or a check found no drift.\n"
    "  1  Operational failure, invalid state, or a check found drift.\n"
    "  2  Invalid invocation, absent input, or unresolved subject.\n";

std::string joinWords(std::span<const std::string> words) {
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// The deadline Timeout from now, held at the clock's end for a time-out so
// long that adding it would overflow the clock.
support::Clock::time_point deadlineAfter(support::Duration timeout) {
  auto now = support::Clock::now();
  auto room = support::Clock::time_point::max() - now;
  if (timeout >= room) return support::Clock::time_point::max();
  return now + std::chrono::duration_cast<support::Clock::duration>(timeout);
}

// Removes the temporary files that atomic writes killed before their end
// left at the top of the root: only names of the exact shape those writes
// give, only regular files, and never one that the index tracks (a file
// that someone committed under such a name is theirs). When git cannot
// tell, nothing is removed.
void removeStaleTemps(const support::Context& ctx, const gitx::Runner& git, const std::string& root) {
  std::vector<std::string> found;
  if (DIR* dir = ::opendir(root.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (!support::IsTempName(e->d_name)) continue;
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        found.emplace_back(e->d_name);
      }
    }
    ::closedir(dir);
  }
  if (found.empty()) return;
  std::vector<std::string> args = {"ls-files", "-z", "--"};
  for (const auto& name : found) args.push_back(":(literal)" + name);
  auto tracked = git.Run(ctx, root, std::nullopt, args);
  if (!tracked) return;
  for (const auto& name : found) {
    if (tracked->find(name + '\0') == std::string::npos) (void)::unlink((root + "/" + name).c_str());
  }
}

}  // namespace

void detail::setMCPInvocation(App& app, bool on) { app.mcpInvocation = on; }

App New() {
  App app;
  app.Out = &std::cout;
  app.Err = &std::cerr;
  app.Root = std::string(".");
  app.Timeout = kDefaultTimeout;
  app.HTTPClient = detail::environmentHTTPClient();
  return app;
}

int App::Run(const std::vector<std::string>& words) {
  auto rest = parseGlobalOptions(words);
  if (!rest) {
    support::Print(*Err, "modpact: {}\n", rest.error());
    return 2;
  }
  if (Timeout < std::chrono::nanoseconds(1)) Timeout = kDefaultTimeout;

  ctx = Parent.WithDeadline(deadlineAfter(Timeout))
            .WithDeadlineText(
                fmt::format("timed out after {} (raise it with --timeout)", support::text::FormatDuration(Timeout)))
            .WithCancel();
  // Long work shows what it does only to a person at a terminal; output
  // that goes anywhere else stays exactly as it is, and a tool call of the
  // assistant server never inherits the server's terminal.
  const bool watched = Err == &std::cerr && !mcpInvocation && ::isatty(STDERR_FILENO) == 1;
  ctx = ctx.WithProgress(watched ? std::make_shared<const support::Progress>(STDERR_FILENO) : nullptr);
  // Nothing the handler started may outlive the command.
  struct CancelOnReturn {
    support::Context c;
    ~CancelOnReturn() { c.Cancel(); }
  } cancel{ctx};

  const std::vector<std::string>& w = *rest;
  if (w.empty()) {
    usage();
    return 2;
  }
  if (w.size() >= 2 && (w.back() == "--help" || w.back() == "-h")) {
    commandUsage(joinWords(std::span(w).first(w.size() - 1)));
    return 0;
  }
  if (w.front() == "--version") return version({});

  const std::vector<std::string> args(w.begin() + 1, w.end());
  if (const detail::Command* c = detail::findCommand(w.front()); c != nullptr) {
    // A command that writes the repository runs alone on it; a call of the
    // assistant server that only reads shares it with other readers.
    const Access access = detail::accessOf(*c, args);
    // The state folder must be the repository's own before anything is
    // read from it or done in it.
    if (c->access != Access::None || c->otherwise != Access::None) {
      if (auto st = support::CheckStateFolder(root()); !st) {
        support::Print(*Err, "{}: {}; nothing changed\n", c->word, st.error());
        return 1;
      }
    }
    std::optional<support::RepositoryLock> held;
    if (access == Access::Writes || (access == Access::Reads && mcpInvocation)) {
      const auto mode = access == Access::Writes ? support::LockMode::Exclusive : support::LockMode::Shared;
      auto lock = support::RepositoryLock::Acquire(ctx, root(), mode, fmt::format("modpact {}", c->word),
                                                   [this](std::string_view line) { support::Print(*Err, "{}\n", line); });
      if (!lock) {
        support::Print(*Err, "{}: {}; nothing changed\n", c->word, lock.error());
        return 1;
      }
      held = std::move(*lock);
      if (access == Access::Writes && held->State() != nullptr) {
        support::RemoveStaleWork(*held->State());
        removeStaleTemps(context(), *runner(), root());
      }
    }
    return (this->*(c->handler))(args);
  }
  if (w.front() == "help" || w.front() == "-h" || w.front() == "--help") {
    usage();
    return 0;
  }
  support::Print(*Err, "unknown command {}\n", support::text::Quote(w.front()));
  usage();
  return 2;
}

support::Result<std::vector<std::string>> App::parseGlobalOptions(const std::vector<std::string>& words) {
  std::vector<std::string> rest;
  rest.reserve(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    std::string_view value;
    if (word == "--timeout") {
      if (i + 1 == words.size()) return support::Fail("--timeout needs a duration");
      value = words[++i];
    } else if (word.starts_with("--timeout=")) {
      value = std::string_view(word).substr(std::string_view("--timeout=").size());
    } else if (word == "--yes") {
      continue;
    } else {
      rest.push_back(word);
      continue;
    }
    auto d = support::text::ParseDuration(value);
    if (!d || *d <= support::Duration::zero()) {
      return support::Fail(fmt::format("invalid --timeout {}", support::text::Quote(value)));
    }
    Timeout = *d;
  }
  return rest;
}

void App::usage() const { *Out << kUsage; }

void App::commandUsage(std::string_view key) const {
  auto it = std::find_if(std::begin(kHelp), std::end(kHelp), [&](const HelpEntry& h) { return h.key == key; });
  if (it == std::end(kHelp)) {
    usage();
    return;
  }
  support::Print(*Out, "usage: {}\n\nExamples:\n  {}\n", it->entry.usage, it->entry.example);
  *Out << kCommandHelpTail;
}

std::string App::root() const { return Root.empty() ? "." : Root; }

std::string App::home() const {
  if (!Home.empty()) return Home;
  const char* h = std::getenv("HOME");
  return h != nullptr ? h : "";
}

support::Context App::context() const { return ctx; }

std::shared_ptr<gitx::Runner> App::runner() const {
  if (Runner) return Runner;
  return std::make_shared<gitx::ExecRunner>(Timeout);
}

namespace detail {

std::span<const Command> commands() { return kCommands; }

Access accessOf(const Command& c, const std::vector<std::string>& args) {
  for (std::string_view when : c.when) {
    if (when.empty()) continue;
    // A sub-command is the first word; an option may be anywhere, alone or
    // with its value after "=".
    if (!when.starts_with('-')) {
      if (!args.empty() && args.front() == when) return c.otherwise;
      continue;
    }
    for (const std::string& a : args) {
      if (a == when || (a.starts_with(when) && a.size() > when.size() && a[when.size()] == '=')) return c.otherwise;
    }
  }
  return c.access;
}

const Command* findCommand(std::string_view word) {
  for (const Command& c : kCommands) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

std::shared_ptr<support::http::Client> environmentHTTPClient() {
  return support::http::EnvironmentClient({.userAgent = version::UserAgent()});
}

}  // namespace detail
}  // namespace modpact::cli
