// Times the assistant server against the same commands run as processes,
// and its concurrent calls against the same calls one after another.
//
// Usage:
//   bench_mcp_driver calls ROUNDS N MODPACT DIR
//     N tools/call of usage, then N of explain "module.id", one after the
//     other to one "MODPACT mcp" started in DIR over pipes (its start, the
//     handshake and its end measured with them), against N runs each of
//     "MODPACT usage --json" and "MODPACT explain module.id --json" as
//     processes in DIR.
//   bench_mcp_driver status ROUNDS MODPACT ROOT...
//     one offline status call on every root, all sent at once to one
//     "MODPACT mcp --any-root", against the same calls one after another on
//     the same server.
//   bench_mcp_driver callers ROUNDS CALLERS N MODPACT ROOT
//     N offline status calls on ROOT from CALLERS callers at once (each
//     sends its next call when its last one is answered) to one "MODPACT
//     mcp" started for the round, against N runs of "MODPACT status
//     --offline --json" as processes, CALLERS at a time.
// Each round times both sides, in alternating order; the output, one line:
// MEDIAN_A_US MEDIAN_B_US RATIO_MEDIAN RATIO_MIN RATIO_MAX, a ratio being A's
// time over B's within one round; callers adds the most threads the server
// had at the end of a round. Every reply must be a result with the
// exit code the command gives on its own; anything else ends the driver
// with 2.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_mcp_driver: %s\n", message.c_str());
  std::exit(2);
}

