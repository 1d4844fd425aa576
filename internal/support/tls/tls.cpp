/*
 * Opens TLS client connections. Dial connects a non-blocking TCP socket, builds a fresh client
 * context, and wraps the socket in a custom BIO whose reads and writes go straight to the fd.
 * TLSConn owns the socket and the SSL session. Every TLS call, the handshake included, runs
 * through Drive, which repeats the operation and polls in slices of at most kSliceMillis so that
 * the caller's context can end any step. A failed session is marked broken, and Close then sends
 * no close_notify.
 */
#include "internal/support/tls/tls.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "internal/support/tls/roots.h"

namespace modpact::support::tls {
namespace {

// How often a wait for the socket looks at the context's cancellation.
constexpr int kSliceMillis = 50;

std::string Errno(int err) { return std::strerror(err); }

// Waits until the socket is ready for the events or the context ends.
Status Wait(const Context& ctx, int fd, short events) {
  for (;;) {
    if (Error e = ctx.Err()) return Fail(e);
    // Each poll waits for the slice or the time left, whichever is shorter, rounded up to whole
    // milliseconds. With 120 ms left it waits 50; with 20.3 ms left it waits 21. After each
    // timeout the loop checks ctx.Err() again.
    int ms = kSliceMillis;
    if (auto left = ctx.Remaining()) {
      ms = static_cast<int>(std::min<int64_t>(ms, std::chrono::ceil<std::chrono::milliseconds>(*left).count()));
    }
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, ms);
    if (n > 0) return {};
    // A timeout or an interrupted poll goes round again; only other poll errors end the wait.
    if (n < 0 && errno != EINTR) return Fail(fmt::format("poll: {}", Errno(errno)));
  }
}

// The socket under a TLS session: send with MSG_NOSIGNAL, so that a peer
// that has gone makes a write fail rather than raise SIGPIPE.
int SocketOf(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

// Returns 1 with the count sent. On EAGAIN it sets the retry flag, so SSL_get_error reports a
// wanted write and Drive polls. Any other failure returns 0 and leaves errno for the
// SSL_ERROR_SYSCALL case.
int SocketWrite(BIO* b, const char* data, size_t size, size_t* written) {
  BIO_clear_retry_flags(b);
  for (;;) {
    const ssize_t n = send(SocketOf(b), data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      *written = static_cast<size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
    return 0;
  }
}

// A 0 with no retry flag tells OpenSSL that the stream ended. EAGAIN sets the read retry flag, so
// Drive waits for POLLIN.
int SocketRead(BIO* b, char* data, size_t size, size_t* read) {
  BIO_clear_retry_flags(b);
  for (;;) {
    const ssize_t n = recv(SocketOf(b), data, size, 0);
    if (n > 0) {
      *read = static_cast<size_t>(n);
      return 1;
    }
    if (n == 0) return 0;  // the peer closed: no retry
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
    return 0;
  }
}

// The TLS layer flushes its write BIO and takes a failed flush as an error, but writes here go
// straight to the socket, so a flush is simply reported done. Every other control reports 0.
long SocketCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int SocketCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  // Built once for the process and never freed; it is nullptr when allocation fails, which Dial
  // checks before use.
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "modpact socket");
    if (method == nullptr) return;
    BIO_meth_set_write_ex(method, SocketWrite);
    BIO_meth_set_read_ex(method, SocketRead);
    BIO_meth_set_ctrl(method, SocketCtrl);
    BIO_meth_set_create(method, SocketCreate);
  });
  return method;
}

// The reason of the first error on OpenSSL's queue, or the fallback.
std::string QueueError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : std::string(fallback);
}

bool IsIPAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Owns fd_ and ssl_ until Close, which the destructor also calls. Setting ssl_ to nullptr marks a
// closed connection, and Drive refuses to use one.
class TLSConn final : public Conn {
 public:
  TLSConn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~TLSConn() override { Close(); }
  TLSConn(const TLSConn&) = delete;
  TLSConn& operator=(const TLSConn&) = delete;

