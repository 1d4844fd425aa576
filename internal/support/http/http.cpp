#include "internal/support/http/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "internal/support/http/libcurl.h"
#include "internal/support/tls/roots.h"
#include "internal/support/text/text.h"

namespace modpact::support::http {
namespace {

using text::Quote;

// Requests sent for one Do, the first included; the response to the last one
// may not be a redirect.
constexpr int kMaxRequests = 10;
// How long the transfer loop sleeps before it looks at the context again.
constexpr int kPollMillis = 20;

// The URL with the password of its user information replaced by "***", so
// that an error text never shows it.
std::string RedactURL(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const size_t start = schemeEnd + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return fmt::format("{}***{}", url.substr(0, start + colon + 1), url.substr(start + at));
}

// The operation word of an error text: the method with all but its first
// letter in lower case ("Get", "Post").
std::string ErrorOp(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = text::LowerASCII(op[i]);
  return op;
}

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return IsTokenChar(c); });
}

// A header value may hold any byte but control characters other than tab,
// so that it can never end the header line early.
bool IsValidHeaderValue(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

// Headers that carry a credential or a session, which go only to the origin
// they were meant for.
bool IsCredentialHeader(std::string_view name) {
  const std::string n = text::LowerASCII(name);
  static constexpr std::array<std::string_view, 6> kNames = {
      "authorization", "proxy-authorization", "cookie", "cookie2", "private-token", "x-api-key"};
  if (std::find(kNames.begin(), kNames.end(), n) != kNames.end()) return true;
  return n.find("token") != std::string::npos || n.find("auth") != std::string::npos;
}

const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (text::EqualFoldASCII(k, name)) return &v;
  }
  return nullptr;
}

bool HasHeader(const Headers& headers, std::string_view name) { return FindHeader(headers, name) != nullptr; }

void RemoveHeaders(Headers& headers, bool (*pred)(std::string_view)) {
  std::erase_if(headers, [&](const auto& h) { return pred(h.first); });
}

// The scheme of a URL in lower case, or "" when the URL has none.
std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  const std::string_view s = url.substr(0, colon);
  const bool alpha0 = (s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z');
  const bool rest = std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
  return alpha0 && rest ? text::LowerASCII(s) : "";
}

// Scheme, host and port: what decides whether two URLs share an origin.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

Result<Origin> ParseOrigin(const detail::Curl& api, const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return Fail(fmt::format("unsupported protocol scheme {}", Quote(scheme)));
  }
  std::unique_ptr<CURLU, decltype(detail::Curl::url_cleanup)> u(api.url(), api.url_cleanup);
  if (!u) return Fail("out of memory");
  if (CURLUcode rc = api.url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Fail(fmt::format("invalid URL: {}", api.url_strerror(rc)));
  }
  Origin o;
  o.scheme = scheme;
  char* part = nullptr;
  if (api.url_get(u.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK || part == nullptr || *part == '\0') {
    api.free(part);
    return Fail("no Host in request URL");
  }
  o.host = text::LowerASCII(part);
  api.free(part);
  part = nullptr;
  if (api.url_get(u.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK && part != nullptr) {
    o.port = part;
  }
  api.free(part);
  return o;
}

// The target of a Location header, resolved against the URL it answered.
std::optional<std::string> ResolveReference(const detail::Curl& api, const std::string& base, const std::string& ref) {
  std::unique_ptr<CURLU, decltype(detail::Curl::url_cleanup)> u(api.url(), api.url_cleanup);
  if (!u || api.url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      api.url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* out = nullptr;
  if (api.url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string result(out);
  api.free(out);
  return result;
}

// Requests to the machine itself never go through a proxy, as with the
// platform's usual proxy rules; the environment's proxy serves other hosts.
bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), buf) == 1) {
    static constexpr unsigned char kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::equal(buf, buf + 16, kLoop) || (std::equal(buf, buf + 12, kMapped) && buf[12] == 127);
  }
  return false;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status as code and reason phrase: the reason the server wrote, or the
// standard one when its status line has none (HTTP/2 has no reason phrase).
std::string StatusText(long status, std::string_view line) {
  const std::string code = std::to_string(status);
  if (line.starts_with(code) && line.size() > code.size() && line[code.size()] == ' ') return std::string(line);
  const std::string_view reason = StatusReason(static_cast<int>(status));
  return reason.empty() ? code : fmt::format("{} {}", code, reason);
}

// What one request of a Do sends.
struct Hop {
  std::string url;
  std::string method;
  const std::string* body = nullptr;  // null: no body
  const Headers* headers = nullptr;
  std::string host;
};

