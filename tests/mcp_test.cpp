// modpact mcp as an assistant's client speaks to it: JSON-RPC lines over
// pipes, the handshake, the tools and resources, the allowed roots with the
// client's own roots, malformed messages, concurrent and cancelled calls,
// and the end of the connection.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/json/json.h"
#include "internal/support/proc/proc.h"
#include "internal/testing/git.h"
#include "tests/harness.h"
#include "tests/silent_server.h"

extern char** environ;

namespace modpact::e2e {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono_literals;
using testkit::WriteFile;

constexpr auto kWait = 60s;  // far beyond what any reply needs

// A client of one server process: it writes lines to the server's input,
// reads its output on a thread of its own, answers the server's requests
// through a handler and collects standard error.
class Client {
 public:
  using ServerRequest = std::function<json::Value(const json::Value& request)>;

  Client(const Sandbox& sb, std::vector<std::string> words, std::string dir = "",
         std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> env = support::proc::Environ();
    for (const auto& [key, value] : testkit::GitIsolation(sb.Home())) {
      env = support::proc::WithEnv(std::move(env), key, value);
    }
    for (const std::string& e : extraEnv) {
      auto eq = e.find('=');
      env = support::proc::WithEnv(std::move(env), e.substr(0, eq), e.substr(eq + 1));
    }
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    const std::string cwd = dir.empty() ? sb.Dir() : sb.Dir() + "/" + dir;
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> argv = {MODPACT_BINARY};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawn(&pid_, MODPACT_BINARY, &fa, nullptr, cargv.data(), cenv.data()) != 0) {
      ADD_FAILURE() << "spawn";
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    reader_ = std::thread([this] { readOut(); });
    errReader_ = std::thread([this] { readErr(); });
  }

  ~Client() {
    CloseInput();
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) reader_.join();
    if (errReader_.joinable()) errReader_.join();
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  void OnServerRequest(ServerRequest h) {
    std::lock_guard lock(mu_);
    onRequest_ = std::move(h);
  }

  void SendLine(const std::string& line) {
    std::lock_guard lock(writeMu_);
    std::string l = line + "\n";
    ASSERT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void Send(const json::Value& msg) { SendLine(json::Marshal(msg)); }

  // Sends a request with the next id and waits for its reply.
  json::Value Call(const std::string& method, const json::Value& params = json::Value::object()) {
    return Wait(Start(method, params));
  }
  json::Value Start(const std::string& method, const json::Value& params = json::Value::object()) {
    json::Value id = nextID_++;
    Send(json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return id;
  }
  void Notify(const std::string& method, const json::Value& params = json::Value::object()) {
    Send(json::Value{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
  }
  // The reply with this id (compared as encoded), or null after kWait.
  json::Value Wait(const json::Value& id) {
    std::unique_lock lock(mu_);
    const std::string key = json::Marshal(id);
    bool got = cv_.wait_for(lock, kWait, [&] {
      for (const auto& r : replies_) {
        if (r.contains("id") && json::Marshal(r["id"]) == key) return true;
      }
      return false;
    });
    if (!got) {
      ADD_FAILURE() << "no reply to " << key;
      return nullptr;
    }
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
      if (json::Marshal((*it)["id"]) == key) {
        json::Value r = *it;
        replies_.erase(it);
        return r;
      }
    }
    return nullptr;
  }
  // The next reply of any id, waiting at most for.
  std::optional<json::Value> Next(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !replies_.empty(); })) return std::nullopt;
    json::Value r = replies_.front();
    replies_.pop_front();
    return r;
  }