  // Runs one TLS operation until it completes, waiting for the socket as it
  // asks: its positive result, 0 when the peer closed, or an error.
  Result<int> Drive(const Context& ctx, const std::function<int()>& op) {
    if (ssl_ == nullptr) return Fail("use of closed connection");
    for (;;) {
      // Cleared before each attempt, so that SSL_get_error and errno describe this call alone and
      // not an earlier one.
      ERR_clear_error();
      errno = 0;
      const int r = op();
      if (r > 0) return r;
      switch (SSL_get_error(ssl_, r)) {
        case SSL_ERROR_WANT_READ:
          if (auto st = Wait(ctx, fd_, POLLIN); !st) return Fail(st.error());
          continue;
        case SSL_ERROR_WANT_WRITE:
          if (auto st = Wait(ctx, fd_, POLLOUT); !st) return Fail(st.error());
          continue;
        case SSL_ERROR_ZERO_RETURN:
          return 0;
        case SSL_ERROR_SYSCALL: {
          const int err = errno;
          // broken_ stops Close from sending close_notify on a session that has already failed.
          broken_ = true;
          // An empty errno and an empty error queue mean the peer dropped the socket without a TLS
          // close; this is read as the end of the stream, like a zero return.
          if (err == 0 && ERR_peek_error() == 0) return 0;
          return Fail(err != 0 ? Errno(err) : QueueError("TLS failure"));
        }
        default:
          broken_ = true;
          return Fail(QueueError("TLS failure"));
      }
    }
  }

  Status Handshake(const Context& ctx) {
    auto r = Drive(ctx, [this] { return SSL_connect(ssl_); });
    // The verify result is checked before the handshake's own outcome. A rejected chain or server
    // name is then reported by its reason, not as the alert that ended the handshake.
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      return Fail(fmt::format("TLS handshake: certificate verify failed: {}", X509_verify_cert_error_string(verify)));
    }
    if (!r) return Fail(Error::Wrap("TLS handshake", r.error()));
    if (*r == 0) return Fail("TLS handshake: connection closed by the server");
    return {};
  }

  Result<size_t> Read(const Context& ctx, char* buf, size_t size) override {
    // SSL_read takes an int, so a larger buffer is clamped to INT_MAX. A 0 from Drive is passed on
    // as the end of the stream.
    const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
    auto r = Drive(ctx, [&] { return SSL_read(ssl_, buf, want); });
    if (!r) return Fail(r.error());
    return static_cast<size_t>(*r);
  }

  Status Write(const Context& ctx, std::string_view data) override {
    while (!data.empty()) {
      const int chunk = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
      auto r = Drive(ctx, [&] { return SSL_write(ssl_, data.data(), chunk); });
      if (!r) return Fail(r.error());
      if (*r == 0) return Fail("connection closed by the server");
      data.remove_prefix(static_cast<size_t>(*r));
    }
    return {};
  }

  bool Encrypted() const override { return true; }

  void Close() override {
    if (ssl_ == nullptr) return;
    // One close_notify when the session is sound; the peer's is not awaited.
    if (!broken_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ERR_clear_error();
    ssl_ = nullptr;
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  SSL* ssl_;
  bool broken_ = false;
};

// A non-blocking TCP socket connected to the first address of the host that
// answers.
Result<int> ConnectTCP(const Context& ctx, const std::string& host, const std::string& port, std::string_view address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return Fail(fmt::format("lookup {}: {}", host, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  // last holds the error of the most recent address tried, and it goes into the final message.
  std::string last = "no address";
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    // The socket is non-blocking from the start, so connect returns EINPROGRESS and the wait below
    // stays bounded by the context.
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = Errno(errno);
      continue;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno == EINPROGRESS) {
      // A context that ends aborts the whole dial instead of moving on to the next address.
      if (auto st = Wait(ctx, fd, POLLOUT); !st) {
        ::close(fd);
        return Fail(st.error());
      }
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) return fd;
      last = Errno(err != 0 ? err : errno);
    } else {
      last = Errno(errno);
    }
    ::close(fd);
  }
  return Fail(fmt::format("dial tcp {}: {}", address, last));
}

