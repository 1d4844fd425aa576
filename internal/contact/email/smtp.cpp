#include <fmt/format.h>

#include "internal/contact/email/detail.h"
#include "internal/support/text/text.h"

namespace modpact::email {
namespace {

// A reply line longer than this, or a reply of more lines than this, ends
// the session: no server needs them, and they would grow without bound.
constexpr size_t kMaxLine = 64 << 10;
constexpr size_t kMaxLines = 1000;

bool IsLocalhost(std::string_view name) { return name == "localhost" || name == "127.0.0.1" || name == "::1"; }

class Plain final : public SMTPAuth {
 public:
  Plain(std::string identity, std::string user, std::string password, std::string host)
      : identity_(std::move(identity)), user_(std::move(user)), password_(std::move(password)), host_(std::move(host)) {}

  support::Result<std::pair<std::string, std::string>> Start(const ServerInfo& server) override {
    if (!server.TLS && !IsLocalhost(server.Name)) return support::Fail("unencrypted connection");
    if (server.Name != host_) return support::Fail("wrong host name");
    std::string response = identity_;
    response += '\0';
    response += user_;
    response += '\0';
    response += password_;
    return std::pair{std::string("PLAIN"), std::move(response)};
  }

  support::Result<std::optional<std::string>> Next(std::string_view, bool more) override {
    if (more) return support::Fail("unexpected server challenge");
    return std::optional<std::string>();
  }