  json::Value Initialize(const json::Value& capabilities = json::Value::object()) {
    json::Value r = Call("initialize", json::Value{{"protocolVersion", "2025-06-18"},
                                                    {"capabilities", capabilities},
                                                    {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    Notify("notifications/initialized");
    return r;
  }

  // The structured result of a tool call.
  json::Value Tool(const std::string& name, const json::Value& args) {
    json::Value r = Call("tools/call", json::Value{{"name", name}, {"arguments", args}});
    if (!r.contains("result")) {
      ADD_FAILURE() << "tools/call " << name << ": " << json::Marshal(r);
      return nullptr;
    }
    const json::Value& res = r["result"];
    EXPECT_TRUE(res.contains("structuredContent")) << json::Marshal(res);
    if (!res.contains("structuredContent")) return nullptr;
    // One text content with the same JSON, the error flag exactly when the
    // exit code is not 0.
    EXPECT_EQ(res["content"].size(), 1u);
    EXPECT_EQ(res["content"][0]["text"].get<std::string>(), json::Marshal(res["structuredContent"]));
    EXPECT_EQ(res["isError"].get<bool>(), res["structuredContent"]["exitCode"] != 0);
    return res["structuredContent"];
  }

  void CloseInput() {
    std::lock_guard lock(writeMu_);
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The exit code of the server.
  int Wait() {
    int status = 0;
    if (!waited_) {
      ::waitpid(pid_, &status, 0);
      waited_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return code_;
  }
  std::string Err() {
    std::lock_guard lock(mu_);
    return err_text_;
  }
  // Waits until standard error holds the text.
  bool ErrHas(const std::string& text) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return err_text_.find(text) != std::string::npos; });
  }
  // Every line the server wrote, each of which must have been JSON.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The same, once there are at least n of them (or when the wait ends).
  std::vector<std::string> Lines(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kWait, [&] { return lines_.size() >= n; });
    return lines_;
  }
  int ServerRequests() {
    std::lock_guard lock(mu_);
    return serverRequests_;
  }
  int Pid() const { return pid_; }

 private:
  void readOut() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t lf; (lf = buf.find('\n')) != std::string::npos;) {
        std::string line = buf.substr(0, lf);
        buf.erase(0, lf + 1);
        handle(line);
      }
    }
    std::lock_guard lock(mu_);
    if (!buf.empty()) lines_.push_back(buf);  // a half line: the tests see it
    cv_.notify_all();
  }
  void handle(const std::string& line) {
    auto msg = json::Parse(line);
    ServerRequest onRequest;
    {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
      if (!msg) {
        ADD_FAILURE() << "not JSON on standard output: " << line;
        return;
      }
      if (!msg->contains("method")) {
        replies_.push_back(*msg);
        cv_.notify_all();
        return;
      }
      ++serverRequests_;
      onRequest = onRequest_;
    }
    if (!msg->contains("id")) return;
    json::Value reply = onRequest ? onRequest(*msg)
                                  : json::Value{{"error", {{"code", -32601}, {"message", "Method not found"}}}};
    reply["jsonrpc"] = "2.0";
    reply["id"] = (*msg)["id"];
    if (in_ >= 0) Send(reply);
  }
  void readErr() {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(err_, chunk, sizeof chunk);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      err_text_.append(chunk, static_cast<size_t>(n));
      cv_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool waited_ = false;
  int code_ = -1;
  long long nextID_ = 1;
  std::mutex writeMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json::Value> replies_;
  std::vector<std::string> lines_;
  std::string err_text_;
  int serverRequests_ = 0;
  ServerRequest onRequest_;
  std::thread reader_, errReader_;
};

void copyOwners(const Sandbox& sb, const std::string& to = "") {
  fs::copy(MODPACT_FIXTURES "/owners", to.empty() ? sb.Dir() : sb.Dir() + "/" + to, fs::copy_options::recursive);
}

std::vector<std::string> strings(const json::Value& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& s : v) out.push_back(s.get<std::string>());
  }
  return out;
}

std::string refusal(const std::string& path, const std::string& allowed) {
  return "root outside allowed roots: " + path + "; allowed: " + allowed +
         "; start the server with --roots or --any-root to widen";
}

TEST(MCP, CommandLine) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> words;
    int code;
    std::string out, err;
  };
  const Case cases[] = {
      {{"mcp", "--print-roots"}, 0, "effective roots: .\n", ""},
      {{"mcp", "--any-root", "--print-roots"}, 0, "effective roots: any (--any-root)\n", ""},
      {{"mcp", "--print-roots", "--roots", " /b,/a", "--roots", "/a,,", "--roots", "."},
       0,
       "effective roots: ., /a, /b\n",
       ""},
      {{"mcp", "--roots=/a", "--print-roots"}, 2, "", "mcp: unknown option --roots=/a\n"},
      {{"mcp", "--print-roots", "--roots"}, 2, "", "mcp: --roots requires a directory list\n"},
      {{"mcp", "serve"}, 2, "", "mcp: unknown option serve\n"},
  };
  for (const Case& c : cases) {
    Result r = sb.Run(c.words);
    EXPECT_EQ(r.code, c.code) << c.words.back();
    EXPECT_EQ(r.out, c.out) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
}

