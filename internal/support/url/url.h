// URL parsing (RFC 3986 with the common leniencies): which texts read as URLs,
// how they split into scheme, user information, host with port, path, query
// and fragment, and the error texts of a failed parse; writing a URL back out,
// and the form encoding of a query.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/support/error.h"

namespace modpact::support::url {

// The user information before "@" in the authority, decoded.
struct Userinfo {
  std::string Username;
  std::string Password;
  bool PasswordSet = false;  // a ":" was present, even with nothing after it
};

// A query's parameters: each name, in byte order, with its values in order.
using Values = std::map<std::string, std::vector<std::string>>;

struct URL {
  std::string Scheme;             // lower-cased
  std::string Opaque;             // the rest of "scheme:rest" when rest has no leading "/"
  std::optional<Userinfo> User;   // present whenever the authority holds an "@"
  std::string Host;               // "host" or "host:port", IPv6 literals in brackets
  std::string Path;               // decoded
  // The path as written, kept only when it differs from the default escaping
  // of Path (such as "a%2Fb" for the path "a/b"); empty otherwise.
  std::string RawPath;
  bool OmitHost = false;          // "scheme:/path": no "//" and no authority was written
  bool ForceQuery = false;        // a "?" with nothing after it was written
  std::string RawQuery;           // as written, without "?"
  std::string Fragment;           // decoded, without "#"
  std::string RawFragment;        // as written, kept only when it differs from the default escaping

  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The digits after the host's last ":", or empty.
  std::string Port() const;

  // The path as it is written out: RawPath when it is a valid escaping of
  // Path, else Path escaped (a "*" path stays as it is).
  std::string EscapedPath() const;
  // The fragment as it is written out, by the same rule.
  std::string EscapedFragment() const;
  // The URL written out: "scheme:", "//" and the user information and host
  // (escaped), the escaped path ("./" in front of a relative one whose first
  // segment holds a ":"), "?" and RawQuery, "#" and the escaped fragment.
  // A parsed URL writes back as it was read, apart from escapes that were
  // not needed and the scheme's case.
  std::string String() const;
  // The parameters of RawQuery; pairs that do not decode are left out.
  Values Query() const;
};

// Parse reads an absolute or relative URL. Errors read
// `parse "TEXT": problem`, with problems such as "missing protocol scheme",
// "first path segment in URL cannot contain colon", `invalid port ":x" after
// host`, `invalid character " " in host name`, `invalid URL escape "%zz"`,
// "invalid userinfo" and "invalid control character in URL".
Result<URL> Parse(std::string_view rawURL);

// QueryEscape encodes s for a query component (space becomes "+"), and
// PathEscape for one path segment (space becomes "%20").
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);
// QueryUnescape decodes a query component ("+" is a space); a bad escape
// fails with `invalid URL escape "%zz"`.
Result<std::string> QueryUnescape(std::string_view s);

// ParseQuery reads "a=1&b=2&a=3": pairs split at "&", name and value at the
// first "=", each query-unescaped; empty pairs are skipped. A pair holding a
// ";" ("invalid semicolon separator in query") or a bad escape fails the
// parse with the first such error.
Result<Values> ParseQuery(std::string_view query);
// Encode is the form encoding of HTML forms: "name=value" pairs joined by
// "&", names in byte order, the values of one name in their order, each
// name and value query-escaped (a blank as "+").
std::string Encode(const Values& values);

}  // namespace modpact::support::url
