// URL parsing (RFC 3986 with the common leniencies): which texts read as URLs,
// how they split into scheme, user information, host with port, path, query
// and fragment, and the error texts of a failed parse.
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

struct URL {
  std::string Scheme;             // lower-cased
  std::string Opaque;             // the rest of "scheme:rest" when rest has no leading "/"
  std::optional<Userinfo> User;   // present whenever the authority holds an "@"
  std::string Host;               // "host" or "host:port", IPv6 literals in brackets
  std::string Path;               // decoded
  std::string RawPath;            // the path as written, when it differs from Path's default escaping
  bool OmitHost = false;          // "scheme:/path": no authority at all
  bool ForceQuery = false;        // a "?" with nothing after it
  std::string RawQuery;           // as written, without "?"
  std::string Fragment;           // decoded, without "#"
  std::string RawFragment;        // as written, when it differs from Fragment's default escaping

  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The digits after the host's last ":", or empty.
  std::string Port() const;
  // The path as written when that is a valid escaping of Path, else Path
  // escaped; the same for the fragment.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The URL written out again: "scheme:", "//", user information and "@",
  // the host, the escaped path (a "/" in front when a host precedes a
  // relative one), "?" and the query, "#" and the escaped fragment. A
  // relative path whose first segment holds ":" gets "./" in front.
  std::string String() const;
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

// The pairs of a query, by key, each key's values in the order written.
using Values = std::map<std::string, std::vector<std::string>>;

// The pairs of a raw query separated by "&", keys and values decoded as
// query components ("+" is a space); a pair that holds ";" or does not
// decode is left out, as is an empty one.
Values ParseQuery(std::string_view rawQuery);
// The form encoding of the pairs: keys in ascending byte order, each value
// as "key=value" with both query-escaped, joined by "&".
std::string Encode(const Values& values);

}  // namespace modpact::support::url
