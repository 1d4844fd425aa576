// Loopback HTTP and HTTPS servers for the card tests. The HTTPS server has a
// certificate for 127.0.0.1 issued by a fresh test authority, whose PEM text
// a test puts in a file named by SSL_CERT_FILE.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "internal/support/testutil/testutil.h"

namespace modpact::a2a::testing {

// A certificate and its key: an authority when made without an issuer, else
// a server certificate for 127.0.0.1.
struct TestCert {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
  std::string pem;

  // The key as PEM text (PKCS#8).
  std::string KeyPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(len));
    BIO_free(bio);
    return text;
  }

  static TestCert Make(const std::string& cn, const TestCert* issuer) {
    TestCert out;
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    X509* c = out.cert.get();
    X509_set_version(c, 2);
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, out.key.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer->cert.get() : c, c, nullptr, nullptr, 0);
    auto ext = [&](int nid, const char* value) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(c, e, -1);
      X509_EXTENSION_free(e);
    };
    if (issuer == nullptr) {
      ext(NID_basic_constraints, "critical,CA:TRUE");
      ext(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      ext(NID_basic_constraints, "CA:FALSE");
      ext(NID_ext_key_usage, "serverAuth");
      ext(NID_subject_alt_name, "IP:127.0.0.1");
    }
    X509_sign(c, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, c);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    out.pem.assign(data, static_cast<size_t>(len));
    BIO_free(bio);
    return out;
  }
};

// A server on a loopback address with a free port; handlers are added
// before Start. Stall() holds a handler until the server is torn down.
class TestServer {
 public:
  explicit TestServer(std::string host = "127.0.0.1") : srv_(std::make_unique<httplib::Server>()), host_(std::move(host)) {}
  TestServer(const TestCert& leaf, std::string host = "127.0.0.1")
      : srv_(SSLServerFor(leaf)), scheme_("https"), host_(std::move(host)) {}
  ~TestServer() {
    release_ = true;
    if (thread_.joinable()) {
      srv_->stop();
      thread_.join();
    }
  }

  // cpp-httplib works on the shared OpenSSL it links, not on the one linked
  // into this program: the certificate and key go to it as PEM files.
  static std::unique_ptr<httplib::Server> SSLServerFor(const TestCert& leaf) {
    const modpact::testutil::TempDir dir;
    const std::string cert = dir.Write("cert.pem", leaf.pem);
    const std::string key = dir.Write("key.pem", leaf.KeyPEM());
    return std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  }

  httplib::Server& Srv() { return *srv_; }
  void Start() {
    port_ = srv_->bind_to_any_port(host_);
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
    while (!srv_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string URL(std::string_view path) const { return fmt::format("{}://{}:{}{}", scheme_, host_, port_, path); }

  void Record(const httplib::Request& r) {
    std::lock_guard lock(mu_);
    seen_.push_back(r.headers);
  }
  std::vector<httplib::Headers> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void Stall() const {
    for (int i = 0; i < 2000 && !release_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::string scheme_ = "http";
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> release_{false};
  std::mutex mu_;
  std::vector<httplib::Headers> seen_;
};

// A valid card of the current layout for the agent name.
inline std::string ValidCard(const std::string& name = "bot", const std::string& url = "https://agents.example.com/a2a") {
  return fmt::format(
      R"({{"name":"{}","description":"d","version":"1","supportedInterfaces":[{{"url":"{}","protocolBinding":"JSONRPC","protocolVersion":"1.0"}}],"capabilities":{{}},"defaultInputModes":["text/plain"],"defaultOutputModes":["text/plain"],"skills":[]}})",
      name, url);
}

}  // namespace modpact::a2a::testing