TEST(MCP, HandshakeToolsAndTheEnd) {
  Sandbox sb;
  copyOwners(sb);
  Result usage = sb.Run({"usage"});
  ASSERT_EQ(usage.code, 0);
  Client c(sb, {"mcp"});
  json::Value init = c.Initialize();
  ASSERT_TRUE(init.contains("result")) << json::Marshal(init);
  const json::Value& r = init["result"];
  EXPECT_EQ(r["protocolVersion"], "2025-06-18");
  EXPECT_EQ(r["serverInfo"]["name"], "modpact");
  Result version = sb.Run({"version"});
  EXPECT_NE(version.out.find(r["serverInfo"]["version"].get<std::string>()), std::string::npos) << version.out;
  EXPECT_EQ(json::Marshal(r["capabilities"]), R"({"resources":{"listChanged":true},"tools":{"listChanged":true}})");
  EXPECT_EQ(r["instructions"].get<std::string>(), usage.out + "effective roots: .");

  json::Value list = c.Call("tools/list");
  std::vector<std::string> names;
  for (const auto& t : list["result"]["tools"]) names.push_back(t["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"who", "show", "status", "validate", "doctor", "fetch", "explain",
                                             "usage"}));
  const json::Value& who = list["result"]["tools"][0];
  EXPECT_EQ(json::Marshal(who["annotations"]), R"({"readOnlyHint":true,"openWorldHint":false})");
  EXPECT_EQ(json::Marshal(list["result"]["tools"][5]["annotations"]),
            R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":true})");
  EXPECT_EQ(json::Marshal(list["result"]["tools"][6]["inputSchema"]),
            R"({"type":"object","properties":{"path":{"type":"string","description":"manifest field path such as agents.contacts.kind"}},"required":["path"],"additionalProperties":false})");
  EXPECT_EQ(
      json::Marshal(who["outputSchema"]),
      R"({"type":"object","properties":{"exitCode":{"type":"integer","description":"modpact exit code: 0 success, 1 failure or drift, 2 invalid or unresolved input"},"data":{"description":"structured command result for read tools"},"records":{"type":"array","items":{"type":"string"},"description":"ordered stdout records for write tools"},"diagnostics":{"type":"array","items":{"type":"string"},"description":"ordered stderr verdict and advisory lines"}},"required":["exitCode"],"additionalProperties":false})");

  // explain: the command's JSON as data, run at the startup root.
  Result explain = sb.Run({"explain", "module.id", "--json"});
  ASSERT_EQ(explain.code, 0);
  json::Value ex = c.Tool("explain", {{"path", "module.id"}});
  EXPECT_EQ(ex["exitCode"], 0);
  EXPECT_EQ(json::Encode(ex["data"]), explain.out);

  json::Value u = c.Tool("usage", json::Value::object());
  Result usageJSON = sb.Run({"usage", "--json"});
  EXPECT_EQ(json::Encode(u["data"]), usageJSON.out);
  json::Value up = c.Tool("usage", {{"prompt", true}});
  EXPECT_EQ(json::Encode(up["data"]), sb.Run({"usage", "--prompt", "--json"}).out);

  // validate: a good file, then a bad one.
  json::Value good = c.Tool("validate", {{"files", {"pactmodule.yml"}}});
  EXPECT_EQ(good["exitCode"], 0) << json::Marshal(good);
  WriteFile(sb.Dir() + "/bad.yml", "schema: 1\nmodule: {}\n");
  json::Value bad = c.Tool("validate", {{"files", {"bad.yml"}}});
  Result badRun = sb.Run({"validate", "bad.yml", "--json"});
  EXPECT_EQ(bad["exitCode"], badRun.code);
  EXPECT_NE(badRun.code, 0);

  // who with a path, its JSON as data and its verdict as a diagnostic.
  json::Value w = c.Tool("who", {{"intent", "change"}, {"path", "src/a.go"}});
  Result whoRun = sb.Run({"who", "--intent", "change", "--path", "src/a.go", "--json"});
  EXPECT_EQ(json::Encode(w["data"]), whoRun.out);
  EXPECT_EQ(strings(w["diagnostics"]), std::vector<std::string>{"2 agent(s) declared for change"});

  // doctor's report is the data, its verdict the diagnostic.
  json::Value doctor = c.Tool("doctor", json::Value::object());
  Result doctorRun = sb.Run({"doctor", "--json"});
  EXPECT_EQ(doctor["exitCode"], doctorRun.code);
  EXPECT_EQ(json::Encode(doctor["data"]), doctorRun.out);

  // status: the rows as data, the verdict as the diagnostic.
  json::Value status = c.Tool("status", {{"offline", true}});
  Result statusRun = sb.Run({"status", "--offline", "--json"});
  EXPECT_EQ(status["exitCode"], statusRun.code);
  EXPECT_EQ(json::Encode(status["data"]), statusRun.out);
  ASSERT_FALSE(strings(status["diagnostics"]).empty()) << json::Marshal(status);
  EXPECT_EQ(strings(status["diagnostics"]).front() + "\n", statusRun.err);

  // The end: the client closes its side, the server exits 0.
  c.CloseInput();
  EXPECT_EQ(c.Wait(), 0);
  EXPECT_EQ(c.Err(), "effective roots: .\n");
}

