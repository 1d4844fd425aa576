// The tools of the mcp server: each one's name, description, annotations
// and input record, the command line its arguments become, and how a call
// of it is checked and run.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cli/mcp.h"

namespace modpact::cli {

namespace json = support::json;

namespace {

// Shared by the root field of every record that has one, so all schemas describe the root alike.
constexpr std::string_view kRootDescription =
    "repository root; must be inside an allowed root (startup dir, --roots, client roots)";

// An empty value adds nothing, not even its option, so an empty JSON string behaves like an absent
// field. An empty option makes the value a positional word.
void addText(std::vector<std::string>& words, std::string_view option, const std::string& value) {
  if (value.empty()) return;
  if (!option.empty()) words.emplace_back(option);
  words.push_back(value);
}

void addSwitch(std::vector<std::string>& words, std::string_view option, bool on) {
  if (on) words.emplace_back(option);
}

// Appends each value as a positional word, in the order given, with no check for duplicates.
void addList(std::vector<std::string>& words, const std::vector<std::string>& values) {
  words.insert(words.end(), values.begin(), values.end());
}

// What one tool call runs.
struct Plan {
  Plan(std::string r, std::vector<std::string> w) : root(std::move(r)), words(std::move(w)) {}
  // The folder the command runs in; explain and usage leave it empty because their records have no
  // root.
  std::string root;
  // The command line, starting with the subcommand name.
  std::vector<std::string> words;
  // Text handed to the command as its input; only contact sets it.
  std::optional<std::string> input;
  std::optional<std::string> refusal;  // answered with exit code 2, nothing run
};

// The commands read any word that begins with "-" as an option, among them
// switches that the tools leave out on purpose, so no value of an argument
// may become such a word. The root names a folder and contact's message
// becomes the command's input: neither is a word.
template <typename R>
std::optional<std::string> optionShapedValue(const json::Value& args) {
  // Arguments that are not an object are not checked here; decoding receives them as they are.
  if (!args.is_object()) return std::nullopt;
  // Only strings can be option-shaped; numbers and booleans pass.
  auto shaped = [](const json::Value& v) { return v.is_string() && v.get_ref<const std::string&>().starts_with("-"); };
  // Fields are checked in their declared order and the first hit is reported, e.g. sync with
  // target "--help" gives: target must not begin with "-".
  for (const MCPInputField<R>& f : mcpInputFields<R>()) {
    if (f.name == "root" || f.name == "message") continue;
    auto it = args.find(std::string(f.name));
    if (it == args.end()) continue;
    if (shaped(*it)) return fmt::format("{} must not begin with \"-\"", f.name);
    // Array entries are checked one by one and named by index: ids ["a","-x"] gives ids[1].
    if (!it->is_array()) continue;
    for (size_t i = 0; i < it->size(); ++i) {
      if (shaped((*it)[i])) return fmt::format("{}[{}] must not begin with \"-\"", f.name, i);
    }
  }
  return std::nullopt;
}

// The same result goes out twice: serialized as text content for clients that read only text, and
// as structured content. isError is set for every nonzero exit, a refusal's 2 included.
json::Value toolResult(const MCPCommandResult& r) {
  json::Value structured = mcpResultJSON(r);
  json::Value content = json::Value::array();
  content.push_back(json::Value{{"type", "text"}, {"text", json::Marshal(structured)}});
  json::Value out = json::Value::object();
  out["content"] = std::move(content);
  out["structuredContent"] = std::move(structured);
  out["isError"] = r.exitCode != 0;
  return out;
}

// Read tools change nothing and reach nothing outside; the other tools state idempotence and reach
// case by case.
json::Value readAnnotations() { return json::Value{{"readOnlyHint", true}, {"openWorldHint", false}}; }
json::Value annotations(bool idempotent, bool openWorld) {
  return json::Value{{"destructiveHint", false}, {"idempotentHint", idempotent}, {"openWorldHint", openWorld}};
}

// Registers one tool, with its input schema built from R's field list and the output schema shared
// by all tools.
template <typename R>
void addTool(support::mcp::Server& server, const App& app, const MCPRoots& roots, std::string name,
             std::string description, json::Value annotations, bool decode, std::function<Plan(const R&)> plan) {
  support::mcp::Tool tool;
  tool.name = std::move(name);
  tool.description = std::move(description);
  tool.input = mcpFieldSchemas<R>();
  tool.outputSchema = mcpResultSchema();
  tool.annotations = std::move(annotations);
  // app and roots are captured by reference, so both must outlive the server. decode is passed
  // unchanged to runMCPCommand: true for read tools, false for write tools.
  tool.call = [&app, &roots, decode, plan = std::move(plan)](const support::Context& ctx, const json::Value& args) {
    // The plan's own refusal is kept first, so show's --allow-write message wins over the option
    // check. The option check reads the raw arguments rather than the decoded record.
    Plan p = plan(mcpDecodeInput<R>(args));
    if (!p.refusal) p.refusal = optionShapedValue<R>(args);
    MCPCommandResult r;
    // A refused call runs nothing and carries the refusal as its only diagnostic.
    if (p.refusal) {
      r.exitCode = 2;
      r.diagnostics.push_back(*p.refusal);
    } else {
      r = runMCPCommand(app, ctx, roots, p.root, p.input, decode, p.words);
    }
    return toolResult(r);
  };
  server.AddTool(std::move(tool));
}

// The plan shared by the write tools whose arguments all become words; contact builds its own plan
// because its message is input.
template <typename R>
std::function<Plan(const R&)> writePlan() {
  return [](const R& in) { return Plan{in.root, mcpWords(in)}; };
}

}  // namespace

// allowWrite only changes show; the other read tools run whatever the server's write setting is.
void addMCPReadTools(support::mcp::Server& s, const App& app, const MCPRoots& roots, bool allowWrite) {
  addTool<MCPWhoInput>(s, app, roots, "who", "Resolve an intent to the owning agents and their declared contacts.",
                       readAnnotations(), true,
                       [](const MCPWhoInput& in) { return Plan{in.root, mcpWords(in)}; });
  addTool<MCPShowInput>(
      s, app, roots, "show", "Read this module or a locked dependency and optionally its published surface.",
      readAnnotations(), true, [allowWrite](const MCPShowInput& in) {
        Plan p{in.root, mcpWords(in)};
        // With the surface the command records the surface's tree in the
        // lock and fills the cache: a write, so only a server that may write
        // runs it (and then, as every write, alone on the root).
        if (in.surface && !allowWrite) {
          p.refusal = "show --surface records the surface in pactmodule.lock; start the server with --allow-write";
        }
        return p;
      });
  addTool<MCPStatusInput>(s, app, roots, "status", "Check dependency, wiring, card, trust, and roster health.",
                          readAnnotations(), true,
                          [](const MCPStatusInput& in) { return Plan{in.root, mcpWords(in)}; });
  addTool<MCPValidateInput>(s, app, roots, "validate",
                            "Validate manifest and lock files against the modpact standard.", readAnnotations(), true,
                            [](const MCPValidateInput& in) { return Plan{in.root, mcpWords(in)}; });
  addTool<MCPDoctorInput>(s, app, roots, "doctor",
                          "Report Git and ecosystem tool prerequisites without installing anything.",
                          readAnnotations(), true,
                          [](const MCPDoctorInput& in) { return Plan{in.root, mcpWords(in)}; });
  // fetch writes to the cache and reaches remotes, so it does not get the read-only hints.
  addTool<MCPFetchInput>(s, app, roots, "fetch",
                         "Restore disposable dependency cache content from exact lock coordinates.",
                         annotations(true, true), true,
                         [](const MCPFetchInput& in) { return Plan{in.root, mcpWords(in)}; });
  // explain and usage run with an empty root, since their records have no root field.
  addTool<MCPExplainInput>(s, app, roots, "explain",
                           "Read the normative generated reference entry for one manifest field.", readAnnotations(),
                           true, [](const MCPExplainInput& in) { return Plan{"", mcpWords(in)}; });
  addTool<MCPUsageInput>(s, app, roots, "usage",
                         "Read the compact or full deterministic briefing for a coding agent.", readAnnotations(),
                         true, [](const MCPUsageInput& in) { return Plan{"", mcpWords(in)}; });
}

// Every write tool is marked non-destructive. Only contact is marked non-idempotent, since each
// call delivers a message, and reaching outside.
void addMCPWriteTools(support::mcp::Server& s, const App& app, const MCPRoots& roots) {
  addTool<MCPAddInput>(s, app, roots, "add", "Import a Git module, resolve one commit, and wire declared ecosystems.",
                       annotations(true, false), false, writePlan<MCPAddInput>());
  addTool<MCPUpdateInput>(s, app, roots, "update",
                          "Resolve tracked refs and transactionally update selected dependencies.",
                          annotations(true, false), false, writePlan<MCPUpdateInput>());
  addTool<MCPSetInput>(s, app, roots, "set",
                       "Transactionally change a dependency source, ref, path, tracking, or id.",
                       annotations(true, false), false, writePlan<MCPSetInput>());
  addTool<MCPWireInput>(s, app, roots, "wire", "Repair native ecosystem dependency entries from manifest and lock.",
                        annotations(true, false), false, writePlan<MCPWireInput>());
  addTool<MCPSyncInput>(s, app, roots, "sync", "Render or check the bounded modpact roster in instruction files.",
                        annotations(true, false), false, writePlan<MCPSyncInput>());
  addTool<MCPContactInput>(s, app, roots, "contact",
                           "Deliver a request through the owner's first supported declared contact.",
                           annotations(false, true), false, [](const MCPContactInput& in) {
                             Plan p{in.root, mcpWords(in)};
                             // The message becomes input rather than a word, so it may start with
                             // "-" and is skipped by the option check.
                             p.input = in.message;
                             return p;
                           });
}

// The fields of the input records.
#define MCP_FIELDS(R) \
  template <>         \
  const std::vector<MCPInputField<R>>& mcpInputFields<R>()

// Each entry ties a JSON name to a member, with a required flag and a description. The order sets
// the order in which optionShapedValue checks fields.
MCP_FIELDS(MCPWhoInput) {
  using R = MCPWhoInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::id>("id", false, "module dependency id; omit for this module"),
      mcpField<&R::intent>("intent", false, "routing intent; defaults to question"),
      mcpField<&R::path>("path", false, "optional repository path for scope matching"),
  };
  // Built once on first use; the returned reference stays valid for the life of the program.
  return f;
}
MCP_FIELDS(MCPShowInput) {
  using R = MCPShowInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::id>("id", false, "module dependency id; omit for this module"),
      mcpField<&R::surface>("surface", false, "fetch and list the owner-published surface"),
  };
  return f;
}
MCP_FIELDS(MCPStatusInput) {
  using R = MCPStatusInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::ids>("ids", false, "dependency ids; omit for all"),
      mcpField<&R::offline>("offline", false, "do not contact remotes or card URLs"),
      mcpField<&R::verbose>("verbose", false, "include detailed findings"),
  };
  return f;
}
MCP_FIELDS(MCPValidateInput) {
  using R = MCPValidateInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::files>("files", false, "manifest or lock paths; omit for current module files"),
  };
  return f;
}
MCP_FIELDS(MCPDoctorInput) {
  using R = MCPDoctorInput;
  static const std::vector<MCPInputField<R>> f = {mcpField<&R::root>("root", false, kRootDescription)};
  return f;
}
MCP_FIELDS(MCPFetchInput) {
  using R = MCPFetchInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::ids>("ids", false, "dependency ids; omit for all locked dependencies"),
      mcpField<&R::surface>("surface", false, "also restore the owner-published surface recorded in the lock"),
  };
  return f;
}
// path is required and there is no root, matching the empty root in explain's plan.
MCP_FIELDS(MCPExplainInput) {
  using R = MCPExplainInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::path>("path", true, "manifest field path such as agents.contacts.kind"),
  };
  return f;
}
MCP_FIELDS(MCPUsageInput) {
  using R = MCPUsageInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::prompt>("prompt", false, "include the full fresh-agent briefing"),
  };
  return f;
}
// url is the only required field; it becomes add's first positional word.
MCP_FIELDS(MCPAddInput) {
  using R = MCPAddInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::url>("url", true, "Git repository URL"),
      mcpField<&R::id>("id", false, "override the dependency module id"),
      mcpField<&R::path>("path", false, "module path inside a monorepo"),
      mcpField<&R::track>("track", false, "locked or floating"),
      mcpField<&R::wire>("wire", false, "ecosystems to wire"),
      mcpField<&R::noWire>("noWire", false, "record the dependency without ecosystem wiring"),
      mcpField<&R::vendor>("vendor", false, "materialise locally as submodule or copy"),
      mcpField<&R::vendorPath>("vendorPath", false, "consumer-root-relative vendor path"),
      mcpField<&R::noRefresh>("noRefresh", false, "skip package-manager Refresh"),
  };
  return f;
}
MCP_FIELDS(MCPUpdateInput) {
  using R = MCPUpdateInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::ids>("ids", false, "dependency ids; omit for all"),
      mcpField<&R::check>("check", false, "report updates without changing files"),
      mcpField<&R::review>("review", false, "show or suppress manifest and surface diffs"),
      mcpField<&R::followMoves>("followMoves", false, "follow a declared moved-to source"),
      mcpField<&R::noRefresh>("noRefresh", false, "skip package-manager Refresh"),
  };
  return f;
}
// id names the dependency to change; renaming goes through newId, which becomes --id.
MCP_FIELDS(MCPSetInput) {
  using R = MCPSetInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::id>("id", true, "dependency id to change"),
      mcpField<&R::git>("git", false, "replacement Git URL"),
      mcpField<&R::ref>("ref", false, "replacement branch, tag, or commit"),
      mcpField<&R::path>("path", false, "replacement module path"),
      mcpField<&R::track>("track", false, "locked or floating"),
      mcpField<&R::newId>("newId", false, "replacement dependency id"),
      mcpField<&R::vendor>("vendor", false, "materialise locally as submodule or copy"),
      mcpField<&R::vendorPath>("vendorPath", false, "replacement consumer-root-relative vendor path"),
      mcpField<&R::noVendor>("noVendor", false, "remove local materialisation and restore Git wiring"),
      mcpField<&R::force>("force", false, "allow replacement of dirty or drifted vendored content"),
      mcpField<&R::dryRun>("dryRun", false, "print the proposed change without writing"),
      mcpField<&R::noRefresh>("noRefresh", false, "skip package-manager Refresh"),
  };
  return f;
}
MCP_FIELDS(MCPWireInput) {
  using R = MCPWireInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::id>("id", false, "dependency id; omit for all"),
      mcpField<&R::ecosystem>("ecosystem", false, "require one ecosystem adapter"),
      mcpField<&R::noRefresh>("noRefresh", false, "skip package-manager Refresh"),
  };
  return f;
}
MCP_FIELDS(MCPSyncInput) {
  using R = MCPSyncInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::check>("check", false, "report stale blocks without writing"),
      mcpField<&R::brief>("brief", false, "render one contact per route"),
      mcpField<&R::target>("target", false, "additional instruction file to update"),
  };
  return f;
}
// id, intent and message are all required; message is the one field besides root that is not
// checked for a leading "-".
MCP_FIELDS(MCPContactInput) {
  using R = MCPContactInput;
  static const std::vector<MCPInputField<R>> f = {
      mcpField<&R::root>("root", false, kRootDescription),
      mcpField<&R::id>("id", true, "dependency id"),
      mcpField<&R::intent>("intent", true, "routing intent"),
      mcpField<&R::message>("message", true, "complete request body to deliver"),
      mcpField<&R::wait>("wait", false, "wait for an A2A task terminal state"),
  };
  return f;
}
#undef MCP_FIELDS

