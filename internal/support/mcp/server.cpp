// The JSON-RPC connection of the server: the reader, the call threads, the
// notification worker, the writer and the table of the server's own
// requests.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/support/file.h"
#include "internal/support/mcp/server.h"
#include "internal/support/text/text.h"

namespace modpact::support::mcp {

namespace {

using namespace std::chrono_literals;

// The bounds of the call workers (see Server::Impl).
constexpr size_t kMaxWorkers = 32;
constexpr size_t kMinWorkers = 2;
constexpr auto kIdleEnd = 3s;

// A JSON-RPC error reply.
struct RPCError {
  int code;
  std::string message;
  json::Value data;  // null: none
};

template <typename T>
using Reply = std::expected<T, RPCError>;

std::unexpected<RPCError> rpcError(int code, std::string message, json::Value data = nullptr) {
  return std::unexpected<RPCError>(RPCError{code, std::move(message), std::move(data)});
}

bool isID(const json::Value& v) { return v.is_string() || json::IsNumber(v); }

// The text content of a tool result that carries only an error text.
json::Value errorResult(std::string_view text) {
  json::Value content = json::Value::array();
  content.push_back(json::Value{{"type", "text"}, {"text", std::string(text)}});
  json::Value r = json::Value::object();
  r["content"] = std::move(content);
  r["isError"] = true;
  return r;
}

}  // namespace

struct Server::Impl final : Session {
  ServerInfo info;
  std::vector<Tool> tools;
  std::vector<Resource> resources;
  std::map<std::string, std::function<void(const Context&, Session&)>, std::less<>> notificationHandlers;

  int outFd = -1;
  Context conn;  // ended when the connection ends

  // The writer.
  std::mutex writeMu;
  bool writeFailed = false;
  Error writeErr;

  // The client's initialize parameters.
  mutable std::mutex stateMu;
  std::optional<json::Value> initParams;

  // The calls in flight by the encoded id, for notifications/cancelled.
  struct InFlight {
    Context ctx;
    bool cancelled = false;
  };
  std::mutex callsMu;
  std::map<std::string, std::shared_ptr<InFlight>> calls;

  // The call workers. A task goes to a free worker, or to a new one when
  // every worker is busy, up to kMaxWorkers; beyond that the tasks wait in
  // order for the first worker that is done. A worker counts as free from
  // the moment its call's result is ready (its reply still being written),
  // and one that has waited kIdleEnd for a task ends, unless only
  // kMinWorkers are left. Starting a thread per call would cost more than
  // most calls do (its stack and a fresh allocator heap, mapped, faulted in
  // and given back every time, which makes calls that run at the same time
  // wait for each other in the kernel).
  struct Task {
    std::function<void()> run;   // the call
    std::function<void()> then;  // its reply, once the worker counts as free
  };
  std::mutex poolMu;
  std::condition_variable poolCv;
  std::deque<Task> work;
  size_t live = 0;  // workers that have not decided to end
  size_t busy = 0;  // workers running a call
  bool poolStop = false;
  std::map<std::thread::id, std::thread> workers;
  std::vector<std::thread::id> ended;  // workers that have ended, to be joined

  // The server's own requests waiting for their answers.
  struct Pending {
    std::string method;
    bool done = false;
    Result<json::Value> answer{json::Value()};
  };
  std::mutex pendingMu;
  std::condition_variable pendingCv;
  std::map<long long, std::shared_ptr<Pending>> pending;
  long long nextID = 1;
  bool closed = false;

  // The notification worker.
  std::mutex queueMu;
  std::condition_variable queueCv;
  std::deque<std::string> queue;
  bool queueStop = false;
  std::thread worker;

  // Session.
  std::optional<json::Value> InitializeParams() const override {
    std::lock_guard lock(stateMu);
    return initParams;
  }

