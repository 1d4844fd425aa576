// The assistant server's pieces inside the command layer: the allowed
// roots, the tools with their input records and the argument words they
// give (mcp_tools.cpp), and the run of one command for a tool call.
#pragma once

#include <iosfwd>
#include <memory>
#include <type_traits>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/app.h"
#include "internal/cli/options.h"
#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/json/json.h"
#include "internal/support/mcp/server.h"

namespace modpact::cli {

// One allowed root: as given, its absolute cleaned path (links resolved
// when it existed when the entry was made), and whether it existed then.
struct MCPRootEntry {
  std::string display;
  std::string resolved;
  bool exists = false;
};

MCPRootEntry makeMCPRootEntry(std::string_view display, std::string_view path);
// Entries of the paths, each its own display, without a second entry of a
// resolved path already taken.
std::vector<MCPRootEntry> makeMCPRootEntries(const std::vector<std::string>& paths);
// The "--roots" values split at ",", trimmed, empty parts dropped, sorted.
std::vector<std::string> splitMCPRootFlags(const std::vector<std::string>& values);
// The path with the links of its longest existing prefix resolved the way
// the system opens it (a ".." after a link goes to the parent of the link's
// target), the tail that does not exist yet appended and cleaned.
std::string resolveExistingPrefix(std::string_view p);
bool pathEqual(std::string_view a, std::string_view b);
// The local path of a client root "file:" URI with an empty or "localhost"
// host; nullopt for any other URI.
std::optional<std::string> fileRootPath(std::string_view uri);

// The allowed roots of one server: the startup folder, the "--roots"
// folders and the client's file roots, or any root at all.
class MCPRoots {
 public:
  MCPRoots(MCPRootEntry startup, std::vector<MCPRootEntry> flags, bool any);

  void setClient(const std::vector<std::string>& paths);
  std::vector<MCPRootEntry> entries() const;
  std::vector<std::string> displays() const;
  std::string line() const;

  // The accepted root of a call (empty: the startup root), or the refusal.
  support::Result<std::string> resolveRoot(std::string_view root) const;
  // A path argument relative to the accepted root, or the refusal.
  support::Result<std::string> resolveInside(std::string_view base, std::string_view p) const;
  support::Result<std::string> resolvePath(std::string_view p) const;
  bool contains(std::string_view candidate) const;

 private:
  mutable std::shared_mutex mu_;  // guards client_
  MCPRootEntry startup_;
  std::vector<MCPRootEntry> flags_;
  std::vector<MCPRootEntry> client_;
  bool any_;
};

std::unique_ptr<MCPRoots> newMCPRoots(std::string_view startup, const std::vector<std::string>& flags, bool any);
// Asks a client that declared the roots capability for its roots and
// replaces the client list; problems go to err.
void refreshMCPClientRoots(const support::Context& ctx, support::mcp::Session& session, MCPRoots& roots,
                           std::ostream& err);
// The first refusal among the path-bearing words of a command, if any.
support::Status guardMCPPathArguments(const MCPRoots& roots, std::string_view root,
                                      const std::vector<std::string>& words);
// The first refusal among the values of option in words read by table.
support::Status guardMCPFlagPath(const MCPRoots& roots, std::string_view root, const OptionTable& table,
                                 const std::vector<std::string>& words, std::string_view option);

// The input records of the tools.
struct MCPWhoInput {
  std::string root, id, intent, path;
};
struct MCPShowInput {
  std::string root, id;
  bool surface = false;
};
struct MCPStatusInput {
  std::string root;
  std::vector<std::string> ids;
  bool offline = false, verbose = false;
};
struct MCPValidateInput {
  std::string root;
  std::vector<std::string> files;
};
struct MCPDoctorInput {
  std::string root;
};
struct MCPFetchInput {
  std::string root;
  std::vector<std::string> ids;
  bool surface = false;
};
struct MCPExplainInput {
  std::string path;
};
struct MCPUsageInput {
  bool prompt = false;
};
struct MCPAddInput {
  std::string root, url, id, path, track;
  std::vector<std::string> wire;
  bool noWire = false;
  std::string vendor, vendorPath;
  bool noRefresh = false;
};
struct MCPUpdateInput {
  std::string root;
  std::vector<std::string> ids;
  bool check = false;
  std::optional<bool> review;
  bool followMoves = false, noRefresh = false;
};
struct MCPSetInput {
  std::string root, id, git, ref, path, track, newId, vendor, vendorPath;
  bool noVendor = false, force = false, dryRun = false, noRefresh = false;
};
struct MCPWireInput {
  std::string root, id, ecosystem;
  bool noRefresh = false;
};
struct MCPSyncInput {
  std::string root;
  bool check = false, brief = false;
  std::string target;
};
struct MCPContactInput {
  std::string root, id, intent, message;
  bool wait = false;
};

// One field of an input record: its JSON name and type, whether it is
// required, its description and how a checked value is stored in the
// record. The schema and the decoding both come from these lists.
template <typename R>
struct MCPInputField {
  std::string_view name;
  support::mcp::FieldType type;
  bool required;
  std::string_view description;
  void (*set)(R& record, const support::json::Value& value);
};

namespace detail {
template <typename T>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Class = C;
  using Type = T;
};
}  // namespace detail

