// The server over real pipes inside the test process: the handshake,
// argument checks, concurrent and cancelled calls, the server's own
// request answered through the pending table, and the ends of a connection.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/mcp/server.h"

namespace modpact::support::mcp {
namespace {

using namespace std::chrono_literals;

// A server on two pipes, serving on a thread of its own; the test writes
// lines and reads replies line by line.
class Connection {
 public:
  // The server reads in[0] and writes out[1]; the test keeps the other two ends, and O_CLOEXEC
  // keeps the descriptors from leaking into any child process.
  explicit Connection(Server& server) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    toServer_ = in[1];
    fromServer_ = out[0];
    // The thread owns the server's two ends and closes them once Serve returns, so closing
    // toServer_ is what ends Serve; status_ is written here and read only after a join.
    serving_ = std::thread([&server, this, r = in[0], w = out[1]] {
      status_ = server.Serve(Context::Background(), r, w);
      ::close(r);
      ::close(w);
    });
  }
  // Input is closed first so that Serve sees end of input and the join can return.
  ~Connection() {
    CloseInput();
    if (serving_.joinable()) serving_.join();
    if (fromServer_ >= 0) ::close(fromServer_);
  }
  void Send(const std::string& line) {
    std::string l = line + "\n";
    ASSERT_EQ(::write(toServer_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line the server wrote, without its line feed ("" at the end).
  std::string Line() {
    std::string line;
    char c;
    // One byte per read so nothing after the line feed is taken from the pipe; end of input or a
    // read error returns what was read so far.
    while (::read(fromServer_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Setting -1 lets the destructor call this again after Finish without a second close.
  void CloseInput() {
    if (toServer_ >= 0) ::close(toServer_);
    toServer_ = -1;
  }
  // With the read end closed, the server's next write fails with EPIPE.
  void CloseOutput() {
    ::close(fromServer_);
    fromServer_ = -1;
  }
  // The destructor sees the thread already joined and skips its own join.
  Status Finish() {
    CloseInput();
    serving_.join();
    return status_;
  }

 private:
  int toServer_ = -1, fromServer_ = -1;
  std::thread serving_;
  Status status_;
};

// The server answers with its own protocol version, not this one, as the handshake test shows; the
// roots capability is what the initialized handler later checks.
constexpr std::string_view kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"1999-01-01","capabilities":{"roots":{}}}})";

// Tests declare the Fixture before the Connection, so the server and the flags captured by the
// tools outlive the serving thread.
struct Fixture {
  Server server{ServerInfo{"srv", "9.9", "read me"}};
  std::atomic<bool> slowCancelled{false};
  std::atomic<bool> slowStarted{false};
  Fixture() {
    Tool echo;
    echo.name = "echo";
    echo.description = "Echo the text.";
    // Fields keep this order in the generated schema, and only text is listed as required.
    echo.input = {{"text", FieldType::String, true, "what to echo"}, {"loud", FieldType::Boolean, false, "louder"}};
    echo.call = [](const Context&, const json::Value& args) {
      return json::Value{{"echo", args["text"]}};
    };
    server.AddTool(echo);
    Tool slow;
    slow.name = "slow";
    slow.description = "Wait until cancelled.";
    // The flags let a test wait until the call is running and until it has seen its cancellation.
    slow.call = [this](const Context& ctx, const json::Value&) {
      slowStarted = true;
      while (!ctx.Done()) std::this_thread::sleep_for(5ms);
      slowCancelled = true;
      return json::Value{{"cancelled", true}};
    };
    server.AddTool(slow);
  }
};

// Argument errors come back as a tool result with isError true, not as a JSON-RPC error, which is
// why the reply is read from result.content.
TEST(MCPServer, HandshakeCallsAndChecks) {
  Fixture f;
  Connection c(f.server);
  c.Send(std::string(kInit));
  EXPECT_EQ(c.Line(),
            R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25","capabilities":{"resources":{"listChanged":true},"tools":{"listChanged":true}},"serverInfo":{"name":"srv","version":"9.9"},"instructions":"read me"}})");
  c.Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"}}})");
  EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":1,"result":{"echo":"hi"}})");
  struct Case {
    std::string args, reply;
  };
  const Case cases[] = {
      {R"({"text":"hi","x":1})",
       R"(validating \"arguments\": validating root: additionalProperties: unexpected additional property \"x\")"},
      {R"({"loud":true})", R"(validating \"arguments\": validating root: required: missing properties: [\"text\"])"},
      {R"({"text":1})",
       R"(validating \"arguments\": validating /properties/text: type: 1 has type \"integer\", want \"string\")"},
      {R"("s")", R"(validating \"arguments\": validating root: type: \"s\" has type \"string\", want \"object\")"},
  };
  for (const Case& k : cases) {
    c.Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":)" + k.args + "}}");
    EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":")" + k.reply +
                            R"("}],"isError":true}})")
        << k.args;
  }
  // A string id is echoed back as given; slow, which has no inputs, still gets an object schema
  // with no properties and no additional ones allowed.
  c.Send(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})");
  EXPECT_EQ(
      c.Line(),
      R"({"jsonrpc":"2.0","id":"l","result":{"tools":[{"name":"echo","description":"Echo the text.","inputSchema":{"type":"object","properties":{"text":{"type":"string","description":"what to echo"},"loud":{"type":"boolean","description":"louder"}},"required":["text"],"additionalProperties":false}},{"name":"slow","description":"Wait until cancelled.","inputSchema":{"type":"object","properties":{},"additionalProperties":false}}]}})");
  EXPECT_TRUE(c.Finish().has_value());
}