  Result<json::Value> Request(const Context& ctx, std::string_view method, const json::Value& params) override {
    auto p = std::make_shared<Pending>();
    p->method = std::string(method);
    long long id = 0;
    {
      std::lock_guard lock(pendingMu);
      if (closed) return Fail("connection closed");
      id = nextID++;
      pending[id] = p;
    }
    json::Value msg = json::Value::object();
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    msg["method"] = std::string(method);
    msg["params"] = params;
    write(msg);
    std::unique_lock lock(pendingMu);
    while (!p->done) {
      if (Error e = ctx.Err()) {
        pending.erase(id);
        return Fail(e);
      }
      pendingCv.wait_for(lock, 20ms);
    }
    return p->answer;
  }

  void write(const json::Value& msg) {
    std::string line = json::Marshal(msg);
    line += '\n';
    std::lock_guard lock(writeMu);
    if (writeFailed) return;
    if (int err = WriteAll(outFd, line); err != 0) {
      writeFailed = true;
      writeErr = Error::Wrap("write", ErrnoError(err));
    }
  }

  bool failedWriting() {
    std::lock_guard lock(writeMu);
    return writeFailed;
  }

  void reply(const json::Value& id, const Reply<json::Value>& r) {
    json::Value msg = json::Value::object();
    msg["jsonrpc"] = "2.0";
    msg["id"] = id;
    if (r) {
      msg["result"] = *r;
    } else {
      json::Value e = json::Value::object();
      e["code"] = r.error().code;
      e["message"] = r.error().message;
      if (!r.error().data.is_null()) e["data"] = r.error().data;
      msg["error"] = std::move(e);
    }
    write(msg);
  }

  // One line of input.
  void handleLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (text::TrimSpace(line).empty()) return;
    auto parsed = json::Parse(line, {.numberLiterals = true});
    if (!parsed) {
      reply(nullptr, rpcError(kParseError, fmt::format("Parse error: {}", parsed.error())));
      return;
    }
    const json::Value& msg = *parsed;
    if (!msg.is_object()) {
      reply(nullptr, rpcError(kInvalidRequest, "Invalid Request: a message must be a JSON object"));
      return;
    }
    const bool hasID = msg.contains("id");
    if (hasID && !isID(msg["id"])) {
      reply(nullptr, rpcError(kInvalidRequest, "Invalid Request: id must be a string or a number"));
      return;
    }
    const json::Value id = hasID ? msg["id"] : json::Value();
    if (!msg.contains("jsonrpc") || msg["jsonrpc"] != "2.0") {
      if (hasID) reply(id, rpcError(kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""));
      else reply(nullptr, rpcError(kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\""));
      return;
    }
    if (!msg.contains("method")) {
      if (hasID && (msg.contains("result") || msg.contains("error"))) {
        answer(id, msg);
        return;
      }
      reply(id, rpcError(kInvalidRequest, "Invalid Request: missing method"));
      return;
    }
    if (!msg["method"].is_string()) {
      reply(id, rpcError(kInvalidRequest, "Invalid Request: method must be a string"));
      return;
    }
    const std::string method = msg["method"].get<std::string>();
    const json::Value params = msg.contains("params") ? msg["params"] : json::Value();
    if (!hasID) {
      notification(method, params);
      return;
    }
    if (method == "initialize") {
      reply(id, initialize(params));
      return;
    }
    if (method != "ping" && !InitializeParams()) {
      reply(id, rpcError(kInvalidRequest,
                         fmt::format("Invalid Request: method {} before initialize", text::Quote(method))));
      return;
    }
    startCall(id, method, params);
  }

