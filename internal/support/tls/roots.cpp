/*
 * Builds sets of trusted root certificates from PEM text, and finds where that text comes from: a
 * named file, SSL_CERT_FILE, or the system folder of hashed names. FromPEM keeps each certificate
 * twice, as an X509 that the set frees and as its DER bytes in a parallel list. AddTo hands the
 * X509s to a context's store. LazyRoots joins its own text with a file's and parses both once, on
 * its first Get.
 */
#include "internal/support/tls/roots.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace modpact::support::tls {

std::shared_ptr<const RootSet> RootSet::FromPEM(std::string_view pem) {
  auto set = std::make_shared<RootSet>();
  if (pem.empty()) return set;
  // The memory BIO reads the text in place, so pem must stay alive until the loop ends.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return set;
  auto pending = [&] { return static_cast<size_t>(BIO_pending(bio)); };
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    const size_t before = pending();
    const int ok = PEM_read_bio(bio, &name, &header, &data, &len);
    if (ok == 1) {
      // Encrypted or otherwise annotated blocks carry headers and are no
      // plain certificates.
      if (std::strcmp(name, "CERTIFICATE") == 0 && header != nullptr && header[0] == '\0') {
        const unsigned char* p = data;
        X509* cert = d2i_X509(nullptr, &p, len);
        // d2i_X509 moves p past what it parsed, and a certificate that leaves bytes of the block
        // unused is dropped. This way certs_ and der_ only grow together and keep the same order.
        if (cert != nullptr && p == data + len) {
          set->certs_.push_back(cert);
          set->der_.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
        } else if (cert != nullptr) {
          X509_free(cert);  // trailing bytes after the certificate
        }
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    // PEM_read_bio leaves an error on the queue at the end of the text or on a broken block;
    // clearing it keeps that error from being read as the cause of a later failure.
    ERR_clear_error();
    // A broken block is skipped like a foreign one; stop at the end of the
    // text or when nothing more was consumed.
    const size_t after = pending();
    if (after == 0 || (ok != 1 && after == before)) break;
  }
  BIO_free(bio);
  return set;
}

RootSet::~RootSet() {
  for (X509* c : certs_) X509_free(c);
}

void RootSet::AddTo(SSL_CTX* ctx) const {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (store == nullptr) return;
  for (X509* c : certs_) X509_STORE_add_cert(store, c);
  // A certificate that the store already holds is not a failure.
  ERR_clear_error();
}

const RootSet* LazyRoots::Get() const {
  // Concurrent first callers wait for the single parse, and later calls only read set_.
  std::call_once(once_, [this] {
    std::string pem = pem_;
    if (file_) {
      if (auto text = ReadRootsPEM(*file_)) pem += *text;
    }
    set_ = RootSet::FromPEM(pem);
  });
  return set_->Size() > 0 ? set_.get() : nullptr;
}

bool HasCertificateBlock(std::string_view pem) {
  return pem.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos;
}

bool HasHashedNames(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    const size_t dot = name.find('.');
    // A name like 5a3f0c12.0 matches: the dot must sit at index 8 with at least one byte after it,
    // the first eight bytes must be lowercase hexadecimal and the rest digits. The first match
    // ends the scan, and a folder that cannot be opened gives false.
    if (dot != 8 || dot + 1 == name.size()) continue;
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::all_of(name.begin(), name.begin() + 8, hex) && std::all_of(name.begin() + 9, name.end(), digit)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

std::optional<std::string> EnvironmentRootsFile() {
  const char* path = std::getenv("SSL_CERT_FILE");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return std::string(path);
}

std::optional<std::string> ReadRootsPEM(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string pem;
  // The file is read whole in 64 KiB chunks, and a read cut short by a signal is retried. Any
  // other read error gives nullopt, as does a text with no certificate marker.
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    pem.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!HasCertificateBlock(pem)) return std::nullopt;
  return pem;
}

std::optional<std::string> EnvironmentRootsPEM() {
  auto file = EnvironmentRootsFile();
  if (!file) return std::nullopt;
  return ReadRootsPEM(*file);
}

}  // namespace modpact::support::tls
