#include "tests/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "internal/support/context.h"
#include "internal/support/proc/proc.h"

namespace modpact::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::vector<std::string> kNoProxy = {"http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=",
                                           "ALL_PROXY=",  "all_proxy=",   "NO_PROXY=",   "no_proxy="};

namespace {

// Waits until something accepts connections on the port of 127.0.0.1.
bool accepts(int port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

std::string A2APeer::Folder() { return std::string(MODPACT_FIXTURES) + "/a2a-peer"; }

bool A2APeer::Installed() { return testkit::Exists(Folder() + "/node_modules/@a2a-js/sdk"); }

A2APeer::A2APeer(const std::string& received) : port_(testkit::FreePort()) {
  support::proc::Command cmd;
  cmd.program = "node";
  cmd.args = {Folder() + "/server.mjs", std::to_string(port_), received};
  cmd.dir = Folder();
  auto started = support::proc::Start(support::Context(), cmd);
  if (!started) {
    error_ = started.error().Text();
    return;
  }
  process_.emplace(std::move(*started));
  if (!accepts(port_)) error_ = "the A2A peer did not start";
}

std::string A2APeer::URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

Sandbox::Sandbox() : dir_("modpact-e2e-") { fs::create_directories(Home()); }

Result Sandbox::Run(const std::vector<std::string>& words, const RunOptions& opts) const {
  std::vector<std::string> env = support::proc::Environ();
  for (const auto& [key, value] : testkit::GitIsolation(Home())) {
    env = support::proc::WithEnv(std::move(env), key, value);
  }
  // Extra roots come only from a test that asks for them, not from whoever
  // runs the suite (an empty value counts as unset).
  env = support::proc::WithEnv(std::move(env), "SSL_CERT_FILE", "");
  for (const std::string& entry : opts.env) {
    auto eq = entry.find('=');
    env = support::proc::WithEnv(std::move(env), entry.substr(0, eq),
                                 eq == std::string::npos ? "" : entry.substr(eq + 1));
  }

  support::proc::Command cmd;
  cmd.program = opts.program.empty() ? std::string(MODPACT_BINARY) : opts.program;
  cmd.args = words;
  // Each wrapper below runs the command so far in its own place.
  auto wrap = [&cmd](std::string program, std::vector<std::string> args) {
    args.push_back(cmd.program);
    args.insert(args.end(), cmd.args.begin(), cmd.args.end());
    cmd.program = std::move(program);
    cmd.args = std::move(args);
  };
  if (opts.fileModesBind && ::geteuid() == 0) {
    // Leaving them out of the bounding set takes them from what the
    // super-user's program gets at exec.
    wrap("/usr/bin/setpriv", {"--bounding-set=-dac_override,-dac_read_search,-fowner", "--"});
  }
  if (opts.fileSizeBlocks) {
    // The shell sets the limit and ignores SIGXFSZ, which would otherwise
    // end the process at the failing write, then runs the command in its
    // place.
    wrap("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f " + std::to_string(*opts.fileSizeBlocks) + " && exec \"$0\" \"$@\""});
  }
  cmd.dir = opts.dir.empty() ? Dir() : dir_ / opts.dir;
  cmd.env = std::move(env);
  cmd.stdinData = opts.stdinData;

  // A bound on the whole run, so a hanging command fails its test instead
  // of the suite.
  auto ctx = support::Context::Background().WithTimeout(120s);
  support::proc::RunResult r = support::proc::RunCapture(ctx, cmd);
  if (r.error && !r.error.Is(support::ErrorKind::ExitStatus)) {
    ADD_FAILURE() << "modpact did not run to its end: " << r.error.Text() << "\nstderr: " << r.output.err;
  }
  return Result{r.output.out, r.output.err, r.output.exitCode};
}

void CacheManifest(const Sandbox& sb, const std::string& id, const std::string& yaml) {
  testkit::WriteFile(sb.Dir() + "/.modpact/cache/" + id + "/pactmodule.yml", yaml);
  testkit::WriteFile(sb.Dir() + "/.modpact/cache/" + id + "/meta.yml",
                     "commit: 0123456789abcdef0123456789abcdef01234567\nmethod: archive\n");
}

}  // namespace modpact::e2e