TEST(MCPServer, CancelledCallGetsNoReplyAndOthersGoOn) {
  Fixture f;
  Connection c(f.server);
  c.Send(std::string(kInit));
  c.Line();
  c.Send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"slow"}})");
  while (!f.slowStarted) std::this_thread::sleep_for(5ms);
  c.Send(R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
  EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  c.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
  while (!f.slowCancelled) std::this_thread::sleep_for(5ms);
  // Had call 7 been answered, that reply would be read here instead of ping 9's.
  c.Send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
  EXPECT_TRUE(c.Finish().has_value());
}

// Workers are reused once their calls are done, and a call never waits
// behind a busy one: with calls still held, and again after held calls
// ended and left their workers waiting, a new call answers at once.
TEST(MCPServer, CallsNeverWaitForBusyWorkers) {
  Fixture f;
  std::atomic<int> holding{0};
  Tool hold;
  hold.name = "hold";
  hold.description = "Wait until cancelled.";
  hold.call = [&](const Context& ctx, const json::Value&) {
    ++holding;
    while (!ctx.Done()) std::this_thread::sleep_for(5ms);
    --holding;
    return json::Value::object();
  };
  f.server.AddTool(hold);
  Connection c(f.server);
  c.Send(std::string(kInit));
  c.Line();
  int id = 100;
  // Rounds hold 3, 4 and 5 calls; ids keep counting across rounds so no two calls share one.
  for (int round = 0; round < 3; ++round) {
    std::vector<int> held;
    for (int i = 0; i < 3 + round; ++i) {
      held.push_back(id);
      c.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":"tools/call","params":{"name":"hold"}})");
    }
    while (holding < static_cast<int>(held.size())) std::this_thread::sleep_for(5ms);
    c.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})");
    EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"result":{"echo":"x"}})")
        << "round " << round;
    for (int h : held) {
      c.Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(h) +
             "}}");
    }
    while (holding > 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(c.Finish().has_value());
}

TEST(MCPServer, ServerRequestAnsweredWhileTheReaderGoesOn) {
  Fixture f;
  std::string seen;
  std::atomic<bool> done{false};
  // The handler runs after the handshake and blocks in two server requests; their ids are 1 and 2,
  // as the lines read below show.
  f.server.OnNotification("notifications/initialized", [&](const Context& ctx, Session& s) {
    auto params = s.InitializeParams();
    EXPECT_TRUE(params && (*params)["capabilities"].contains("roots"));
    auto r = s.Request(ctx, "roots/list", json::Value::object());
    seen = r ? json::Marshal(*r) : r.error().Text();
    auto failed = s.Request(ctx, "roots/list", json::Value::object());
    seen += " | " + (failed ? json::Marshal(*failed) : failed.error().Text());
    done = true;
  });
  Connection c(f.server);
  c.Send(std::string(kInit));
  c.Line();
  c.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":1,"method":"roots/list","params":{}})");
  // The reader still answers while the handler waits.
  c.Send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":"p","result":{}})");
  c.Send(R"({"jsonrpc":"2.0","id":1,"result":{"roots":[]}})");
  EXPECT_EQ(c.Line(), R"({"jsonrpc":"2.0","id":2,"method":"roots/list","params":{}})");
  // An error reply becomes the call's error text, method, message and code together.
  c.Send(R"({"jsonrpc":"2.0","id":2,"error":{"code":-1,"message":"nope"}})");
  while (!done) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(seen, R"({"roots":[]} | roots/list: nope (-1))");
  EXPECT_TRUE(c.Finish().has_value());
}

TEST(MCPServer, ClosedOutputEndsTheServerWithAnError) {
  ::signal(SIGPIPE, SIG_IGN);
  Fixture f;
  Connection c(f.server);
  c.CloseOutput();
  c.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // The reply fails with EPIPE; the server stops reading and reports it.
  std::this_thread::sleep_for(50ms);
  Status st = c.Finish();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "write: broken pipe");
}

// The threads of this process.
int threadCount() {
  int n = 0;
  // Each entry of /proc/self/task is one thread of this process, which ties the count to Linux.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A burst of calls grows the workers up to their cap at most (the rest wait
// in order), and a few seconds after it the idle ones have ended down to the
// pool's small floor.
TEST(MCPServer, ABurstOfCallsLeavesTheWorkersAtTheirFloor) {
  constexpr int kCap = 32, kFloor = 2, kCalls = 500;
  Fixture f;
  Tool nap;
  nap.name = "nap";
  nap.description = "Sleep a little.";
  nap.call = [](const Context&, const json::Value&) {
    std::this_thread::sleep_for(5ms);
    return json::Value::object();
  };
  f.server.AddTool(nap);
  Connection c(f.server);
  c.Send(std::string(kInit));
  c.Line();
  // Taken after the handshake, so the serving thread is already counted in base.
  const int base = threadCount();
  std::thread sender([&] {
    for (int i = 0; i < kCalls; ++i) {
      c.Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"nap"}})");
    }
  });
  int peak = 0;
  std::set<std::string> answered;
  // Replies are kept as a set because calls may finish out of order; with distinct ids, 500
  // entries means each call was answered once.
  for (int i = 0; i < kCalls; ++i) {
    answered.insert(c.Line());
    peak = std::max(peak, threadCount());
  }
  sender.join();
  EXPECT_EQ(answered.size(), static_cast<size_t>(kCalls));
  EXPECT_LE(peak, base + 1 + kCap);  // the sender, and the workers
  bool settled = false;
  // Polls for up to 600 × 50 ms, thirty seconds, for idle workers to end.
  for (int i = 0; i < 600 && !settled; ++i) {
    settled = threadCount() <= base + kFloor;
    if (!settled) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(settled) << threadCount() << " threads, " << base << " before the burst";
  EXPECT_TRUE(c.Finish().has_value());
}

}  // namespace
}  // namespace modpact::support::mcp
