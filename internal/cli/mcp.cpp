// mcp: serves the commands to a coding assistant over standard input and
// output. Each tool (mcp_tools.cpp) turns its arguments into the words of
// one command line, checks the root and the path words against the allowed
// roots and runs the command on a fresh child App whose output streams are
// buffers.
#include <signal.h>

#include <map>
#include <sstream>

#include <fmt/format.h>

#include "internal/cli/mcp.h"
#include "internal/cli/options.h"
#include "internal/cli/reference.h"
#include "internal/cli/usage.h"
#include "internal/lock/load.h"
#include "internal/manifest/load.h"
#include "internal/render/render.h"
#include "internal/support/print.h"
#include "internal/support/yaml/yaml.h"
#include "internal/support/file.h"
#include "internal/support/path/path.h"
#include "internal/support/text/text.h"
#include "internal/version/version.h"

namespace modpact::cli {

namespace json = support::json;

namespace {

// Loads the manifest and the lock of root and renders the managed block from them; each failure is
// returned as it is, except the one below.
support::Result<std::string> readRoster(const std::string& root) {
  auto m = manifest::Load(support::path::Join(root, "pactmodule.yml"));
  if (!m) return support::Fail(m.error());
  auto l = lock::Load(root);
  if (!l) return support::Fail(l.error());
  auto block = render::Build(root, *m, *l, false);
  // A render that fails because something does not exist gets the hint to fetch, with the first
  // error kept as the cause so a check of its kind still matches.
  if (!block && block.error().Is(support::ErrorKind::NotExist)) {
    return support::Fail(support::Error::WithCause(fmt::format("{}; run modpact fetch", block.error()), block.error()));
  }
  return block;
}

// Registers four resources whose readers run at each request, so each read sees the files as they
// are then; root is copied into the readers when they are registered.
void addMCPResources(support::mcp::Server& s, const App& app) {
  const std::string root = app.root();
  struct Row {
    std::string uri, name, description, mime;
    std::function<support::Result<std::string>()> read;
  };
  std::vector<Row> rows = {
      {"pactmodule://manifest", "manifest", "Current pactmodule.yml module contract.", "application/yaml",
       [root] { return manifest::ReadFile(support::path::Join(root, "pactmodule.yml")); }},
      {"pactmodule://lock", "lock", "Current deterministic pactmodule.lock resolutions.", "application/yaml",
       [root] { return manifest::ReadFile(support::path::Join(root, "pactmodule.lock")); }},
      {"pactmodule://roster", "roster", "Freshly rendered modpact AGENTS.md managed block.", "text/markdown",
       [root] { return readRoster(root); }},
      {"pactmodule://reference", "reference", "Generated normative manifest field reference.", "text/markdown",
       [] { return support::Result<std::string>(std::string(FieldReference())); }},
  };
  // The handler copies the name and the reader because rows is local and gone once this returns; a
  // failed read comes back wrapped as "read <name>".
  for (Row& row : rows) {
    s.AddResource({row.uri, row.name, row.description, row.mime,
                   [name = row.name, read = row.read]() -> support::Result<std::string> {
                     auto text = read();
                     if (!text) return support::Fail(support::Error::Wrap(fmt::format("read {}", name), text.error()));
                     return text;
                   }});
  }
}

// The server's instructions carry the roots line as it reads now, before any client roots arrive;
// write tools are added only with allowWrite.
std::unique_ptr<support::mcp::Server> newMCPServerWithRoots(const App& app, bool allowWrite, MCPRoots& roots) {
  auto server = std::make_unique<support::mcp::Server>(support::mcp::ServerInfo{
      "modpact", version::Current().Version, fmt::format("{}\n{}", agentBriefing, roots.line())});
  addMCPReadTools(*server, app, roots, allowWrite);
  if (allowWrite) addMCPWriteTools(*server, app, roots);
  addMCPResources(*server, app);
  std::ostream* err = app.Err;
  // The refresh keeps a reference to roots and the error stream's pointer, so both must outlive
  // the server.
  auto refresh = [&roots, err](const support::Context& ctx, support::mcp::Session& session) {
    refreshMCPClientRoots(ctx, session, roots, *err);
  };
  // Client roots are asked for once the client has initialized and again each time it says its
  // list changed.
  server->OnNotification("notifications/initialized", refresh);
  server->OnNotification("notifications/roots/list_changed", refresh);
  return server;
}

}  // namespace

// exitCode is always set; data, records and diagnostics appear only when they hold something,
// which is why the schema requires exitCode alone.
json::Value mcpResultJSON(const MCPCommandResult& r) {
  json::Value v = json::Value::object();
  v["exitCode"] = r.exitCode;
  if (r.data) v["data"] = *r.data;
  if (!r.records.empty()) v["records"] = r.records;
  if (!r.diagnostics.empty()) v["diagnostics"] = r.diagnostics;
  return v;
}

json::Value mcpResultSchema() {
  auto strings = [](std::string_view description) {
    return json::Value{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
  };
  json::Value properties = json::Value::object();
  properties["exitCode"] =
      json::Value{{"type", "integer"}, {"description", "modpact exit code: 0 success, 1 failure or drift, 2 invalid or unresolved input"}};
  properties["data"] = json::Value{{"description", "structured command result for read tools"}};
  properties["records"] = strings("ordered stdout records for write tools");
  properties["diagnostics"] = strings("ordered stderr verdict and advisory lines");
  json::Value schema = json::Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = json::Value::array({"exitCode"});
  schema["additionalProperties"] = false;
  return schema;
}

// Example: "a\r\n\r\nb\n\n" loses its trailing "\n\n", becomes "a\n\nb" and yields "a", "" and
// "b"; text made of line ends alone yields no lines.
std::vector<std::string> nonemptyLines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.empty()) return {};
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a "\r" right before a "\n" is dropped; a lone "\r" stays in its line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  std::vector<std::string> lines;
  std::string_view rest(s);
  // The piece after the last "\n" is always kept: trailing line ends were stripped above, so it is
  // never an empty last line.
  for (;;) {
    size_t lf = rest.find('\n');
    lines.emplace_back(rest.substr(0, lf));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return lines;
}

// A refused root or path word ends the call with exit code 2 and the refusal as the only
// diagnostic, before any command runs; path words are checked only once the root is accepted, and
// against that root.
MCPCommandResult runMCPCommand(const App& server, const support::Context& ctx, const MCPRoots& roots,
                               std::string_view root, const std::optional<std::string>& input, bool decode,
                               const std::vector<std::string>& words) {
  MCPCommandResult r;
  auto accepted = roots.resolveRoot(root);
  support::Status guarded = accepted ? guardMCPPathArguments(roots, *accepted, words) : support::Status();
  if (!accepted || !guarded) {
    r.exitCode = 2;
    r.diagnostics.push_back(!accepted ? accepted.error().Text() : guarded.error().Text());
    return r;
  }
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in(input.value_or(""));
  // The child shares the server's home, timeout and runner but gets its own buffers, the accepted
  // root and a fresh HTTP client; with ctx as its parent, cancelling the call reaches the command.
  App child;
  child.Out = &out;
  child.Err = &err;
  child.Root = *accepted;
  child.Home = server.Home;
  child.Timeout = server.Timeout;
  child.Runner = server.Runner;
  child.HTTPClient = detail::environmentHTTPClient();
  child.Parent = ctx;
  // Standard input is a buffer only when the call gives input.
  if (input) child.In = &in;
  detail::setMCPInvocation(child, true);
  r.exitCode = child.Run(words);

  r.diagnostics = nonemptyLines(err.str());
  const std::string printed = out.str();
  // A decoding tool with blank output falls to the records branch, so empty output gives neither
  // data nor records.
  if (decode && !support::text::TrimSpace(printed).empty()) {
    auto doc = json::Parse(printed, {.numberLiterals = true});
    if (doc) {
      r.data = std::move(*doc);
    } else {
      r.diagnostics.push_back(fmt::format("MCP JSON decode: {}", doc.error()));
      // Output that does not parse turns the call into a failure even when the command exited 0,
      // and the output is not returned.
      r.exitCode = 1;
    }
  } else {
    r.records = nonemptyLines(printed);
  }
  return r;
}

constexpr Option kMCP[] = {
    {.name = "--allow-write"},
    {.name = "--roots", .kind = OptionKind::List, .missing = "--roots requires a directory list"},
    {.name = "--any-root"},
    {.name = "--print-roots"},
};
constexpr OptionTable kMCPOptions{.command = "mcp", .options = kMCP, .positionals = Positionals::None};

int App::mcp(const std::vector<std::string>& args) {
  auto opts = Read<kMCPOptions>(args, *Err);
  if (!opts) return 2;
  const bool allowWrite = opts->Flag<"--allow-write">();
  const bool anyRoot = opts->Flag<"--any-root">();
  const bool printRoots = opts->Flag<"--print-roots">();
  const std::vector<std::string> rootValues = opts->Values<"--roots">();

  // An empty root() becomes "." as the startup root.
  auto roots = newMCPRoots(root(), rootValues, anyRoot);
  // --print-roots writes the roots line to standard output and exits without serving.
  if (printRoots) {
    support::Print(*Out, "{}\n", roots->line());
    return 0;
  }
  // Standard output carries the protocol once serving starts, so the roots line goes to standard
  // error, flushed before Serve blocks.
  support::Print(*Err, "{}\n", roots->line());
  Err->flush();
  // A client that closes its end makes a write fail with EPIPE, which ends
  // the server with an error instead of killing it.
  ::signal(SIGPIPE, SIG_IGN);
  // The server runs command after command in this process: each frees
  // its document trees.
  support::yaml::LeaveTreesToExit(false);
  // roots was made first, so it is destroyed after the server whose refresh handlers refer to it.
  auto server = newMCPServerWithRoots(*this, allowWrite, *roots);
  // The connection ends with the input, or when a signal cancels the
  // command's parent context; each call's context is the connection's.
  auto served = server->Serve(Parent, 0, 1);
  if (!served) {
    support::Print(*Err, "mcp: {}\n", served.error());
    return 1;
  }
  return 0;
}

}  // namespace modpact::cli