  // A response to one of the server's requests; one to an id never sent is
  // dropped.
  void answer(const json::Value& id, const json::Value& msg) {
    long long n = 0;
    std::string_view digits = json::LiteralText(id);
    if (digits.empty() || std::from_chars(digits.data(), digits.data() + digits.size(), n).ec != std::errc() ||
        std::from_chars(digits.data(), digits.data() + digits.size(), n).ptr != digits.data() + digits.size()) {
      return;
    }
    std::lock_guard lock(pendingMu);
    auto it = pending.find(n);
    if (it == pending.end()) return;
    std::shared_ptr<Pending> p = it->second;
    pending.erase(it);
    if (msg.contains("error")) {
      const json::Value& e = msg["error"];
      std::string message = e.is_object() && e.contains("message") && e["message"].is_string()
                                ? e["message"].get<std::string>()
                                : json::Marshal(e);
      std::string code = e.is_object() && e.contains("code") ? json::Marshal(e["code"]) : "";
      p->answer = Fail(code.empty() ? fmt::format("{}: {}", p->method, message)
                                    : fmt::format("{}: {} ({})", p->method, message, code));
    } else {
      p->answer = msg["result"];
    }
    p->done = true;
    pendingCv.notify_all();
  }

  void notification(const std::string& method, const json::Value& params) {
    if (method == "notifications/cancelled") {
      if (!params.is_object() || !params.contains("requestId")) return;
      std::lock_guard lock(callsMu);
      auto it = calls.find(json::Marshal(params["requestId"]));
      if (it == calls.end()) return;
      it->second->cancelled = true;
      it->second->ctx.Cancel();
      return;
    }
    if (!notificationHandlers.contains(method)) return;  // unknown notifications are ignored
    std::lock_guard lock(queueMu);
    queue.push_back(method);
    queueCv.notify_one();
  }

  void runWorker() {
    for (;;) {
      std::string method;
      {
        std::unique_lock lock(queueMu);
        queueCv.wait(lock, [&] { return queueStop || !queue.empty(); });
        if (queue.empty()) return;
        method = std::move(queue.front());
        queue.pop_front();
      }
      auto it = notificationHandlers.find(method);
      if (it != notificationHandlers.end()) it->second(conn, *this);
    }
  }

  // One handshake per connection: a repeat would change the protocol
  // version mid-session and replace the capabilities that the roots refresh
  // reads, so it is refused and the first parameters stay.
  Reply<json::Value> initialize(const json::Value& params) {
    if (InitializeParams()) return rpcError(kInvalidRequest, "Invalid Request: initialize was already received");
    if (!params.is_object()) return rpcError(kInvalidParams, "Invalid params: initialize needs an object");
    std::string version(kProtocolVersions[0]);
    if (params.contains("protocolVersion") && params["protocolVersion"].is_string()) {
      const std::string asked = params["protocolVersion"].get<std::string>();
      for (std::string_view known : kProtocolVersions) {
        if (asked == known) version = asked;
      }
    }
    {
      std::lock_guard lock(stateMu);
      initParams = params;
    }
    json::Value r = json::Value::object();
    r["protocolVersion"] = version;
    r["capabilities"] = json::Value{{"resources", {{"listChanged", true}}}, {"tools", {{"listChanged", true}}}};
    r["serverInfo"] = json::Value{{"name", info.name}, {"version", info.version}};
    r["instructions"] = info.instructions;
    return r;
  }

  void startCall(const json::Value& id, const std::string& method, const json::Value& params) {
    auto call = std::make_shared<InFlight>();
    call->ctx = conn.WithCancel();
    const std::string key = json::Marshal(id);
    {
      std::lock_guard lock(callsMu);
      calls[key] = call;
    }
    auto result = std::make_shared<Reply<json::Value>>(json::Value());
    submit({[this, method, params, call, result] { *result = dispatch(call->ctx, method, params); },
            [this, id, call, key, result] {
              bool cancelled = false;
              {
                std::lock_guard lock(callsMu);
                cancelled = call->cancelled;
                if (auto it = calls.find(key); it != calls.end() && it->second == call) calls.erase(it);
              }
              call->ctx.Cancel();
              // A call that the client cancelled gets no reply.
              if (!cancelled) reply(id, *result);
            }});
  }

  // Joins the workers that have ended; poolMu held.
  void reapWorkers() {
    for (const std::thread::id& w : ended) {
      auto it = workers.find(w);
      if (it == workers.end()) continue;
      it->second.join();
      workers.erase(it);
    }
    ended.clear();
  }