// What one request of a Do collected; the callbacks of libcurl fill it.
struct Exchange {
  const std::function<bool(const Response&, std::string_view)>* sink = nullptr;  // null: collect the body
  std::optional<Response> head;  // what the sink is shown, made at the first chunk
  bool sinkStopped = false;  // the sink asked to stop reading
  bool followed = false;     // the response is a redirect that will be followed
  int64_t limit = 0;
  bool cutBody = false;  // cut a longer body at the limit instead of failing
  bool cut = false;      // the body was cut
  bool tooLarge = false;
  const Context* ctx = nullptr;
  std::optional<Clock::time_point> deadline;
  long status = 0;
  std::string statusLine;  // what follows the protocol in the status line
  Headers headers;
  std::string body;
  std::optional<std::string> redirectURL;
  std::string effectiveURL;
  // Whether the loop of Do follows the response whose head has just been
  // read; only asked when a sink takes the body.
  std::function<bool(const Exchange&)> willFollow;
};

bool Expired(const Exchange& x) {
  return x.ctx->Done() || (x.deadline && Clock::now() >= *x.deadline);
}

// The code at the front of a status line's rest ("307 Temporary Redirect").
int StatusCodeOf(std::string_view statusLine) {
  int code = 0;
  for (char c : statusLine.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * n;
  if (x->sink != nullptr) {
    // The body of a redirect that is followed is nobody's reply.
    if (x->followed) return len;
    if (!x->head) {
      x->head.emplace();
      x->head->status = StatusCodeOf(x->statusLine);
      x->head->statusText = StatusText(x->head->status, x->statusLine);
      x->head->headers = x->headers;
    }
    if ((*x->sink)(*x->head, std::string_view(data, len))) return len;
    x->sinkStopped = true;
    return 0;
  }
  if (static_cast<int64_t>(x->body.size() + len) > x->limit) {
    // Anything but len makes libcurl end the transfer.
    if (x->cutBody) {
      x->body.append(data, static_cast<size_t>(x->limit) - x->body.size());
      x->cut = true;
      return 0;
    }
    x->tooLarge = true;
    return 0;
  }
  x->body.append(data, len);
  return len;
}

std::string_view TrimLWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) {
    // The end of the head: a redirect that the loop of Do will follow.
    x->followed = x->willFollow && x->willFollow(*x);
  } else if (line.starts_with("HTTP/")) {
    // A new status line: an interim response (such as 100 Continue) ended.
    x->headers.clear();
    const size_t space = line.find(' ');
    x->statusLine = space == std::string_view::npos ? "" : std::string(TrimLWS(line.substr(space + 1)));
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!x->headers.empty()) {
      x->headers.back().second += ' ';
      x->headers.back().second += TrimLWS(line);
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    x->headers.emplace_back(std::string(TrimLWS(line.substr(0, colon))), std::string(TrimLWS(line.substr(colon + 1))));
  }
  return len;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return Expired(*static_cast<Exchange*>(user)) ? 1 : 0;
}

// The extra roots of a transfer and the functions of libcurl's OpenSSL that
// put them into its TLS context.
struct ContextRoots {
  const detail::CurlOpenSSL* ssl;
  const tls::RootSet* roots;
};

CURLcode OnSSLContext(CURL*, void* sslCtx, void* user) {
  const auto& [ssl, roots] = *static_cast<const ContextRoots*>(user);
  X509_STORE* store = ssl->SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  if (store == nullptr) return CURLE_OK;
  for (const std::string& der : roots->DER()) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = ssl->d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) continue;
    ssl->X509_STORE_add_cert(store, cert);
    ssl->X509_free(cert);
  }
  // A certificate that the store already holds is not a failure.
  ssl->ERR_clear_error();
  return CURLE_OK;
}

struct SList {
  const detail::Curl& api;
  curl_slist* list = nullptr;
  ~SList() { api.slist_free_all(list); }
  bool Add(const std::string& line) {
    curl_slist* next = api.slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

using Easy = std::unique_ptr<CURL, decltype(detail::Curl::easy_cleanup)>;
using Multi = std::unique_ptr<CURLM, decltype(detail::Curl::multi_cleanup)>;

// The error of an ended transfer, in the terms of the caller: the context's
// end, the body limit, or libcurl's own words.
Error TransferError(const detail::Curl& api, CURLcode rc, const char* errbuf, const Exchange& x) {
  if (x.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return Errorf("response body exceeds the limit of {} bytes", x.limit);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK || Expired(x)) {
    if (Error e = x.ctx->Err()) return e;
    if (x.deadline && Clock::now() >= *x.deadline) return DeadlineExceededError();
  }
  if (errbuf[0] != '\0') return Error(std::string(TrimLWS(errbuf)));
  return Error(api.easy_strerror(rc));
}

// Sends one request over the multi handle (which keeps connections for the
// next hop) and reads its response.
Status Perform(const detail::Curl& api, CURLM* multi, const Hop& hop, const tls::RootSet* roots, Exchange& x) {
  Easy easy(api.easy_init(), api.easy_cleanup);
  if (!easy) return Fail("out of memory");
  CURL* e = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  SList headers{api};
  for (const auto& [name, value] : *hop.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!headers.Add(value.empty() ? name + ";" : name + ": " + value)) return Fail("out of memory");
  }
  // libcurl adds these on its own; the request carries only what the caller
  // set.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!HasHeader(*hop.headers, name) && !headers.Add(std::string(name) + ":")) return Fail("out of memory");
  }