TEST(MCP, WriteToolsAndSync) {
  Sandbox sb;
  copyOwners(sb);
  Client c(sb, {"mcp", "--allow-write"});
  c.Initialize();
  json::Value list = c.Call("tools/list");
  std::vector<std::string> names;
  for (const auto& t : list["result"]["tools"]) names.push_back(t["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"who", "show", "status", "validate", "doctor", "fetch", "explain",
                                             "usage", "add", "update", "set", "wire", "sync", "contact"}));
  EXPECT_EQ(json::Marshal(list["result"]["tools"][13]["annotations"]),
            R"({"destructiveHint":false,"idempotentHint":false,"openWorldHint":true})");

  // sync writes AGENTS.md; its records are the command's output lines.
  json::Value s = c.Tool("sync", json::Value::object());
  EXPECT_EQ(s["exitCode"], 0) << json::Marshal(s);
  EXPECT_FALSE(s.contains("data"));
  ASSERT_TRUE(fs::exists(sb.Dir() + "/AGENTS.md"));
  // The roster resource is what sync rendered.
  json::Value roster = c.Call("resources/read", {{"uri", "pactmodule://roster"}});
  EXPECT_EQ(roster["result"]["contents"][0]["text"].get<std::string>(), testkit::ReadFile(sb.Dir() + "/AGENTS.md"));

  // A value never becomes an option word, not even a help form: the call is
  // refused and runs nothing.
  json::Value help = c.Tool("sync", {{"target", "--help"}});
  EXPECT_EQ(help["exitCode"], 2);
  EXPECT_EQ(strings(help["diagnostics"]), std::vector<std::string>{"target must not begin with \"-\""});
  EXPECT_FALSE(help.contains("records"));

  // show with the surface runs under --allow-write; this module declares no
  // surface.
  json::Value show = c.Tool("show", {{"surface", true}});
  EXPECT_EQ(show["exitCode"], 2);
  EXPECT_EQ(strings(show["diagnostics"]).front(), "show: no dependency surface declared");

  // update with ids that name no dependency answers as the command line
  // does, without a look-up.
  json::Value update = c.Tool("update", {{"ids", json::Value::array({"nosuch"})}, {"check", true}});
  EXPECT_EQ(update["exitCode"], 2) << json::Marshal(update);
  EXPECT_EQ(strings(update["diagnostics"]), std::vector<std::string>{"update: no dependencies matched"});

  // contact: the message is the child's input; the child is an assistant's
  // run, so the exec contact is refused and only its instruction comes back.
  json::Value contact = c.Tool("contact", {{"id", "lib"}, {"intent", "question"}, {"message", "hello"}});
  Result direct = sb.Run({"contact", "lib", "--intent", "question", "--message", "-"}, {.stdinData = "hello"});
  EXPECT_EQ(contact["exitCode"], direct.code) << json::Marshal(contact);
}

TEST(MCP, ShowSurfaceNeedsAllowWrite) {
  Sandbox sb;
  copyOwners(sb);
  Client c(sb, {"mcp"});
  c.Initialize();
  json::Value show = c.Tool("show", {{"surface", true}});
  EXPECT_EQ(json::Marshal(show),
            R"({"exitCode":2,"diagnostics":["show --surface records the surface in pactmodule.lock; start the server with --allow-write"]})");
}

