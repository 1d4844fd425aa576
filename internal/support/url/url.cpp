/*
 * Parses, checks and rebuilds URLs and query strings. Parse splits off the fragment.
 * ParseWithoutFragment then takes the scheme, the query, and either an opaque part or an authority
 * and a path; ParseHost and ParseAuthority check the host, port and userinfo. Unescape and Escape
 * do percent-coding, and ShouldEscape decides for each Mode which bytes stay literal. URL::String
 * rebuilds the text, reusing RawPath and RawFragment only while they still decode to Path and
 * Fragment.
 */
#include "internal/support/url/url.h"

#include <string>

#include "internal/support/text/text.h"

namespace modpact::support::url {
namespace {

// The part of a URL that a text is decoded or encoded for; each allows a
// different set of characters unescaped.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char Unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// False means the byte may appear literally in that part. For example, '/' stays literal in a Path
// but is escaped in a PathSegment, '?' is escaped in both, and every reserved byte is escaped in a
// QueryComponent. A space and any byte from 0x80 up are escaped in every mode.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::Host || mode == Mode::Zone) {
    // Sub-delimiters are part of a registered name, ":" and brackets belong to
    // the port and IPv6 literals, and the rest of these could not be written
    // escaped, since a host may only escape non-ASCII bytes.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=':
    case '?': case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error EscapeError(std::string_view s) { return Error("invalid URL escape " + text::Quote(s)); }

// A first pass checks every escape and, for hosts and zones, every raw byte. The second pass
// decodes only when the text holds a '%', or a '+' in a query component. A bad escape is quoted
// with up to three bytes: "a%4" fails on "%4".
Result<std::string> Unescape(std::string_view s, Mode mode) {
  size_t percents = 0;
  const bool plus = mode == Mode::QueryComponent && s.find('+') != std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      ++percents;
      if (i + 2 >= s.size() || !IsHex(static_cast<unsigned char>(s[i + 1])) ||
          !IsHex(static_cast<unsigned char>(s[i + 2]))) {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      // A host may escape only non-ASCII bytes, and "%25" that opens an
      // IPv6 zone; a zone may not escape its way to a byte it could not hold.
      std::string_view seq = s.substr(i, 3);
      auto v = static_cast<unsigned char>(Unhex(static_cast<unsigned char>(s[i + 1])) << 4 |
                                          Unhex(static_cast<unsigned char>(s[i + 2])));
      // In a host, "%41" is refused because 'A' needs no escape, while "%C3" passes.
      if (mode == Mode::Host && v < 0x80 && seq != "%25") return Fail(EscapeError(seq));
      // A zone may escape a space or a byte that a host leaves literal. For example, "%41" passes,
      // but "%2F" fails because a host escapes '/'.
      if (mode == Mode::Zone && seq != "%25" && v != ' ' && ShouldEscape(v, Mode::Host)) {
        return Fail(EscapeError(seq));
      }
      i += 3;
      continue;
    }
    // Raw ASCII bytes in a host must be ones that a host leaves literal; bytes from 0x80 up pass
    // raw.
    if ((mode == Mode::Host || mode == Mode::Zone) && c < 0x80 && ShouldEscape(c, mode)) {
      return Fail(Error("invalid character " + text::Quote(s.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  // With no escape and no plus to turn into a space, the text is already its decoded form.
  if (percents == 0 && !plus) return std::string(s);
  std::string out;
  // Each escape shrinks three bytes to one, so "a%20b" has 5 bytes and decodes to 3.
  out.reserve(s.size() - 2 * percents);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(Unhex(static_cast<unsigned char>(s[i + 1])) << 4 |
                               Unhex(static_cast<unsigned char>(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && mode == Mode::QueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out += ch;
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

// An empty port or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  // A lone ":" passes as a valid empty port.
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ContainsControlByte(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c < ' ' || c == 0x7F) return true;
  }
  return false;
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

// Splits off a leading "scheme:"; a text whose first ":" comes before any
// valid scheme character has no scheme and is read whole as the rest.
Result<SchemeSplit> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A scheme must start with a letter, so "1http:x" has none. A '/' or any other byte before
      // the first ':' also means there is no scheme, as in "a/b:c".
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

// Reads host[:port] of an authority, validating its characters and escapes.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IP literal, possibly with an RFC 6874 zone ("%25" then the zone).
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) {
      return Fail(Error("invalid port " + text::Quote(colonPort) + " after host"));
    }
    // Only a "%25" inside the brackets opens a zone. For example, "[fe80::1%25en0]:8080" splits
    // into "[fe80::1", the zone "%25en0" that decodes to "%en0", and "]:8080", which join to
    // "[fe80::1%en0]:8080".
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto address = Unescape(host.substr(0, zone), Mode::Host);
      if (!address) return Fail(address.error());
      auto zoneText = Unescape(host.substr(zone, close - zone), Mode::Zone);
      if (!zoneText) return Fail(zoneText.error());
      auto tail = Unescape(host.substr(close), Mode::Host);
      if (!tail) return Fail(tail.error());
      return *address + *zoneText + *tail;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets the last colon starts the port, so "example.com:80a" is refused and
    // "example.com:" passes.
    std::string_view colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) {
      return Fail(Error("invalid port " + text::Quote(colonPort) + " after host"));
    }
  }
  return Unescape(host, Mode::Host);
}

bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Status ParseAuthority(std::string_view authority, URL& u) {
  // The last '@' splits userinfo from host, so "a@b@host" has userinfo "a@b" and host "host".
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return Fail(host.error());
  u.Host = std::move(*host);
  if (at == std::string_view::npos) return {};

  std::string_view info = authority.substr(0, at);
  if (!ValidUserinfo(info)) return Fail("invalid userinfo");
  Userinfo user;
  size_t colon = info.find(':');
  auto name = Unescape(info.substr(0, colon), Mode::UserPassword);
  if (!name) return Fail(name.error());
  user.Username = std::move(*name);
  // "user:" sets PasswordSet with an empty password; with no colon there is no password at all.
  if (colon != std::string_view::npos) {
    auto password = Unescape(info.substr(colon + 1), Mode::UserPassword);
    if (!password) return Fail(password.error());
    user.Password = std::move(*password);
    user.PasswordSet = true;
  }
  u.User = std::move(user);
  return {};
}

// Everything of Parse but the fragment, which Parse splits off first.
Result<URL> ParseWithoutFragment(std::string_view raw) {
  if (ContainsControlByte(raw)) return Fail("invalid control character in URL");
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  auto split = SplitScheme(raw);
  if (!split) return Fail(split.error());
  u.Scheme = text::LowerASCII(split->scheme);
  std::string_view rest = split->rest;
  // A single '?' at the very end sets ForceQuery with an empty query, so String writes the '?'
  // back. Otherwise the first '?' starts RawQuery, which keeps its escapes.
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    // A rootless path after a scheme is opaque ("mailto:x@y").
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    // A colon in the first segment of a relative path would read as a
    // malformed scheme, so it is refused.
    std::string_view segment = rest.substr(0, rest.find('/'));
    // For example, "1a:b" has no scheme because it starts with a digit, so it is refused here.
    if (segment.find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  // "//" starts an authority after a scheme, or without a scheme unless a third slash follows, so
  // "///x" stays a path. "file:/etc", with a single slash, sets OmitHost instead.
  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto st = ParseAuthority(authority, u); !st) return Fail(st.error());
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }

  auto path = Unescape(rest, Mode::Path);
  if (!path) return Fail(path.error());
  u.Path = std::move(*path);
  // RawPath is kept only when plain escaping would not give back the input. For example, "/a%2Fb"
  // decodes to "/a/b", which escapes to "/a/b", so the raw form is kept.
  if (Escape(u.Path, Mode::Path) != rest) u.RawPath = std::string(rest);
  return u;
}

// Whether s is a valid escaped form for the mode: every byte one that the
// mode leaves alone, a sub-delimiter, a bracket or "%".
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        // The bytes listed above pass in every mode; a space or a byte from 0x80 up always fails.
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// The raw form when it is a valid escaping of the decoded text, else the
// decoded text escaped.
std::string Escaped(const std::string& raw, const std::string& decoded, Mode mode) {
  if (!raw.empty() && ValidEncoded(raw, mode)) {
    auto d = Unescape(raw, mode);
    if (d && *d == decoded) return raw;
  }
  return Escape(decoded, mode);
}

struct HostPort {
  std::string_view hostname, port;
};

HostPort SplitHostPort(std::string_view hostPort) {
  HostPort hp{hostPort, {}};
  size_t colon = hostPort.rfind(':');
  // The port is split off only when the text after the last colon is all digits, and then the
  // brackets are stripped. "[::1]:80" gives "::1" and "80". "[::1]" gives "::1" with no port,
  // because ":1]" is not a port.
  if (colon != std::string_view::npos && ValidOptionalPort(hostPort.substr(colon))) {
    hp.hostname = hostPort.substr(0, colon);
    hp.port = hostPort.substr(colon + 1);
  }
  if (hp.hostname.size() >= 2 && hp.hostname.front() == '[' && hp.hostname.back() == ']') {
    hp.hostname = hp.hostname.substr(1, hp.hostname.size() - 2);
  }
  return hp;
}

}  // namespace

Result<URL> Parse(std::string_view rawURL) {
  // Everything after the first '#' is the fragment, including any later '#' bytes.
  size_t hash = rawURL.find('#');
  std::string_view main = rawURL.substr(0, hash);
  auto u = ParseWithoutFragment(main);
  if (!u) return Fail(Error::Wrap("parse " + text::Quote(main), u.error()));
  if (hash == std::string_view::npos) return u;
  std::string_view rawFragment = rawURL.substr(hash + 1);
  auto fragment = Unescape(rawFragment, Mode::Fragment);
  if (!fragment) return Fail(Error::Wrap("parse " + text::Quote(rawURL), fragment.error()));
  u->Fragment = std::move(*fragment);
  // As with RawPath, RawFragment is kept only when the default escaping differs from the input.
  if (Escape(u->Fragment, Mode::Fragment) != rawFragment) u->RawFragment = std::string(rawFragment);
  return u;
}

std::string URL::EscapedPath() const {
  if (!RawPath.empty() && ValidEncoded(RawPath, Mode::Path)) {
    auto p = Unescape(RawPath, Mode::Path);
    if (p && *p == Path) return RawPath;
  }
  // Without this case the '*' path would be escaped to "%2A".
  if (Path == "*") return "*";
  return Escape(Path, Mode::Path);
}

std::string URL::EscapedFragment() const { return Escaped(RawFragment, Fragment, Mode::Fragment); }

std::string URL::String() const {
  std::string out;
  if (!Scheme.empty()) out += Scheme + ":";
  if (!Opaque.empty()) {
    out += Opaque;
  } else {
    // The authority part is written when there is a scheme, a host or a user, except for an
    // OmitHost URL with no host and no user. "file:/etc" thus keeps its single slash.
    if ((!Scheme.empty() || !Host.empty() || User) && !(OmitHost && Host.empty() && !User)) {
      if (!Host.empty() || !Path.empty() || User) out += "//";
      if (User) {
        out += Escape(User->Username, Mode::UserPassword);
        if (User->PasswordSet) out += ":" + Escape(User->Password, Mode::UserPassword);
        out += "@";
      }
      // Host mode leaves ':' and brackets literal but escapes '%', so the zone "%en0" is written
      // as "%25en0", the form that ParseHost reads.
      out += Escape(Host, Mode::Host);
    }
    std::string path = EscapedPath();
    // A path that does not start with '/' gets one after a host, so host and path stay apart.
    if (!path.empty() && path[0] != '/' && !Host.empty()) out += '/';
    if (out.empty()) {
      // A colon in the first segment of a relative path would read as a scheme.
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      // This applies only when nothing precedes the path: "a:b" is written as "./a:b".
      if (segment.find(':') != std::string_view::npos) out += "./";
    }
    out += path;
  }
  if (ForceQuery || !RawQuery.empty()) out += "?" + RawQuery;
  if (!Fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

std::string URL::Hostname() const { return std::string(SplitHostPort(Host).hostname); }

std::string URL::Port() const { return std::string(SplitHostPort(Host).port); }

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::QueryComponent); }

// Unlike Path mode, this escapes '/', so "a/b" gives "a%2Fb".
std::string PathEscape(std::string_view s) { return Escape(s, Mode::PathSegment); }

Values ParseQuery(std::string_view rawQuery) {
  Values values;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Empty pairs, pairs containing a ';', and pairs whose key or value does not unescape are all
    // dropped. For example, "a=1&a=2&b" gives a with 1 and 2, and b with one empty value.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = Unescape(pair.substr(0, eq), Mode::QueryComponent);
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), Mode::QueryComponent);
    if (!key || !value) continue;
    values[*key].push_back(std::move(*value));
  }
  return values;
}

std::string Encode(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(value);
    }
  }
  return out;
}

}  // namespace modpact::support::url