  api.easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  api.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  api.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  api.easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  api.easy_setopt(e, CURLOPT_WRITEDATA, &x);
  api.easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  api.easy_setopt(e, CURLOPT_HEADERDATA, &x);
  api.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  api.easy_setopt(e, CURLOPT_XFERINFODATA, &x);
  if (x.limit > 0 && !x.cutBody && x.sink == nullptr) api.easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(x.limit));
  if (IsLoopbackHost(hop.host)) api.easy_setopt(e, CURLOPT_PROXY, "");

  if (hop.method == "HEAD") {
    api.easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (hop.body != nullptr && (!hop.body->empty() || hop.method == "POST" || hop.method == "PUT" ||
                                     hop.method == "PATCH")) {
    api.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    api.easy_setopt(e, CURLOPT_POSTFIELDS, hop.body->data());
    if (hop.method != "POST") api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "GET") {
    api.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    api.easy_setopt(e, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  const ContextRoots contextRoots{&api.ssl, roots};
  if (roots != nullptr) {
    if (!api.hasOpenSSL || api.easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, OnSSLContext) != CURLE_OK) {
      return Fail("extra root certificates need libcurl built with OpenSSL");
    }
    api.easy_setopt(e, CURLOPT_SSL_CTX_DATA, &contextRoots);
    api.easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // A cached store could be one that another configuration filled.
    api.easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    // Without a readable system bundle the extra roots are the whole set.
    // With the system's folder of hashed names, which holds the same roots
    // and is read per issuer, the bundle is not parsed whole either.
    char* caInfo = nullptr;
    char* caPath = nullptr;
    if (api.easy_getinfo(e, CURLINFO_CAINFO, &caInfo) == CURLE_OK && caInfo != nullptr &&
        (access(caInfo, R_OK) != 0 || (api.easy_getinfo(e, CURLINFO_CAPATH, &caPath) == CURLE_OK &&
                                       caPath != nullptr && tls::HasHashedNames(caPath)))) {
      api.easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    }
  }

  if (api.multi_add_handle(multi, e) != CURLM_OK) return Fail("cannot start the transfer");
  bool aborted = false;
  for (;;) {
    int running = 0;
    if (CURLMcode mc = api.multi_perform(multi, &running); mc != CURLM_OK) {
      api.multi_remove_handle(multi, e);
      return Fail(api.multi_strerror(mc));
    }
    if (running == 0) break;
    // libcurl calls the progress function only now and then while a
    // connection is idle; this check bounds how late cancellation or the
    // deadline is seen, so libcurl needs no time-out of its own.
    if (Expired(x)) {
      aborted = true;
      break;
    }
    api.multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
  }
  CURLcode rc = CURLE_OK;
  if (!aborted) {
    int left = 0;
    rc = CURLE_FAILED_INIT;  // replaced by the transfer's own result
    while (CURLMsg* msg = api.multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
    }
  }
  api.multi_remove_handle(multi, e);
  // A body cut on purpose, or one whose sink has read enough, ends the
  // transfer early without a failure.
  if (!aborted && rc == CURLE_WRITE_ERROR && (x.cut || x.sinkStopped)) rc = CURLE_OK;
  if (aborted || rc != CURLE_OK) return Fail(TransferError(api, aborted ? CURLE_ABORTED_BY_CALLBACK : rc, errbuf, x));

  api.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &x.status);
  char* redirect = nullptr;
  if (api.easy_getinfo(e, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    x.redirectURL = redirect;
  }
  char* effective = nullptr;
  if (api.easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    x.effectiveURL = effective;
  } else {
    x.effectiveURL = hop.url;
  }
  return {};
}

}  // namespace