// A client context: TLS 1.2 or later, peers verified against the system's
// roots and SSL_CERT_FILE's.
SSL_CTX* ClientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without a TLS close reads as the end of the stream;
  // the protocols above frame their own messages.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The system's roots by their built-in places, not through the variables
  // that would replace them: from the folder of hashed names, which is read
  // only for the issuers that a chain asks for, else from the bundle, which
  // takes long to parse whole.
  if (HasHashedNames(X509_get_default_cert_dir())) {
    SSL_CTX_load_verify_dir(ctx, X509_get_default_cert_dir());
  } else {
    SSL_CTX_load_verify_file(ctx, X509_get_default_cert_file());
  }
  // A missing folder or bundle leaves errors on the queue that would otherwise be taken as the
  // cause of a later failure.
  ERR_clear_error();
  // SSL_CERT_FILE is read and parsed on every call, so each Dial sees the variable as it is at
  // that moment.
  if (auto pem = EnvironmentRootsPEM()) RootSet::FromPEM(*pem)->AddTo(ctx);
  return ctx;
}

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  auto missing = [&] { return Fail(fmt::format("address {}: missing port in address", address)); };
  // In the bracketed form the host is the text between the brackets and the port is everything
  // after "]:". For example, "[::1]:2465" gives "::1" and "2465".
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return Fail(fmt::format("address {}: missing ']' in address", address));
    if (close + 1 >= address.size() || address[close + 1] != ':') return missing();
    return std::pair{std::string(address.substr(1, close - 1)), std::string(address.substr(close + 2))};
  }
  // Without brackets the last colon splits host from port, and an earlier colon is refused because
  // an unbracketed IPv6 host could not be told apart from its port. For example, "::1:465" fails.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return missing();
  if (address.substr(0, colon).find(':') != std::string_view::npos) {
    return Fail(fmt::format("address {}: too many colons in address", address));
  }
  return std::pair{std::string(address.substr(0, colon)), std::string(address.substr(colon + 1))};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view address, const Config& config) {
  auto hostPort = SplitHostPort(address);
  if (!hostPort) return Fail(hostPort.error());
  if (config.ServerName.empty()) return Fail("TLS: no server name to check");
  auto fd = ConnectTCP(ctx, hostPort->first, hostPort->second, address);
  if (!fd) return Fail(fd.error());

  // A fresh context is made for each dial. SSL_new takes its own reference to it, so freeing the
  // context when Dial returns leaves the session usable.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sslCtx(ClientContext(), SSL_CTX_free);
  SSL* ssl = sslCtx ? SSL_new(sslCtx.get()) : nullptr;
  BIO* bio = ssl != nullptr && SocketMethod() != nullptr ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    if (ssl != nullptr) SSL_free(ssl);
    ::close(*fd);
    return Fail(fmt::format("TLS: {}", QueueError("cannot make a session")));
  }
  // The fd is stored in the BIO's data pointer, where SocketOf finds it. SSL_set_bio gives this
  // one BIO to the session for both directions, and SSL_free later releases it.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*fd)));
  SSL_set_bio(ssl, bio, bio);
  // The connection object is made before the naming and handshake steps, so a failure in either
  // frees the session and closes the socket through the destructor.
  auto conn = std::make_unique<TLSConn>(*fd, ssl);

  bool named = false;
  if (IsIPAddress(config.ServerName)) {
    // An IP address is matched against the certificate's IP entries and is sent without server
    // name indication, which carries only DNS names.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), config.ServerName.c_str()) == 1;
  } else {
    named = SSL_set_tlsext_host_name(ssl, config.ServerName.c_str()) == 1 &&
            SSL_set1_host(ssl, config.ServerName.c_str()) == 1;
    // A wildcard must cover a whole label, so a certificate for w*.example does not match.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  }
  if (!named) return Fail(fmt::format("TLS: invalid server name {}", config.ServerName));
  if (auto st = conn->Handshake(ctx); !st) return Fail(st.error());
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace modpact::support::tls
