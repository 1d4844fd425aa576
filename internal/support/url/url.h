// URL parsing (RFC 3986 with the common leniencies): which texts read as URLs,
// how they split into scheme, user information, host with port, path, query
// and fragment, and the error texts of a failed parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/support/error.h"

namespace modpact::support::url {

// The user information before "@" in the authority, decoded.
struct Userinfo {
  std::string Username;
  std::string Password;
  bool PasswordSet = false;  // a ":" was present, even with nothing after it
};

struct URL {
  std::string Scheme;             // lower-cased
  std::string Opaque;             // the rest of "scheme:rest" when rest has no leading "/"
  std::optional<Userinfo> User;   // present whenever the authority holds an "@"
  std::string Host;               // "host" or "host:port", IPv6 literals in brackets
  std::string Path;               // decoded
  std::string RawQuery;           // as written, without "?"
  std::string Fragment;           // decoded, without "#"

  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The digits after the host's last ":", or empty.
  std::string Port() const;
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

}  // namespace modpact::support::url