// The id goes first as a positional word, and --json always ends the words so the output can be
// read as JSON.
std::vector<std::string> mcpWords(const MCPWhoInput& in) {
  std::vector<std::string> w = {"who"};
  addText(w, "", in.id);
  addText(w, "--intent", in.intent);
  addText(w, "--path", in.path);
  w.emplace_back("--json");
  return w;
}
std::vector<std::string> mcpWords(const MCPShowInput& in) {
  std::vector<std::string> w = {"show"};
  addText(w, "", in.id);
  addSwitch(w, "--surface", in.surface);
  w.emplace_back("--json");
  return w;
}
std::vector<std::string> mcpWords(const MCPStatusInput& in) {
  std::vector<std::string> w = {"status"};
  addList(w, in.ids);
  addSwitch(w, "--offline", in.offline);
  // verbose maps to the short switch -v.
  addSwitch(w, "-v", in.verbose);
  w.emplace_back("--json");
  return w;
}
std::vector<std::string> mcpWords(const MCPValidateInput& in) {
  std::vector<std::string> w = {"validate"};
  addList(w, in.files);
  w.emplace_back("--json");
  return w;
}
// doctor's only field, root, decides where it runs and adds no word.
std::vector<std::string> mcpWords(const MCPDoctorInput&) { return {"doctor", "--json"}; }
std::vector<std::string> mcpWords(const MCPFetchInput& in) {
  std::vector<std::string> w = {"fetch"};
  addList(w, in.ids);
  addSwitch(w, "--surface", in.surface);
  w.emplace_back("--json");
  return w;
}
std::vector<std::string> mcpWords(const MCPExplainInput& in) {
  std::vector<std::string> w = {"explain"};
  addText(w, "", in.path);
  w.emplace_back("--json");
  return w;
}
std::vector<std::string> mcpWords(const MCPUsageInput& in) {
  std::vector<std::string> w = {"usage"};
  addSwitch(w, "--prompt", in.prompt);
  w.emplace_back("--json");
  return w;
}
std::vector<std::string> mcpWords(const MCPAddInput& in) {
  std::vector<std::string> w = {"add"};
  addText(w, "", in.url);
  addText(w, "--id", in.id);
  addText(w, "--path", in.path);
  addText(w, "--track", in.track);
  // add keeps the last --wire it reads, so the list goes as one value, its
  // entries joined with the separator that --wire splits at.
  if (!in.wire.empty()) {
    w.emplace_back("--wire");
    w.push_back(fmt::format("{}", fmt::join(in.wire, ",")));
  }
  addSwitch(w, "--no-wire", in.noWire);
  addText(w, "--vendor", in.vendor);
  addText(w, "--vendor-path", in.vendorPath);
  addSwitch(w, "--no-refresh", in.noRefresh);
  return w;
}
std::vector<std::string> mcpWords(const MCPUpdateInput& in) {
  std::vector<std::string> w = {"update"};
  addList(w, in.ids);
  addSwitch(w, "--check", in.check);
  // Three states: absent adds nothing, true adds --review, false adds --no-review.
  if (in.review) w.emplace_back(*in.review ? "--review" : "--no-review");
  addSwitch(w, "--follow-moves", in.followMoves);
  addSwitch(w, "--no-refresh", in.noRefresh);
  return w;
}
std::vector<std::string> mcpWords(const MCPSetInput& in) {
  std::vector<std::string> w = {"set"};
  addText(w, "", in.id);
  addText(w, "--git", in.git);
  addText(w, "--ref", in.ref);
  addText(w, "--path", in.path);
  addText(w, "--track", in.track);
  // The positional id names the dependency, so the replacement id must go through --id.
  addText(w, "--id", in.newId);
  addText(w, "--vendor", in.vendor);
  addText(w, "--vendor-path", in.vendorPath);
  addSwitch(w, "--dry-run", in.dryRun);
  addSwitch(w, "--no-vendor", in.noVendor);
  addSwitch(w, "--force", in.force);
  addSwitch(w, "--no-refresh", in.noRefresh);
  return w;
}
std::vector<std::string> mcpWords(const MCPWireInput& in) {
  std::vector<std::string> w = {"wire"};
  addText(w, "", in.id);
  addText(w, "--ecosystem", in.ecosystem);
  addSwitch(w, "--no-refresh", in.noRefresh);
  return w;
}
// Like the other write tools, sync ends without --json.
std::vector<std::string> mcpWords(const MCPSyncInput& in) {
  std::vector<std::string> w = {"sync"};
  addSwitch(w, "--check", in.check);
  addSwitch(w, "--brief", in.brief);
  addText(w, "--target", in.target);
  return w;
}
std::vector<std::string> mcpWords(const MCPContactInput& in) {
  std::vector<std::string> w = {"contact"};
  addText(w, "", in.id);
  addText(w, "--intent", in.intent);
  // "-" stands where the message would be; the text itself travels as the plan's input, set by the
  // contact tool.
  w.insert(w.end(), {"--message", "-"});
  addSwitch(w, "--wait", in.wait);
  return w;
}

}  // namespace modpact::cli
