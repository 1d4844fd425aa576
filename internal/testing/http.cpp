#include "internal/testing/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace modpact::testkit {

using namespace std::chrono_literals;

// A missing header reads as the empty string, so a header sent empty and one never sent look alike
// here; Has tells them apart.
std::string SeenRequest::Get(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

struct Issued {
  PKey key{nullptr, EVP_PKEY_free};
  Cert cert{nullptr, X509_free};
};

void addExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate authority when issuer is null, else a server certificate for
// 127.0.0.1 that the issuer signed.
Issued makeCert(const std::string& cn, const Issued* issuer) {
  // Shared by every certificate made in the process, so a root and its leaf never carry the same
  // serial: the first root gets 1 and its leaf gets 2.
  static std::atomic<long> serial{1};
  Issued out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  X509* c = out.cert.get();
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 86400);
  X509_set_pubkey(c, out.key.get());
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer the subject is also the issuer name, which is what makes the root
  // self-signed.
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, issuer ? issuer->cert.get() : c, c, nullptr, nullptr, 0);
  if (issuer == nullptr) {
    addExt(c, &v3, NID_basic_constraints, "critical,CA:TRUE");
    addExt(c, &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(c, &v3, NID_basic_constraints, "CA:FALSE");
    addExt(c, &v3, NID_ext_key_usage, "serverAuth");
    addExt(c, &v3, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // A root signs itself with its own key, while a leaf is signed with the issuer's key, so a
  // client that trusts RootFile can verify the leaf.
  X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
  return out;
}

// What the writer puts into a memory buffer, as text.
template <typename Write>
std::string pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  // The pointer refers into the BIO's own buffer, so the bytes are copied into the string before
  // the BIO is freed.
  const long len = BIO_get_mem_data(bio, &data);
  std::string s(data, static_cast<size_t>(len));
  BIO_free(bio);
  return s;
}

}  // namespace

TestCA::TestCA(const std::string& name) {
  Issued root = makeCert(name, nullptr);
  // The leaf is signed while root is still alive; the root's private key is never written out and
  // is freed when the constructor returns.
  Issued leaf = makeCert("127.0.0.1", &root);
  rootPEM_ = pem([&](BIO* b) { PEM_write_bio_X509(b, root.cert.get()); });
  keyPEM_ = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, leaf.key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  WriteFile(RootFile(), rootPEM_);
  WriteFile(CertFile(), pem([&](BIO* b) { PEM_write_bio_X509(b, leaf.cert.get()); }));
  WriteFile(KeyFile(), keyPEM_);
}

TestCA::~TestCA() = default;

HttpServer::HttpServer(std::string host)
    : srv_(std::make_unique<httplib::Server>()), scheme_("http"), host_(std::move(host)) {}

HttpServer::HttpServer(const TestCA& ca)
    : srv_(std::make_unique<httplib::SSLServer>(ca.CertFile().c_str(), ca.KeyFile().c_str())), scheme_("https") {
  EXPECT_TRUE(srv_->is_valid()) << "the TLS server did not take the test certificate";
}

HttpServer::~HttpServer() {
  // The flag is set before stop so that a handler blocked in Stall returns and the join can
  // finish; stop and join only happen if Start launched the thread.
  release_ = true;
  if (thread_.joinable()) {
    srv_->stop();
    thread_.join();
  }
}

void HttpServer::Start() {
  port_ = srv_->bind_to_any_port(host_);
  ASSERT_GT(port_, 0);
  // Listening runs on the server's own thread, and the wait below means a test can connect as soon
  // as Start returns.
  thread_ = std::thread([this] { srv_->listen_after_bind(); });
  while (!srv_->is_running()) std::this_thread::sleep_for(1ms);
}

std::string HttpServer::URL(std::string_view path) const {
  return fmt::format("{}://{}:{}{}", scheme_, host_, port_, path);
}

std::string HttpServer::HostPort() const { return fmt::format("{}:{}", host_, port_); }

void HttpServer::Record(const httplib::Request& r) {
  std::lock_guard lock(mu_);
  seen_.push_back(SeenRequest{r.method, r.path, r.body, r.headers});
}

std::vector<SeenRequest> HttpServer::Requests() {
  std::lock_guard lock(mu_);
  return seen_;
}

void HttpServer::Stall() const {
  for (int i = 0; i < 1000 && !release_; ++i) std::this_thread::sleep_for(10ms);
}

RawHttpServer::RawHttpServer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
    ADD_FAILURE() << "the raw listener could not listen on loopback";
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

std::string RawHttpServer::URL() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<std::string> RawHttpServer::Heads() {
  std::lock_guard lock(mu_);
  return heads_;
}

std::vector<std::string> RawHttpServer::FirstLines() {
  std::vector<std::string> out;
  for (const auto& h : Heads()) out.push_back(h.substr(0, h.find("\r\n")));
  return out;
}

void RawHttpServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    std::string in;
    char buf[4096];
    // Connections are served one at a time, and each gets at most five seconds to deliver its
    // head; a slower client is recorded with whatever had arrived.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (in.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 50) <= 0) continue;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mu_);
      heads_.push_back(in.substr(0, in.find("\r\n\r\n") + 2));
    }
    const std::string reply = in.starts_with("CONNECT ")
                                  ? "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied";
    [[maybe_unused]] auto w = ::write(c, reply.data(), reply.size());
    ::close(c);
  }
}

}  // namespace modpact::testkit