// The fetch tool of a server that only reads never works through a state
// folder that is a link: the call fails naming it, and nothing is made
// where the link leads.
TEST(MCP, FetchRefusesAStateFolderThatIsALink) {
  Sandbox sb;
  copyOwners(sb);
  const std::string outside = sb.Home() + "/outside";
  fs::create_directories(outside);
  fs::remove_all(sb.Dir() + "/.modpact");
  fs::create_directory_symlink(outside, sb.Dir() + "/.modpact");
  Client c(sb, {"mcp"});
  c.Initialize();
  json::Value fetch = c.Tool("fetch", json::Value::object());
  EXPECT_EQ(fetch["exitCode"], 1) << json::Marshal(fetch);
  const std::vector<std::string> lines = strings(fetch["diagnostics"]);
  ASSERT_EQ(lines.size(), 1u) << json::Marshal(fetch);
  EXPECT_TRUE(lines.front().starts_with("fetch: the state folder ")) << lines.front();
  EXPECT_TRUE(lines.front().ends_with(".modpact is a symbolic link, not a folder of the repository; nothing changed"))
      << lines.front();
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(MCP, Resources) {
  Sandbox sb;
  copyOwners(sb);
  Client c(sb, {"mcp"});
  c.Initialize();
  json::Value list = c.Call("resources/list");
  EXPECT_EQ(
      json::Marshal(list["result"]),
      R"({"resources":[{"uri":"pactmodule://manifest","name":"manifest","description":"Current pactmodule.yml module contract.","mimeType":"application/yaml"},{"uri":"pactmodule://lock","name":"lock","description":"Current deterministic pactmodule.lock resolutions.","mimeType":"application/yaml"},{"uri":"pactmodule://roster","name":"roster","description":"Freshly rendered modpact AGENTS.md managed block.","mimeType":"text/markdown"},{"uri":"pactmodule://reference","name":"reference","description":"Generated normative manifest field reference.","mimeType":"text/markdown"}]})");
  for (const std::string name : {"manifest", "lock"}) {
    json::Value r = c.Call("resources/read", {{"uri", "pactmodule://" + name}});
    const json::Value& item = r["result"]["contents"][0];
    EXPECT_EQ(item["uri"], "pactmodule://" + name);
    EXPECT_EQ(item["mimeType"], "application/yaml");
    EXPECT_EQ(item["text"].get<std::string>(), testkit::ReadFile(sb.Dir() + "/pactmodule." +
                                                                  (name == "manifest" ? "yml" : "lock")));
  }
  json::Value ref = c.Call("resources/read", {{"uri", "pactmodule://reference"}});
  EXPECT_NE(ref["result"]["contents"][0]["text"].get<std::string>().find("module.id"), std::string::npos);
  json::Value unknown = c.Call("resources/read", {{"uri", "pactmodule://nothing"}});
  EXPECT_EQ(unknown["error"]["code"], -32002);

  // The cached manifest of a locked dependency gone: the roster says what to run.
  fs::remove_all(sb.Dir() + "/.modpact/cache");
  json::Value roster = c.Call("resources/read", {{"uri", "pactmodule://roster"}});
  const std::string msg = roster["error"]["message"].get<std::string>();
  EXPECT_TRUE(msg.starts_with("read roster: ")) << msg;
  EXPECT_TRUE(msg.ends_with("; run modpact fetch")) << msg;
  // Without a manifest: the platform's not-found error.
  fs::remove(sb.Dir() + "/pactmodule.yml");
  json::Value manifest = c.Call("resources/read", {{"uri", "pactmodule://manifest"}});
  EXPECT_EQ(manifest["error"]["message"],
            "read manifest: open pactmodule.yml: no such file or directory");
}

TEST(MCP, ArgumentsOutsideTheSchema) {
  Sandbox sb;
  copyOwners(sb);
  Client c(sb, {"mcp", "--allow-write"});
  c.Initialize();
  struct Case {
    std::string tool;
    json::Value args;
  };
  const Case cases[] = {
      {"who", {{"id", "lib"}, {"extra", 1}}},
      {"who", {{"id", 7}}},
      {"status", {{"ids", {"a", 1}}}},
      {"explain", json::Value::object()},
      {"update", {{"review", "yes"}}},
      {"sync", json::Value::array()},
  };
  for (const Case& k : cases) {
    json::Value r = c.Call("tools/call", {{"name", k.tool}, {"arguments", k.args}});
    ASSERT_TRUE(r.contains("result")) << json::Marshal(r);
    EXPECT_TRUE(r["result"]["isError"].get<bool>());
    EXPECT_TRUE(r["result"]["content"][0]["text"].get<std::string>().starts_with("validating \"arguments\": "))
        << json::Marshal(r);
    EXPECT_FALSE(r["result"].contains("structuredContent"));
  }
  EXPECT_FALSE(fs::exists(sb.Dir() + "/AGENTS.md"));
  json::Value unknown = c.Call("tools/call", {{"name", "nope"}, {"arguments", json::Value::object()}});
  EXPECT_EQ(unknown["error"]["code"], -32602);
  json::Value notString = c.Call("tools/call", {{"name", 3}});
  EXPECT_EQ(notString["error"]["code"], -32602);
}

TEST(MCP, AllowedRoots) {
  Sandbox sb;
  copyOwners(sb, "repo");
  copyOwners(sb, "other");
  copyOwners(sb, "lib%");
  fs::create_directories(sb.Dir() + "/repo/sub");
  fs::create_symlink(sb.Dir() + "/other", sb.Dir() + "/repo/link");
  Client c(sb, {"mcp"}, "repo");
  c.Initialize();
  // Inside the startup root: runs; a link out of it and ../other: refused.
  json::Value sub = c.Tool("who", {{"root", "sub"}});  // no manifest there, but it ran
  ASSERT_FALSE(strings(sub["diagnostics"]).empty());
  EXPECT_FALSE(strings(sub["diagnostics"])[0].starts_with("root outside")) << json::Marshal(sub);
  EXPECT_EQ(c.Tool("who", json::Value::object())["exitCode"], 0);
  json::Value link = c.Tool("who", {{"root", "link"}});
  EXPECT_EQ(strings(link["diagnostics"]), std::vector<std::string>{refusal(sb.Dir() + "/repo/link", ".")});
  json::Value up = c.Tool("who", {{"root", "../other"}});
  EXPECT_EQ(strings(up["diagnostics"]), std::vector<std::string>{refusal(sb.Dir() + "/other", ".")});
  // ".." after a link is the parent of the link's target, not the root.
  json::Value dotdot = c.Tool("validate", {{"files", {"link/../other/pactmodule.yml"}}});
  EXPECT_EQ(strings(dotdot["diagnostics"]),
            std::vector<std::string>{refusal(sb.Dir() + "/repo/other/pactmodule.yml", ".")});
  json::Value second = c.Tool("validate", {{"files", {"pactmodule.yml", "../other/pactmodule.yml"}}});
  EXPECT_EQ(strings(second["diagnostics"]),
            std::vector<std::string>{refusal(sb.Dir() + "/other/pactmodule.yml", ".")});
  EXPECT_EQ(c.Tool("who", {{"path", "../x"}})["exitCode"], 2);
  c.CloseInput();
  EXPECT_EQ(c.Wait(), 0);
  // A client that did not declare roots was never asked.
  EXPECT_EQ(c.ServerRequests(), 0);
}

// The exit code of who at the root once it is want, retried while a roots
// refresh may still be on its way; the last code after a generous wait.
int eventually(Client& c, const std::string& root, int want) {
  int code = -1;
  for (int i = 0; i < 300; ++i) {
    code = c.Tool("who", {{"root", root}})["exitCode"].get<int>();
    if (code == want) break;
    std::this_thread::sleep_for(100ms);
  }
  return code;
}

TEST(MCP, ClientRoots) {
  Sandbox sb;
  copyOwners(sb, "repo");
  copyOwners(sb, "proj");
  copyOwners(sb, "lib%");
  copyOwners(sb, "late");
  std::mutex mu;
  json::Value answer = json::Value{
      {"roots",
       {{{"uri", "file://" + sb.Dir() + "/proj"}},
        {{"uri", "FILE://localhost" + sb.Dir() + "/lib%25"}},
        {{"uri", "mem:/scratch"}},
        {{"uri", "file://elsewhere" + sb.Dir() + "/late"}}}}};
  bool fail = false;
  Client c(sb, {"mcp"}, "repo");
  c.OnServerRequest([&](const json::Value& req) -> json::Value {
    std::lock_guard lock(mu);
    EXPECT_EQ(req["method"], "roots/list");
    if (fail) return json::Value{{"error", {{"code", -32603}, {"message", "no roots today"}}}};
    return json::Value{{"result", answer}};
  });
  c.Initialize(json::Value{{"roots", {{"listChanged", true}}}});
  ASSERT_TRUE(c.ErrHas("mcp: ignored non-file client root file://elsewhere"));
  EXPECT_TRUE(c.ErrHas("mcp: ignored non-file client root mem:/scratch\n"));
  EXPECT_EQ(eventually(c, sb.Dir() + "/proj", 0), 0);
  EXPECT_EQ(c.Tool("who", {{"root", sb.Dir() + "/lib%"}})["exitCode"], 0);
  const std::string allowed = ".";
  const std::string displays = ", " + sb.Dir() + "/proj, " + sb.Dir() + "/lib%";
  json::Value late = c.Tool("who", {{"root", sb.Dir() + "/late"}});
  EXPECT_EQ(strings(late["diagnostics"]), std::vector<std::string>{refusal(sb.Dir() + "/late", allowed + displays)});

  // A new list replaces the old one whole.
  {
    std::lock_guard lock(mu);
    answer = json::Value{{"roots", {{{"uri", "file://" + sb.Dir() + "/late"}}}}};
  }
  c.Notify("notifications/roots/list_changed");
  EXPECT_EQ(eventually(c, sb.Dir() + "/late", 0), 0);
  EXPECT_EQ(eventually(c, sb.Dir() + "/proj", 2), 2);

  // A client that answers with an error keeps the old list.
  {
    std::lock_guard lock(mu);
    fail = true;
  }
  c.Notify("notifications/roots/list_changed");
  ASSERT_TRUE(c.ErrHas("mcp: client roots unavailable: roots/list: no roots today (-32603)\n"));
  EXPECT_EQ(c.Tool("who", {{"root", sb.Dir() + "/late"}})["exitCode"], 0);
}

TEST(MCP, MalformedMessages) {
  Sandbox sb;
  Client c(sb, {"mcp"});
  auto pingAnswers = [&](const std::string& after) {
    json::Value r = c.Call("ping");
    EXPECT_EQ(json::Marshal(r["result"]), "{}") << "after " << after;
  };
  struct Case {
    std::string line;
    std::string reply;  // empty: none
  };
  const Case cases[] = {
      {"{not json", R"("id":null,"error":{"code":-32700)"},
      {"[1,2]", R"("id":null,"error":{"code":-32600)"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"("id":null,"error":{"code":-32600)"},
      {R"({"id":"s1","method":"ping"})", R"("id":"s1","error":{"code":-32600)"},
      {R"({"jsonrpc":"2.0","id":"five"})", R"("id":"five","error":{"code":-32600)"},
      {R"({"jsonrpc":"2.0","method":"no/such/notification"})", ""},
      {R"({"jsonrpc":"2.0","id":9999,"result":{}})", ""},
      {R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"usage"}})",
       R"("id":"x","error":{"code":-32600)"},
      {"", ""},
      {R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})", R"({"jsonrpc":"2.0","id":1e3,"result":{}})"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"crlf\",\"method\":\"ping\"}\r", R"({"jsonrpc":"2.0","id":"crlf","result":{}})"},
  };
  // The lines written since before, at least want of them: replies of
  // requests come from tasks of their own, so a request's reply can follow
  // the reply of the ping sent after it.
  auto since = [&](size_t before, size_t want = 0) {
    std::vector<std::string> lines = c.Lines(before + want);
    return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
  };
  auto holds = [](const std::vector<std::string>& lines, const std::string& text) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  for (const Case& k : cases) {
    size_t before = c.Lines().size();
    c.SendLine(k.line);
    pingAnswers(k.line);
    std::vector<std::string> lines = since(before, k.reply.empty() ? 1 : 2);
    if (k.reply.empty()) {
      EXPECT_EQ(lines.size(), 1u) << k.line;  // the ping's reply alone
    } else {
      EXPECT_EQ(lines.size(), 2u) << k.line;
      EXPECT_TRUE(holds(lines, k.reply)) << k.line;
    }
  }
  c.Initialize();
  json::Value unknown = c.Call("no/such/method");
  EXPECT_EQ(unknown["error"]["code"], -32601);
  // A line over the bound is refused and skipped to its line feed.
  size_t before = c.Lines().size();
  c.SendLine(std::string(17 << 20, ' ') + "x");
  pingAnswers("a long line");
  EXPECT_TRUE(holds(since(before), R"("id":null,"error":{"code":-32700)"));
  // Nesting past the parser's bound.
  before = c.Lines().size();
  c.SendLine(std::string(20000, '[') + std::string(20000, ']'));
  pingAnswers("deep nesting");
  EXPECT_TRUE(holds(since(before), R"("id":null,"error":{"code":-32700)"));
  c.CloseInput();
  EXPECT_EQ(c.Wait(), 0);
}