 private:
  std::string identity_, user_, password_, host_;
};

// A line of a command may not end early: a CR or LF in a value would start
// a command of its own.
support::Status OneLine(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return support::Fail("a line must not contain CR or LF");
  return {};
}

}  // namespace

std::unique_ptr<SMTPAuth> PlainAuth(std::string identity, std::string user, std::string password, std::string host) {
  return std::make_unique<Plain>(std::move(identity), std::move(user), std::move(password), std::move(host));
}

namespace detail {

std::string DotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  bool lineStart = true;
  bool afterCR = false;
  for (char c : message) {
    if (lineStart && c == '.') out += '.';
    if (c == '\n' && !afterCR) out += '\r';
    out += c;
    lineStart = c == '\n';
    afterCR = c == '\r';
  }
  if (!message.empty() && !lineStart) out += afterCR ? "\n" : "\r\n";
  if (message.empty()) out += "\r\n";
  out += ".\r\n";
  return out;
}

support::Result<std::string> SMTPClient::readLine(const support::Context& ctx) {
  for (;;) {
    if (const size_t lf = buffered_.find('\n'); lf != std::string::npos) {
      std::string line = buffered_.substr(0, lf);
      buffered_.erase(0, lf + 1);
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    if (buffered_.size() > kMaxLine) return support::Fail("reply line too long");
    char buf[4096];
    auto n = conn_.Read(ctx, buf, sizeof buf);
    if (!n) return support::Fail(n.error());
    if (*n == 0) return support::Fail("connection closed by the server");
    buffered_.append(buf, *n);
  }
}

support::Result<SMTPClient::Reply> SMTPClient::readReply(const support::Context& ctx, int expect) {
  Reply reply;
  for (size_t count = 0;; ++count) {
    if (count == kMaxLines) return support::Fail("reply has too many lines");
    auto line = readLine(ctx);
    if (!line) return support::Fail(line.error());
    const std::string& l = *line;
    const bool digits = l.size() >= 3 && l[0] >= '1' && l[0] <= '9' && l[1] >= '0' && l[1] <= '9' && l[2] >= '0' &&
                        l[2] <= '9';
    if (l.size() < 4 && !(l.size() == 3 && digits)) return support::Fail(fmt::format("short response: {}", l));
    if (!digits) return support::Fail(fmt::format("invalid response code: {}", l));
    if (l.size() > 3 && l[3] != ' ' && l[3] != '-') return support::Fail(fmt::format("short response: {}", l));
    const int code = std::stoi(l.substr(0, 3));
    if (count > 0 && code != reply.code) return support::Fail(fmt::format("invalid response code: {}", l));
    reply.code = code;
    const std::string_view text = l.size() > 4 ? std::string_view(l).substr(4) : std::string_view();
    if (count > 0) reply.text += '\n';
    reply.text += text;
    if (l.size() == 3 || l[3] == ' ') break;
  }
  const int c = reply.code;
  const bool ok = expect == 0 || (expect < 10 && c / 100 == expect) || (expect >= 10 && expect < 100 && c / 10 == expect) ||
                  (expect >= 100 && c == expect);
  if (!ok) return support::Fail(fmt::format("{:03d} {}", reply.code, reply.text));
  return reply;
}

support::Result<SMTPClient::Reply> SMTPClient::command(const support::Context& ctx, int expect, std::string_view line) {
  if (auto st = conn_.Write(ctx, fmt::format("{}\r\n", line)); !st) return support::Fail(st.error());
  return readReply(ctx, expect);
}

support::Status SMTPClient::Greeting(const support::Context& ctx) {
  auto r = readReply(ctx, 220);
  if (!r) return support::Fail(r.error());
  return {};
}

support::Status SMTPClient::Hello(const support::Context& ctx) {
  if (helloDone_) return hello_;
  helloDone_ = true;
  auto ehlo = command(ctx, 250, "EHLO localhost");
  if (!ehlo) {
    auto helo = command(ctx, 250, "HELO localhost");
    if (!helo) hello_ = support::Fail(helo.error());
    return hello_;
  }
  // The first line names the server; each further one is an extension and
  // its parameters.
  const std::vector<std::string_view> lines = [&] {
    std::vector<std::string_view> out;
    std::string_view rest = ehlo->text;
    for (size_t lf; (lf = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(lf + 1)) {
      out.push_back(rest.substr(0, lf));
    }
    out.push_back(rest);
    return out;
  }();
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t space = line.find(' ');
    std::string key;
    for (char ch : line.substr(0, space)) key += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    extensions_[key] = space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
  }
  if (auto it = extensions_.find("AUTH"); it != extensions_.end()) {
    for (std::string_view word : support::text::Fields(it->second)) mechanisms_.emplace_back(word);
  }
  return hello_;
}

support::Status SMTPClient::Authenticate(const support::Context& ctx, SMTPAuth& auth) {
  if (auto st = Hello(ctx); !st) return st;
  if (!extensions_.contains("AUTH")) return support::Fail("server doesn't support AUTH");
  auto start = auth.Start(ServerInfo{host_, conn_.Encrypted(), mechanisms_});
  if (!start) return support::Fail(start.error());
  std::string line = "AUTH " + start->first;
  if (!start->second.empty()) line += " " + support::text::EncodeBase64(start->second);
  for (;;) {
    auto reply = command(ctx, 0, line);
    if (!reply) return support::Fail(reply.error());
    std::string fromServer;
    const bool more = reply->code == 334;
    if (more) {
      auto decoded = support::text::DecodeBase64(reply->text);
      if (!decoded) return support::Fail(fmt::format("334 {}: the challenge is not base64", reply->text));
      fromServer = std::move(*decoded);
    } else if (reply->code == 235) {
      fromServer = reply->text;
    } else {
      return support::Fail(fmt::format("{:03d} {}", reply->code, reply->text));
    }
    auto next = auth.Next(fromServer, more);
    if (!next) {
      // A challenge left unanswered is cancelled, as the protocol asks.
      if (more) (void)command(ctx, 501, "*");
      return support::Fail(next.error());
    }
    if (!*next) return {};
    line = support::text::EncodeBase64(**next);
  }
}

support::Status SMTPClient::Mail(const support::Context& ctx, std::string_view from) {
  if (auto st = OneLine(from); !st) return st;
  if (auto st = Hello(ctx); !st) return st;
  std::string line = fmt::format("MAIL FROM:<{}>", from);
  if (extensions_.contains("8BITMIME")) line += " BODY=8BITMIME";
  if (extensions_.contains("SMTPUTF8")) line += " SMTPUTF8";
  auto r = command(ctx, 250, line);
  if (!r) return support::Fail(r.error());
  return {};
}

support::Status SMTPClient::Rcpt(const support::Context& ctx, std::string_view to) {
  if (auto st = OneLine(to); !st) return st;
  auto r = command(ctx, 25, fmt::format("RCPT TO:<{}>", to));
  if (!r) return support::Fail(r.error());
  return {};
}

support::Status SMTPClient::StartData(const support::Context& ctx) {
  auto r = command(ctx, 354, "DATA");
  if (!r) return support::Fail(r.error());
  return {};
}

support::Status SMTPClient::Body(const support::Context& ctx, std::string_view message) {
  if (auto st = conn_.Write(ctx, DotStuff(message)); !st) return st;
  auto r = readReply(ctx, 250);
  if (!r) return support::Fail(r.error());
  return {};
}

support::Status SMTPClient::Quit(const support::Context& ctx) {
  auto r = command(ctx, 221, "QUIT");
  if (!r) return support::Fail(r.error());
  return {};
}

}  // namespace detail
}  // namespace modpact::email