// The field of the member M (a text, a switch, an optional switch or a list
// of texts).
template <auto M>
MCPInputField<typename detail::MemberOf<decltype(M)>::Class> mcpField(std::string_view name, bool required,
                                                                      std::string_view description) {
  using R = typename detail::MemberOf<decltype(M)>::Class;
  using T = typename detail::MemberOf<decltype(M)>::Type;
  support::mcp::FieldType type = support::mcp::FieldType::Boolean;
  if constexpr (std::is_same_v<T, std::string>) type = support::mcp::FieldType::String;
  if constexpr (std::is_same_v<T, std::vector<std::string>>) type = support::mcp::FieldType::StringList;
  return {name, type, required, description, [](R& r, const support::json::Value& v) {
            if constexpr (std::is_same_v<T, std::optional<bool>>) {
              r.*M = v.template get<bool>();
            } else {
              r.*M = v.template get<T>();
            }
          }};
}

// The fields of each record, in their order.
template <typename R>
const std::vector<MCPInputField<R>>& mcpInputFields();
#define MCP_INPUT_FIELDS(R) \
  template <>               \
  const std::vector<MCPInputField<R>>& mcpInputFields<R>();
MCP_INPUT_FIELDS(MCPWhoInput)
MCP_INPUT_FIELDS(MCPShowInput)
MCP_INPUT_FIELDS(MCPStatusInput)
MCP_INPUT_FIELDS(MCPValidateInput)
MCP_INPUT_FIELDS(MCPDoctorInput)
MCP_INPUT_FIELDS(MCPFetchInput)
MCP_INPUT_FIELDS(MCPExplainInput)
MCP_INPUT_FIELDS(MCPUsageInput)
MCP_INPUT_FIELDS(MCPAddInput)
MCP_INPUT_FIELDS(MCPUpdateInput)
MCP_INPUT_FIELDS(MCPSetInput)
MCP_INPUT_FIELDS(MCPWireInput)
MCP_INPUT_FIELDS(MCPSyncInput)
MCP_INPUT_FIELDS(MCPContactInput)
#undef MCP_INPUT_FIELDS

template <typename R>
std::vector<support::mcp::FieldSchema> mcpFieldSchemas() {
  std::vector<support::mcp::FieldSchema> out;
  for (const auto& f : mcpInputFields<R>()) {
    out.push_back({std::string(f.name), f.type, f.required, std::string(f.description)});
  }
  return out;
}

// The record of arguments that passed the schema check.
template <typename R>
R mcpDecodeInput(const support::json::Value& args) {
  R r{};
  for (const auto& f : mcpInputFields<R>()) {
    if (auto it = args.find(std::string(f.name)); it != args.end()) f.set(r, *it);
  }
  return r;
}

// The argument words of each tool.
std::vector<std::string> mcpWords(const MCPWhoInput& in);
std::vector<std::string> mcpWords(const MCPShowInput& in);
std::vector<std::string> mcpWords(const MCPStatusInput& in);
std::vector<std::string> mcpWords(const MCPValidateInput& in);
std::vector<std::string> mcpWords(const MCPDoctorInput& in);
std::vector<std::string> mcpWords(const MCPFetchInput& in);
std::vector<std::string> mcpWords(const MCPExplainInput& in);
std::vector<std::string> mcpWords(const MCPUsageInput& in);
std::vector<std::string> mcpWords(const MCPAddInput& in);
std::vector<std::string> mcpWords(const MCPUpdateInput& in);
std::vector<std::string> mcpWords(const MCPSetInput& in);
std::vector<std::string> mcpWords(const MCPWireInput& in);
std::vector<std::string> mcpWords(const MCPSyncInput& in);
std::vector<std::string> mcpWords(const MCPContactInput& in);

// The output record of every tool.
struct MCPCommandResult {
  int exitCode = 0;
  std::optional<support::json::Value> data;
  std::vector<std::string> records;
  std::vector<std::string> diagnostics;
};
support::json::Value mcpResultJSON(const MCPCommandResult& r);
support::json::Value mcpResultSchema();

// The lines of a command's output: trailing line ends removed, "\r\n" read
// as "\n", inner empty lines kept.
std::vector<std::string> nonemptyLines(std::string_view text);

// Runs one command for a tool call on a fresh child of the server's App:
// the root resolved and the path words guarded against the allowed roots,
// then the words through Run under the call's context. Run takes the
// root's repository lock as the command table marks the words: alone for a
// command that writes, shared with other readers for one that reads.
MCPCommandResult runMCPCommand(const App& server, const support::Context& ctx, const MCPRoots& roots,
                               std::string_view root, const std::optional<std::string>& input, bool decode,
                               const std::vector<std::string>& words);

// Adds the tools that read to the server, show's surface refused unless
// writes are allowed, or the tools that write; each call runs its command
// through runMCPCommand.
void addMCPReadTools(support::mcp::Server& server, const App& app, const MCPRoots& roots, bool allowWrite);
void addMCPWriteTools(support::mcp::Server& server, const App& app, const MCPRoots& roots);

}  // namespace modpact::cli