std::optional<std::string> Response::Header(std::string_view name) const {
  if (const std::string* v = FindHeader(headers, name)) return *v;
  return std::nullopt;
}

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {
  if (opts_.extraRootsPEM || opts_.extraRootsFile) {
    roots_ = std::make_shared<const tls::LazyRoots>(opts_.extraRootsPEM.value_or(""), opts_.extraRootsFile);
  }
}

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  std::string method = req.method.empty() ? "GET" : req.method;
  const std::string op = ErrorOp(method);
  std::string url = req.url;
  auto fail = [&](const Error& cause) {
    return Fail(Error::Wrap(fmt::format("{} {}", op, Quote(RedactURL(url))), cause));
  };

  if (!IsToken(method)) return fail(Errorf("invalid method {}", Quote(method)));
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return fail(Errorf("invalid header field name {}", Quote(name)));
    if (!IsValidHeaderValue(value)) return fail(Errorf("invalid header field value for {}", Quote(name)));
  }
  auto loaded = detail::LoadCurl();
  if (!loaded) return fail(loaded.error());
  const detail::Curl& api = **loaded;
  auto first = ParseOrigin(api, url);
  if (!first) return fail(first.error());

  std::optional<Clock::time_point> deadline = ctx.Deadline();
  if (req.timeout && *req.timeout > Duration::zero()) {
    const auto own = Clock::now() + *req.timeout;
    if (!deadline || own < *deadline) deadline = own;
  }

  Multi multi(api.multi_init(), api.multi_cleanup);
  if (!multi) return fail(Error("out of memory"));

  Headers headers = req.headers;
  if (!opts_.userAgent.empty() && !HasHeader(headers, "User-Agent")) headers.emplace_back("User-Agent", opts_.userAgent);
  bool withBody = true;
  bool leftOrigin = false;
  for (int sent = 1;; ++sent) {
    if (Error e = ctx.Err()) return fail(e);
    if (deadline && Clock::now() >= *deadline) return fail(DeadlineExceededError());
    auto origin = ParseOrigin(api, url);
    if (!origin) return fail(origin.error());
    if (!leftOrigin && !(*origin == *first)) {
      // Once the chain has left the first origin, credentials and the
      // caller's Host stay behind for every later request, even one that
      // comes back.
      leftOrigin = true;
      RemoveHeaders(headers, IsCredentialHeader);
      RemoveHeaders(headers, [](std::string_view n) { return text::EqualFoldASCII(n, "Host"); });
    }

    // Whether a redirect to target is followed: always, or only within the
    // first origin when the request asks for that.
    auto follows = [&](const std::optional<std::string>& target) {
      if (!req.sameOriginRedirects) return true;
      if (!target) return false;
      auto o = ParseOrigin(api, *target);
      return o && *o == *first;
    };
    Hop hop{url, method, withBody ? &req.body : nullptr, &headers, origin->host};
    Exchange x;
    if (req.bodySink) {
      x.sink = &req.bodySink;
      x.willFollow = [&](const Exchange& head) {
        const std::string* location = FindHeader(head.headers, "Location");
        if (!IsRedirect(StatusCodeOf(head.statusLine)) || location == nullptr) return false;
        return follows(ResolveReference(api, url, *location));
      };
    }
    x.limit = req.maxBodyBytes;
    x.cutBody = req.cutBody;
    x.ctx = &ctx;
    x.deadline = deadline;
    const tls::RootSet* roots = roots_ ? roots_->Get() : nullptr;
    if (auto st = Perform(api, multi.get(), hop, roots, x); !st) return fail(st.error());

    const std::string* location = FindHeader(x.headers, "Location");
    const bool redirect = IsRedirect(x.status) && location != nullptr;
    if (!redirect || (x.redirectURL && !follows(x.redirectURL))) {
      Response resp;
      resp.status = static_cast<int>(x.status);
      resp.statusText = StatusText(x.status, x.statusLine);
      resp.headers = std::move(x.headers);
      resp.body = std::move(x.body);
      resp.effectiveURL = std::move(x.effectiveURL);
      return resp;
    }
    if (!x.redirectURL) return fail(Errorf("failed to parse Location header {}", Quote(*location)));
    url = *x.redirectURL;
    if (sent >= kMaxRequests) return fail(Errorf("stopped after {} redirects", kMaxRequests));
    // 301, 302 and 303 turn anything but GET and HEAD into a GET without a
    // body; 307 and 308 repeat the request as it was.
    if (x.status <= 303 && method != "GET" && method != "HEAD") {
      method = "GET";
      withBody = false;
      // The length and type described the body that is no longer sent.
      RemoveHeaders(headers, [](std::string_view n) {
        return text::EqualFoldASCII(n, "Content-Length") || text::EqualFoldASCII(n, "Content-Type");
      });
    }
  }
}

std::shared_ptr<Client> EnvironmentClient(ClientOptions opts) {
  if (auto file = tls::EnvironmentRootsFile()) opts.extraRootsFile = std::move(*file);
  return std::make_shared<Client>(std::move(opts));
}

std::string_view StatusReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace modpact::support::http
