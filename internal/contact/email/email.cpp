/*
 * Delivers a contact by e-mail. The recipient's address is parsed, with any display name dropped,
 * then a plain-text RFC 5322 message is built whose subject joins the owner's prefix and the
 * message title. A sendmail found on the search path is used first. Otherwise the driver sends
 * over SMTPS as `MODPACT_SMTP_URL` and `MODPACT_SMTP_PASSWORD` describe. With neither, or in a dry
 * run, it falls back to the instruction driver. The `LookPath`, `Run`, `Getenv`, `DialTLS` and
 * `Auth` hooks replace the defaults when set.
 */
#include "internal/contact/email/email.h"

#include <cstdlib>

#include <fmt/format.h>

#include "internal/contact/email/detail.h"
#include "internal/contact/forge/forge.h"
#include "internal/contact/instruction/instruction.h"
#include "internal/support/proc/proc.h"
#include "internal/support/text/control.h"
#include "internal/support/text/text.h"
#include "internal/support/url/url.h"

namespace modpact::email {
namespace {

// C0 controls and DEL; any one of them rejects a whole address text.
bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The subject prefix is the owner's text: its control characters (the
// bidirectional ones too) go.
std::string withoutControls(std::string_view s) {
  // The input is walked by rune width, so a multi-byte character is copied or dropped as a unit.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const support::text::Rune r = support::text::DecodeRune(s, i);
    if (!support::text::IsControl(r.Value)) out.append(s.substr(i, r.Width));
    i += r.Width;
  }
  return out;
}

// The characters of an atom: letters, digits, the specials RFC 5322 lets
// stand unquoted, and any byte of a non-ASCII character.
bool atext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool dotAtom(std::string_view s) {
  // "a.b" passes, while "", ".a", "a." and "a..b" fail.
  if (s.empty() || s.front() == '.' || s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  for (char c : s) {
    if (c != '.' && !atext(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A quoted string at the start of s: its content, unescaped, and the rest.
std::optional<std::pair<std::string, std::string_view>> quoted(std::string_view s) {
  // A backslash takes the next byte literally. A missing closing quote or a trailing backslash
  // yields nothing, and "\"a\\\"b\" x" gives a"b with " x" left over.
  if (!s.starts_with('"')) return std::nullopt;
  std::string content;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (++i == s.size()) return std::nullopt;
      content += s[i];
    } else if (s[i] == '"') {
      return std::pair{content, s.substr(i + 1)};
    } else {
      content += s[i];
    }
  }
  return std::nullopt;
}

std::optional<std::string> addrSpec(std::string_view s) {
  // The last '@' splits the address, so "\"x@y\"@h.example" keeps x@y as the local part.
  const size_t at = s.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);
  // A bracketed domain literal needs content with no brackets, backslash or space.
  const bool literal = domain.size() > 2 && domain.front() == '[' && domain.back() == ']' &&
                       domain.substr(1, domain.size() - 2).find_first_of("[]\\ ") == std::string_view::npos;
  if (!literal && !dotAtom(domain)) return std::nullopt;
  std::string localPart;
  if (auto q = quoted(local)) {
    // The quoted local part must fill all of `local` and must not be empty.
    if (!q->second.empty() || q->first.empty()) return std::nullopt;
    localPart = q->first;
  } else if (dotAtom(local)) {
    localPart = local;
  } else {
    return std::nullopt;
  }
  // The local part is rebuilt in its plainest form: "\"bob\"@h" becomes bob@h, and otherwise it is
  // re-quoted with `"` and `\` escaped.
  if (dotAtom(localPart)) return localPart + "@" + std::string(domain);
  std::string out = "\"";
  for (char c : localPart) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"@" + std::string(domain);
}

}  // namespace

std::optional<std::string> ParseAddress(std::string_view text) {
  for (char c : text) {
    if (control(static_cast<unsigned char>(c))) return std::nullopt;
  }
  std::string_view s = support::text::TrimSpace(text);
  const size_t open = s.find('<');
  // Without '<', the trimmed text must be a bare addr-spec.
  if (open == std::string_view::npos) return addrSpec(s);
  if (!s.ends_with('>')) return std::nullopt;
  // The display name: a quoted string, or words of atoms and blanks.
  const std::string_view name = support::text::TrimSpace(s.substr(0, open));
  if (auto q = quoted(name)) {
    if (!support::text::TrimSpace(q->second).empty()) return std::nullopt;
  } else {
    for (char c : name) {
      if (c != ' ' && c != '.' && !atext(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  // The size minus open minus 2 drops both angle brackets; only the address is returned.
  return addrSpec(s.substr(open + 1, s.size() - open - 2));
}

std::string rfc5322(std::string_view recipient, std::string_view subjectPrefix, std::string_view message) {
  // With an empty prefix, the trim removes the joining space from the subject.
  const std::string prefix(support::text::TrimSpace(withoutControls(subjectPrefix)));
  // The title comes from the message: a carriage return in its first line
  // must not start another header.
  const std::string subject(support::text::TrimSpace(withoutControls(prefix + " " + forge::Title(message))));
  std::string body;
  for (size_t i = 0; i < message.size(); ++i) {
    // The CR of a CRLF is skipped and re-added before the LF, so "a\r\nb\nc" becomes
    // "a\r\nb\r\nc"; a lone CR is kept.
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    if (message[i] == '\n') body += '\r';
    body += message[i];
  }
  return fmt::format(
      "To: {}\r\nSubject: {}\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n{}",
      recipient, subject, body);
}

support::Status runSendmail(const support::Context& ctx, const std::string& path, const std::vector<std::string>& args,
                            std::string_view message) {
  support::proc::Command cmd;
  cmd.program = path;
  cmd.args = args;
  cmd.stdinData = std::string(message);
  // Output and errors are combined, so a failure quotes sendmail's own text after its exit error.
  cmd.combineOutput = true;
  support::proc::RunResult r = support::proc::RunCapture(ctx, cmd);
  if (r.error) {
    return support::Fail(support::Error::WithCause(
        fmt::format("{}: {}", r.error.Text(), support::text::TrimSpace(r.output.out)), r.error));
  }
  return {};
}

support::Result<contact::Record> Driver::Deliver(const support::Context& ctx, const contact::Request& req) {
  // A dry run returns the instruction record before the address is even parsed.
  if (req.DryRun) return instruction::Driver("email").Deliver(ctx, req);
  const auto address = ParseAddress(req.Contact.Address);
  if (!address) return support::Fail(fmt::format("email: invalid address {}", support::text::Quote(req.Contact.Address)));
  const std::string message = rfc5322(*address, req.Contact.SubjectPrefix, req.Message);
  contact::Record sent;
  sent.Agent = req.Agent;
  sent.Kind = "email";
  sent.ID = *address;
  sent.State = "sent";

  auto sendmail = LookPath ? LookPath("sendmail") : support::proc::LookPath("sendmail");
  if (sendmail) {
    // `-t` takes the recipient from the To header, and `-i` keeps a line holding only a dot from
    // ending the input.
    auto ran = Run ? Run(ctx, *sendmail, {"-i", "-t"}, message) : runSendmail(ctx, *sendmail, {"-i", "-t"}, message);
    if (!ran) return support::Fail(support::Error::Wrap("email: sendmail", ran.error()));
    sent.Driver = "sendmail";
    return sent;
  }
  auto getenv = [this](std::string_view name) -> std::string {
    if (Getenv) return Getenv(name);
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? v : "";
  };
  const std::string smtpURL = getenv("MODPACT_SMTP_URL");
  // No sendmail and no SMTP URL gives an instruction record, not an error.
  if (smtpURL.empty()) return instruction::Driver("email").Deliver(ctx, req);
  if (auto st = sendSMTP(ctx, smtpURL, getenv("MODPACT_SMTP_PASSWORD"), *address, message); !st) {
    return support::Fail(st.error());
  }
  sent.Driver = "smtp";
  return sent;
}

support::Status Driver::sendSMTP(const support::Context& ctx, std::string_view smtpURL, std::string_view password,
                                 std::string_view recipient, std::string_view message) const {
  auto u = support::url::Parse(smtpURL);
  // Only smtps with a host and a user is accepted; the port defaults to 465.
  if (!u || u->Scheme != "smtps" || u->Hostname().empty() || !u->User) {
    return support::Fail("email: MODPACT_SMTP_URL must be smtps://user@host[:port]");
  }
  if (u->User->Username.empty()) return support::Fail("email: MODPACT_SMTP_URL must include a user");
  if (password.empty()) return support::Fail("email: MODPACT_SMTP_PASSWORD is required when MODPACT_SMTP_URL is set");
  const std::string host = u->Hostname();
  const std::string& user = u->User->Username;
  const std::string address = support::tls::JoinHostPort(host, u->Port().empty() ? "465" : u->Port());

  // The connection is closed when it goes out of scope, on every path.
  const support::tls::Config tlsConfig{host};
  auto conn = DialTLS ? DialTLS(ctx, address, tlsConfig) : support::tls::Dial(ctx, address, tlsConfig);
  if (!conn) return support::Fail(support::Error::Wrap("email: SMTP connect", conn.error()));
  // `client` only borrows the connection, and `conn` is declared first, so it outlives the client.
  detail::SMTPClient client(**conn, host);
  if (auto st = client.Greeting(ctx); !st) return support::Fail(support::Error::Wrap("email: SMTP greeting", st.error()));

  // Past the greeting a failure still ends the session with QUIT, whose
  // answer changes nothing.
  auto fail = [&](std::string_view step, const support::Error& cause) {
    (void)client.Quit(ctx);
    return support::Fail(support::Error::Wrap(step, cause));
  };
  // `PlainAuth` gets an empty identity, the URL's user, the password and the host.
  std::unique_ptr<SMTPAuth> auth =
      Auth ? Auth(host, user, std::string(password)) : PlainAuth("", user, std::string(password), host);
  if (!auth) return fail("email: SMTP auth", support::Error("no authentication"));
  if (auto st = client.Authenticate(ctx, *auth); !st) return fail("email: SMTP auth", st.error());
  // The SMTP user name is the envelope sender.
  if (auto st = client.Mail(ctx, user); !st) return fail("email: SMTP sender", st.error());
  if (auto st = client.Rcpt(ctx, recipient); !st) return fail("email: SMTP recipient", st.error());
  if (auto st = client.StartData(ctx); !st) return fail("email: SMTP data", st.error());
  if (auto st = client.Body(ctx, message); !st) return fail("email: SMTP body", st.error());
  // The server has taken the message: the delivery has succeeded, and a
  // QUIT that goes wrong now must not invite a second send.
  (void)client.Quit(ctx);
  return {};
}

}  // namespace modpact::email
