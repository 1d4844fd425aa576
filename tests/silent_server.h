// A remote that hangs, and the processes still talking to it: for the tests
// of commands stopped while they wait.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/support/file.h"

namespace modpact::e2e {

// A TCP listener on a free port of 127.0.0.1 that accepts connections and
// never answers: a remote that hangs.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The kernel completes the connections of the backlog; nobody reads them.
    EXPECT_EQ(::listen(fd_, 64), 0);
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // "127.0.0.1:PORT", and a git:// URL on it.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string URL() const { return "git://" + Address() + "/x.git"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The processes other than this one whose command line mentions the text.
inline std::vector<int> ProcessesMentioning(const std::string& text) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
    // A process may end between the listing and the read, and the read then
    // fails (ESRCH): such a process mentions nothing any more.
    auto file = support::ReadFile(e.path().string() + "/cmdline");
    if (!file) continue;
    std::string cmdline = std::move(*file);
    for (char& c : cmdline) {
      if (c == '\0') c = ' ';
    }
    if (cmdline.find(text) != std::string::npos) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace modpact::e2e