  void submit(Task task) {
    std::lock_guard lock(poolMu);
    reapWorkers();
    work.push_back(std::move(task));
    if (work.size() > live - busy && live < kMaxWorkers) {
      ++live;
      std::thread t([this] { runTasks(); });
      const std::thread::id key = t.get_id();
      workers.emplace(key, std::move(t));
    }
    poolCv.notify_one();
  }

  void runTasks() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(poolMu);
        auto until = std::chrono::steady_clock::now() + kIdleEnd;
        while (!poolStop && work.empty()) {
          if (poolCv.wait_until(lock, until) == std::cv_status::timeout && work.empty() && !poolStop) {
            if (live > kMinWorkers) {
              --live;
              ended.push_back(std::this_thread::get_id());
              return;
            }
            until = std::chrono::steady_clock::now() + kIdleEnd;
          }
        }
        if (work.empty()) return;
        task = std::move(work.front());
        work.pop_front();
        ++busy;
      }
      task.run();
      {
        std::lock_guard lock(poolMu);
        --busy;
        // A task queued behind the cap goes to this worker next.
        if (!work.empty()) poolCv.notify_one();
      }
      task.then();
    }
  }

  Reply<json::Value> dispatch(const Context& ctx, const std::string& method, const json::Value& params) {
    if (method == "ping") return json::Value::object();
    if (method == "tools/list") return listTools();
    if (method == "tools/call") return callTool(ctx, params);
    if (method == "resources/list") return listResources();
    if (method == "resources/read") return readResource(params);
    return rpcError(kMethodNotFound, fmt::format("Method not found: {}", method));
  }

  json::Value listTools() const {
    json::Value list = json::Value::array();
    for (const Tool& t : tools) {
      json::Value v = json::Value::object();
      v["name"] = t.name;
      v["description"] = t.description;
      v["inputSchema"] = InputSchema(t.input);
      if (!t.outputSchema.is_null()) v["outputSchema"] = t.outputSchema;
      if (!t.annotations.is_null()) v["annotations"] = t.annotations;
      list.push_back(std::move(v));
    }
    return json::Value{{"tools", std::move(list)}};
  }

  Reply<json::Value> callTool(const Context& ctx, const json::Value& params) const {
    if (!params.is_object()) return rpcError(kInvalidParams, "Invalid params: tools/call needs an object");
    if (!params.contains("name") || !params["name"].is_string()) {
      return rpcError(kInvalidParams, "Invalid params: tool name must be a string");
    }
    const std::string name = params["name"].get<std::string>();
    const Tool* tool = nullptr;
    for (const Tool& t : tools) {
      if (t.name == name) tool = &t;
    }
    if (tool == nullptr) return rpcError(kInvalidParams, fmt::format("unknown tool {}", text::Quote(name)));
    json::Value arguments = params.contains("arguments") ? params["arguments"] : json::Value();
    if (arguments.is_null()) arguments = json::Value::object();
    if (auto ok = ValidateArguments(tool->input, arguments); !ok) return errorResult(ok.error().Text());
    return tool->call(ctx, arguments);
  }

  json::Value listResources() const {
    json::Value list = json::Value::array();
    for (const Resource& r : resources) {
      list.push_back(json::Value{
          {"uri", r.uri}, {"name", r.name}, {"description", r.description}, {"mimeType", r.mimeType}});
    }
    return json::Value{{"resources", std::move(list)}};
  }

  Reply<json::Value> readResource(const json::Value& params) const {
    if (!params.is_object() || !params.contains("uri") || !params["uri"].is_string()) {
      return rpcError(kInvalidParams, "Invalid params: resources/read needs a uri string");
    }
    const std::string uri = params["uri"].get<std::string>();
    for (const Resource& r : resources) {
      if (r.uri != uri) continue;
      auto text = r.read();
      if (!text) return rpcError(kInternalError, text.error().Text());
      json::Value contents = json::Value::array();
      contents.push_back(json::Value{{"uri", uri}, {"mimeType", r.mimeType}, {"text", *text}});
      return json::Value{{"contents", std::move(contents)}};
    }
    return rpcError(kResourceNotFound, "Resource not found", json::Value{{"uri", uri}});
  }

  // Reads lines until the input ends; the error of a failed read.
  Status readLoop(int inFd) {
    std::string buf;
    bool skipping = false;  // inside a line past the bound, dropped to its line feed
    char chunk[1 << 16];
    for (;;) {
      // A signal to the server ends the connection as the end of the input
      // does.
      if (failedWriting() || conn.Done()) return {};
      pollfd pfd{inFd, POLLIN, 0};
      int ready = ::poll(&pfd, 1, 200);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Fail(Error::Wrap("read", ErrnoError(errno)));
      }
      if (ready == 0) continue;
      ssize_t n = ::read(inFd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail(Error::Wrap("read", ErrnoError(errno)));
      }
      if (n == 0) {
        if (!skipping && !buf.empty()) handleLine(buf);
        return {};
      }
      std::string_view data(chunk, static_cast<size_t>(n));
      while (!data.empty()) {
        size_t lf = data.find('\n');
        if (skipping) {
          if (lf == std::string_view::npos) break;
          skipping = false;
          data.remove_prefix(lf + 1);
          continue;
        }
        if (lf == std::string_view::npos) {
          buf.append(data);
          if (buf.size() > kMaxMessageBytes) tooLong(buf, skipping);
          break;
        }
        if (buf.size() + lf > kMaxMessageBytes) {
          buf.clear();
          reply(nullptr, rpcError(kParseError, tooLongText()));
        } else {
          buf.append(data.substr(0, lf));
          handleLine(buf);
          buf.clear();
        }
        data.remove_prefix(lf + 1);
      }
    }
  }

  static std::string tooLongText() {
    return fmt::format("Parse error: message longer than {} bytes", kMaxMessageBytes);
  }

  void tooLong(std::string& buf, bool& skipping) {
    buf.clear();
    buf.shrink_to_fit();
    skipping = true;
    reply(nullptr, rpcError(kParseError, tooLongText()));
  }

  void shutdown() {
    conn.Cancel();
    {
      std::lock_guard lock(pendingMu);
      closed = true;
      for (auto& [id, p] : pending) {
        p->answer = Fail("connection closed");
        p->done = true;
      }
      pending.clear();
      pendingCv.notify_all();
    }
    {
      std::lock_guard lock(queueMu);
      queueStop = true;
      queueCv.notify_all();
    }
    if (worker.joinable()) worker.join();
    // The workers end once the tasks given to them have run; no task is
    // given after the reader has stopped.
    std::map<std::thread::id, std::thread> running;
    {
      std::lock_guard lock(poolMu);
      poolStop = true;
      poolCv.notify_all();
      running.swap(workers);
      ended.clear();
    }
    for (auto& [key, t] : running) t.join();
  }
};

Server::Server(ServerInfo info) : impl_(std::make_unique<Impl>()) { impl_->info = std::move(info); }
Server::~Server() = default;

void Server::AddTool(Tool tool) { impl_->tools.push_back(std::move(tool)); }
void Server::AddResource(Resource resource) { impl_->resources.push_back(std::move(resource)); }
void Server::OnNotification(std::string method, std::function<void(const Context&, Session&)> handler) {
  impl_->notificationHandlers[std::move(method)] = std::move(handler);
}

Status Server::Serve(const Context& ctx, int inFd, int outFd) {
  Impl& s = *impl_;
  s.outFd = outFd;
  s.conn = ctx.WithCancel();
  s.worker = std::thread([&s] { s.runWorker(); });
  Status read = s.readLoop(inFd);
  s.shutdown();
  std::lock_guard lock(s.writeMu);
  if (s.writeFailed) return Fail(s.writeErr);
  return read;
}

}  // namespace modpact::support::mcp