TEST(MCP, ConcurrentAndCancelledCalls) {
  Sandbox sb;
  for (int i = 0; i < 8; ++i) copyOwners(sb, "r" + std::to_string(i));
  copyOwners(sb, "slow");
  // A contact plug-in on the server's PATH that records its pid and
  // sleeps: the slow call.
  const std::string bin = sb.Dir() + "/bin";
  WriteFile(bin + "/modpact-contact-email", "#!/bin/sh\necho $$ > " + sb.Dir() + "/plugin.pid\nexec sleep 30\n", true);
  Client c(sb, {"mcp", "--allow-write", "--any-root"}, "",
           {"PATH=" + bin + ":" + std::string(std::getenv("PATH"))});
  c.Initialize();
  json::Value slow = c.Start(
      "tools/call",
      {{"name", "contact"},
       {"arguments", {{"root", sb.Dir() + "/slow"}, {"id", "lib"}, {"intent", "question"}, {"message", "hi"}}}});
  for (int i = 0; i < 600 && !fs::exists(sb.Dir() + "/plugin.pid"); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(sb.Dir() + "/plugin.pid"));
  // Eight calls on eight roots answer while the slow one still runs.
  std::vector<json::Value> fast;
  for (int i = 0; i < 8; ++i) {
    fast.push_back(
        c.Start("tools/call", {{"name", "who"}, {"arguments", {{"root", sb.Dir() + "/r" + std::to_string(i)}}}}));
  }
  for (const json::Value& id : fast) {
    json::Value r = c.Wait(id);
    EXPECT_EQ(r["result"]["structuredContent"]["exitCode"], 0) << json::Marshal(r);
  }
  std::string pidText = testkit::ReadFile(sb.Dir() + "/plugin.pid");
  for (int i = 0; i < 100 && pidText.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    pidText = testkit::ReadFile(sb.Dir() + "/plugin.pid");
  }
  const int pid = std::stoi(pidText);
  EXPECT_EQ(::kill(pid, 0), 0);
  // Cancelling the call kills its child; the call gets no reply.
  c.Notify("notifications/cancelled", {{"requestId", slow}, {"reason", "test"}});
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(c.Tool("usage", json::Value::object())["exitCode"], 0);
  c.CloseInput();
  EXPECT_EQ(c.Wait(), 0);
}

