// A Model Context Protocol server over two file descriptors: JSON-RPC 2.0,
// one compact JSON message per line. One reader takes the lines in order;
// every request but initialize runs as a task of its own on a worker thread
// that no other running request holds (workers are reused), notifications
// run one after another on a worker of their own in the order they came,
// and every reply is written whole, one line at a time, under one lock.
// The server asks the client too (roots/list): those requests carry ids of
// the server's own, and their answers are matched through a table of
// pending requests, so the reader never waits for them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/context.h"
#include "internal/support/error.h"
#include "internal/support/json/json.h"
#include "internal/support/mcp/schema.h"

namespace modpact::support::mcp {

// The protocol versions the server speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

// The longest message line the reader takes; a longer one is answered as a
// parse error and skipped up to its line feed without being kept.
inline constexpr size_t kMaxMessageBytes = 16 << 20;

// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;

struct Tool {
  std::string name;
  std::string description;
  std::vector<FieldSchema> input;
  json::Value outputSchema;  // null: none
  json::Value annotations;   // null: none
  // Gets the call's context (cancelled when the client cancels the call or
  // the connection ends) and the arguments, already checked against the
  // input schema; gives the tool's result object.
  std::function<json::Value(const Context&, const json::Value& arguments)> call;
};

struct Resource {
  std::string uri;
  std::string name;
  std::string description;
  std::string mimeType;
  std::function<Result<std::string>()> read;
};

class Server;

// What a notification handler gets of the connection.
class Session {
 public:
  virtual ~Session() = default;
  // The client's initialize parameters; nullopt before initialize.
  virtual std::optional<json::Value> InitializeParams() const = 0;
  // Sends a request to the client and waits for its answer under ctx: the
  // result, or the client's error as "METHOD: MESSAGE (CODE)", or the
  // context's error, or "connection closed".
  virtual Result<json::Value> Request(const Context& ctx, std::string_view method, const json::Value& params) = 0;
};

struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;
};

class Server {
 public:
  explicit Server(ServerInfo info);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void AddTool(Tool tool);
  void AddResource(Resource resource);
  // Handlers of client notifications by method; they run on the
  // notification worker, in arrival order.
  void OnNotification(std::string method, std::function<void(const Context&, Session&)> handler);

  // Serves until the input ends (OK) or reading or writing fails (the
  // error). Calls still running when the input ends are cancelled and
  // waited for; so is every request the server sent.
  Status Serve(const Context& ctx, int inFd, int outFd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace modpact::support::mcp
