// TLS client connections over TCP: implicit TLS from the first byte, TLS 1.2
// or later, the server's certificate checked against the system's roots and
// those of SSL_CERT_FILE, and its name against the host that was asked for.
// Every step is bounded by the caller's context.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/support/context.h"
#include "internal/support/error.h"

namespace modpact::support::tls {

struct Config {
  // The name the server's certificate must match: a DNS name, sent as the
  // server name indication too, or an IP address.
  std::string ServerName;
};

// A connection of a line-oriented client: bytes in both directions, each
// call bounded by the context.
class Conn {
 public:
  virtual ~Conn() = default;
  // Up to size bytes into buf; 0 once the peer has closed its side.
  virtual Result<size_t> Read(const Context& ctx, char* buf, size_t size) = 0;
  // All of data, or an error.
  virtual Status Write(const Context& ctx, std::string_view data) = 0;
  // Whether the bytes travel encrypted.
  virtual bool Encrypted() const = 0;
  // Ends the session (a TLS close, without waiting for the peer's) and
  // closes the socket; later calls fail. Also done by the destructor.
  virtual void Close() = 0;
};

// SplitHostPort reads "host:port" or "[v6host]:port".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);
// JoinHostPort writes the host and the port, an IPv6 host in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Dial connects to the address ("host:port") over TCP and completes the TLS
// handshake at once.
Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view address, const Config& config);

}  // namespace modpact::support::tls