// An offline status only reads, so it is answered while an online one waits
// on a remote that never answers; SIGTERM to the server then ends that call
// as the end of the connection would: no git process of it stays, and the
// server exits with 128 plus the signal.
TEST(MCP, ReadsShareTheRootAndASignalEndsTheCalls) {
  Sandbox sb;
  testkit::IsolatedGit git(sb.Home());
  testkit::GitRepo dep(sb.Dir() + "/src/dep", sb.Dir() + "/remotes/dep.git");
  dep.CommitFiles({{"pactmodule.yml", "schema: 1\nmodule:\n  id: dep\n"}}, "dep");
  const std::string app = sb.Dir() + "/app";
  testkit::Git("", {"init", "-q", app});
  WriteFile(app + "/pactmodule.yml", "schema: 1\nmodule:\n  id: app\n");
  ASSERT_EQ(sb.Run({"add", dep.URL()}, {.dir = "app"}).code, 0);
  // The dependency now lives on a remote that hangs.
  SilentServer silent;
  for (const char* name : {"/pactmodule.yml", "/pactmodule.lock"}) {
    std::string text = testkit::ReadFile(app + name);
    for (size_t at; (at = text.find(dep.URL())) != std::string::npos;) text.replace(at, dep.URL().size(), silent.URL());
    WriteFile(app + name, text);
  }
  auto waitFor = [](const std::function<bool()>& cond) {
    for (int i = 0; i < 1200 && !cond(); ++i) std::this_thread::sleep_for(50ms);
    return cond();
  };

  Client c(sb, {"mcp", "--allow-write"}, "app");
  c.Initialize();
  c.Start("tools/call", {{"name", "status"}, {"arguments", json::Value::object()}});
  ASSERT_TRUE(waitFor([&] { return !ProcessesMentioning(silent.Address()).empty(); })) << "git never started";
  json::Value offline = c.Tool("status", {{"offline", true}});
  EXPECT_TRUE(offline.is_object() && offline.contains("exitCode")) << json::Marshal(offline);
  EXPECT_FALSE(ProcessesMentioning(silent.Address()).empty());

  ::kill(c.Pid(), SIGTERM);
  EXPECT_EQ(c.Wait(), 128 + SIGTERM);
  EXPECT_TRUE(waitFor([&] { return ProcessesMentioning(silent.Address()).empty(); }));
}

}  // namespace
}  // namespace modpact::e2e