pid_t spawn(const std::vector<std::string>& args, const std::string& dir, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) die("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

int wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die(std::string("waitpid: ") + std::strerror(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code of one run of the command as a process.
int run(const std::vector<std::string>& args, const std::string& dir) { return wait(spawn(args, dir, -1, -1)); }

// One server process and its pipes.
class Server {
 public:
  Server(const std::vector<std::string>& args, const std::string& dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) die("pipe");
    pid_ = spawn(args, dir, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    if (line().find(R"("result")") == std::string::npos) die("initialize failed");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  void send(const std::string& message) {
    std::string l = message + "\n";
    for (size_t done = 0; done < l.size();) {
      ssize_t n = write(in_, l.data() + done, l.size() - done);
      if (n < 0 && errno != EINTR) die(std::string("write: ") + std::strerror(errno));
      if (n > 0) done += static_cast<size_t>(n);
    }
  }

  // The next line the server writes.
  std::string line() {
    for (;;) {
      if (size_t lf = buf_.find('\n'); lf != std::string::npos) {
        std::string l = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return l;
      }
      char chunk[1 << 16];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("the server ended its output");
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Sends a tools/call with the id and the arguments' JSON.
  void call(long id, const std::string& name, const std::string& arguments) {
    send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}");
  }

  // The threads the server has now.
  int threads() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (!f) die("cannot read the server's status");
    char l[256];
    int n = -1;
    while (std::fgets(l, sizeof l, f)) {
      if (std::strncmp(l, "Threads:", 8) == 0) n = std::atoi(l + 8);
    }
    std::fclose(f);
    return n;
  }

  // Closes the input and waits for the exit, which must be 0.
  void end() {
    close(in_);
    in_ = -1;
    if (wait(pid_) != 0) die("the server did not exit with 0");
    close(out_);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// The exit code in a tools/call reply, checked to be the reply of the id.
int exitCode(const std::string& reply, long id) {
  const std::string idText = R"("id":)" + std::to_string(id) + ",";
  const std::string key = R"("structuredContent":{"exitCode":)";
  size_t at = reply.find(key);
  if (reply.find(idText) == std::string::npos || at == std::string::npos) die("not a tool result: " + reply);
  return std::atoi(reply.c_str() + at + key.size());
}

long micros(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
}

void report(std::vector<long>& a, std::vector<long>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) ratios.push_back(static_cast<double>(a[i]) / static_cast<double>(b[i]));
  auto median = [](auto v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::sort(ratios.begin(), ratios.end());
  std::printf("%ld %ld %.4f %.4f %.4f\n", median(a), median(b), median(ratios), ratios.front(), ratios.back());
}

// Times side A and side B for the rounds, A first in even rounds.
void rounds(int n, const std::function<long()>& sideA, const std::function<long()>& sideB) {
  sideA();
  sideB();
  std::vector<long> a, b;
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      a.push_back(sideA());
      b.push_back(sideB());
    } else {
      b.push_back(sideB());
      a.push_back(sideA());
    }
  }
  report(a, b);
}

int calls(int n, int count, const std::string& modpact, const std::string& dir) {
  const std::vector<std::string> usage = {modpact, "usage", "--json"};
  const std::vector<std::string> explain = {modpact, "explain", "module.id", "--json"};
  if (run(usage, dir) != 0 || run(explain, dir) != 0) die("usage or explain fails as a process");
  rounds(
      n,
      [&] {
        auto start = Clock::now();
        Server s({modpact, "mcp"}, dir);
        long id = 1;
        for (int i = 0; i < count; ++i, ++id) {
          s.call(id, "usage", "{}");
          if (exitCode(s.line(), id) != 0) die("usage through the server failed");
        }
        for (int i = 0; i < count; ++i, ++id) {
          s.call(id, "explain", R"({"path":"module.id"})");
          if (exitCode(s.line(), id) != 0) die("explain through the server failed");
        }
        s.end();
        return micros(start);
      },
      [&] {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
          if (run(usage, dir) != 0) die("usage failed");
        }
        for (int i = 0; i < count; ++i) {
          if (run(explain, dir) != 0) die("explain failed");
        }
        return micros(start);
      });
  return 0;
}

std::string statusArguments(const std::string& root) {
  std::string quoted;
  for (char ch : root) {
    if (ch == '"' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  return R"({"root":")" + quoted + R"(","offline":true})";
}

int status(int n, const std::string& modpact, const std::vector<std::string>& roots) {
  std::vector<int> want;
  for (const auto& r : roots) want.push_back(run({modpact, "status", "--offline", "--json"}, r));
  Server s({modpact, "mcp", "--any-root"}, roots.front());
  long next = 1;
  rounds(
      n,
      [&] {
        auto start = Clock::now();
        const long first = next;
        for (const auto& r : roots) s.call(next++, "status", statusArguments(r));
        for (size_t i = 0; i < roots.size(); ++i) {
          std::string reply = s.line();
          size_t at = reply.find(R"("id":)");
          long id = at == std::string::npos ? -1 : std::atol(reply.c_str() + at + 5);
          if (id < first || id >= next || exitCode(reply, id) != want[static_cast<size_t>(id - first)]) {
            die("status through the server answered unlike the command: " + reply);
          }
        }
        return micros(start);
      },
      [&] {
        auto start = Clock::now();
        for (size_t i = 0; i < roots.size(); ++i) {
          const long id = next++;
          s.call(id, "status", statusArguments(roots[i]));
          if (exitCode(s.line(), id) != want[i]) die("status through the server answered unlike the command");
        }
        return micros(start);
      });
  s.end();
  return 0;
}

int callers(int n, int width, int count, const std::string& modpact, const std::string& root) {
  const std::vector<std::string> command = {modpact, "status", "--offline", "--json"};
  const int want = run(command, root);
  int mostThreads = 0;
  rounds(
      n,
      [&] {
        auto start = Clock::now();
        Server s({modpact, "mcp"}, root);
        long sent = 0, answered = 0;
        for (; sent < width && sent < count; ++sent) s.call(sent + 1, "status", R"({"offline":true})");
        while (answered < count) {
          std::string reply = s.line();
          size_t at = reply.find(R"("id":)");
          long id = at == std::string::npos ? -1 : std::atol(reply.c_str() + at + 5);
          if (id < 1 || id > sent || exitCode(reply, id) != want) die("status through the server failed: " + reply);
          ++answered;
          if (sent < count) {
            ++sent;
            s.call(sent, "status", R"({"offline":true})");
          }
        }
        mostThreads = std::max(mostThreads, s.threads());
        s.end();
        return micros(start);
      },
      [&] {
        auto start = Clock::now();
        std::vector<pid_t> running;
        int started = 0;
        while (started < count || !running.empty()) {
          while (started < count && static_cast<int>(running.size()) < width) {
            running.push_back(spawn(command, root, -1, -1));
            ++started;
          }
          int status = 0;
          pid_t done = waitpid(-1, &status, 0);
          if (done < 0) {
            if (errno == EINTR) continue;
            die(std::string("waitpid: ") + std::strerror(errno));
          }
          std::erase(running, done);
          if (!WIFEXITED(status) || WEXITSTATUS(status) != want) die("status as a process failed");
        }
        return micros(start);
      });
  // The line of rounds() ends with a line feed: the thread count follows
  // on a line of its own, for the script to join.
  std::printf("%d\n", mostThreads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "calls") {
    return calls(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), args[3], args[4]);
  }
  if (args.size() >= 4 && args[0] == "status") {
    return status(std::atoi(args[1].c_str()), args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() == 6 && args[0] == "callers") {
    return callers(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args[4],
                   args[5]);
  }
  die("usage: bench_mcp_driver calls ROUNDS N MODPACT DIR | status ROUNDS MODPACT ROOT... | "
      "callers ROUNDS CALLERS N MODPACT ROOT");
}
