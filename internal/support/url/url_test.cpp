#include "internal/support/url/url.h"

#include <optional>

#include <gtest/gtest.h>

namespace modpact::support::url {
namespace {

// The user information as "name" or, when a password was given, "name:password".
std::optional<std::string> UserText(const URL& u) {
  if (!u.User) return std::nullopt;
  if (!u.User->PasswordSet) return u.User->Username;
  return u.User->Username + ":" + u.User->Password;
}

TEST(Parse, SplitsIntoItsParts) {
  struct Case {
    std::string_view in;
    std::string_view scheme, opaque;
    std::optional<std::string> user;
    std::string_view host, path, rawQuery, fragment;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      {"http://www.google.com", "http", "", none, "www.google.com", "", "", ""},
      {"http://www.google.com/", "http", "", none, "www.google.com", "/", "", ""},
      {"HTTPS://EXAMPLE.com/Path", "https", "", none, "EXAMPLE.com", "/Path", "", ""},
      {"http://www.google.com/file%20one%26two", "http", "", none, "www.google.com", "/file one&two", "", ""},
      {"http://x/a+b?q=a+b%20c", "http", "", none, "x", "/a+b", "q=a+b%20c", ""},
      {"https://example.com?", "https", "", none, "example.com", "", "", ""},
      {"https://example.com#", "https", "", none, "example.com", "", "", ""},
      {"http://x/a?b?c#d#e", "http", "", none, "x", "/a", "b?c", "d#e"},
      {"http://x/#a%20b", "http", "", none, "x", "/", "", "a b"},
      // User information: the last "@" ends it and the first ":" splits it.
      {"http://user:password@google.com", "http", "", "user:password", "google.com", "", "", ""},
      {"http://user@host", "http", "", "user", "host", "", "", ""},
      {"http://user:@host", "http", "", "user:", "host", "", "", ""},
      {"http://@host", "http", "", "", "host", "", "", ""},
      {"http://j@ne:p@ssword@google.com/p@th?q=@go", "http", "", "j@ne:p@ssword", "google.com", "/p@th", "q=@go", ""},
      {"http://a%40b:c%3Ad@host", "http", "", "a@b:c:d", "host", "", "", ""},
      // Hosts with ports, IPv6 literals, zones and non-ASCII names.
      {"http://example.com:8080/x", "http", "", none, "example.com:8080", "/x", "", ""},
      {"http://host:/x", "http", "", none, "host:", "/x", "", ""},
      {"http://[::1]:80/", "http", "", none, "[::1]:80", "/", "", ""},
      {"http://[fe80::1%25en0]:8080/", "http", "", none, "[fe80::1%en0]:8080", "/", "", ""},
      {"http://h\u00e9.com/", "http", "", none, "h\u00e9.com", "/", "", ""},
      {"http://%C3%A9.com/", "http", "", none, "\u00e9.com", "/", "", ""},
      // Opaque forms, relative references and the special "*".
      {"mailto:webmaster@golang.org", "mailto", "webmaster@golang.org", none, "", "", "", ""},
      {"mailto:?subject=hi", "mailto", "", none, "", "", "subject=hi", ""},
      {"localhost:8080", "localhost", "8080", none, "", "", "", ""},
      {"file:///etc/passwd", "file", "", none, "", "/etc/passwd", "", ""},
      {"//foo/bar", "", "", none, "foo", "/bar", "", ""},
      {"///threeslashes", "", "", none, "", "///threeslashes", "", ""},
      {"/foo?query=http://bad", "", "", none, "", "/foo", "query=http://bad", ""},
      {"a/b:c", "", "", none, "", "a/b:c", "", ""},
      {"", "", "", none, "", "", "", ""},
      {"*", "", "", none, "", "*", "", ""},
      // Placeholder braces are ordinary path, query and fragment bytes.
      {"https://x/{intent}?q={message}#{module}", "https", "", none, "x", "/{intent}", "q={message}", "{module}"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.has_value()) << c.in << ": " << u.error().Text();
    EXPECT_EQ(u->Scheme, c.scheme) << c.in;
    EXPECT_EQ(u->Opaque, c.opaque) << c.in;
    EXPECT_EQ(UserText(*u), c.user) << c.in;
    EXPECT_EQ(u->Host, c.host) << c.in;
    EXPECT_EQ(u->Path, c.path) << c.in;
    EXPECT_EQ(u->RawQuery, c.rawQuery) << c.in;
    EXPECT_EQ(u->Fragment, c.fragment) << c.in;
  }
}

TEST(Parse, ErrorsNameTheTextAndTheProblem) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"1http://x", R"(parse "1http://x": first path segment in URL cannot contain colon)"},
      {"http://h:x", R"(parse "http://h:x": invalid port ":x" after host)"},
      {"http://h:80:x/", R"(parse "http://h:80:x/": invalid port ":x" after host)"},
      {"http://[::1]:x/", R"(parse "http://[::1]:x/": invalid port ":x" after host)"},
      {"http://[::1]8080/", R"(parse "http://[::1]8080/": invalid port "8080" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"https://{origin}/", R"(parse "https://{origin}/": invalid character "{" in host name)"},
      {"http://%41.com/", R"(parse "http://%41.com/": invalid URL escape "%41")"},
      {"http://[fe80::1%25%0a]/", R"(parse "http://[fe80::1%25%0a]/": invalid URL escape "%0a")"},
      {"http://us er@host", R"(parse "http://us er@host": invalid userinfo)"},
      {"http://a%zz@host", R"(parse "http://a%zz@host": invalid URL escape "%zz")"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://x/%", R"(parse "http://x/%": invalid URL escape "%")"},
      {"http://a\x01/", R"(parse "http://a\x01/": invalid control character in URL)"},
      {"http://x/\x7f", R"(parse "http://x/\x7f": invalid control character in URL)"},
      {" http://x\n", R"(parse " http://x\n": invalid control character in URL)"},
      // The text of a fragment error is the whole URL, of the others the part before "#".
      {"http://x/a#%zz", R"(parse "http://x/a#%zz": invalid URL escape "%zz")"},
      {"http://x/a\t#b", R"(parse "http://x/a\t": invalid control character in URL)"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_FALSE(u.has_value()) << c.in;
    EXPECT_EQ(u.error().Text(), c.want);
    ASSERT_NE(u.error().Cause(), nullptr) << c.in;  // the problem stays reachable alone
  }
}

TEST(URL, HostnameAndPort) {
  struct Case {
    std::string_view host, hostname, port;
  };
  const Case cases[] = {
      {"", "", ""},
      {"example.com", "example.com", ""},
      {"example.com:443", "example.com", "443"},
      {"example.com:", "example.com", ""},
      {"[::1]:80", "::1", "80"},
      {"[::1]", "::1", ""},
      {"[fe80::1%en0]:8080", "fe80::1%en0", "8080"},
      {"a:b", "a:b", ""},
  };
  for (const auto& c : cases) {
    URL u;
    u.Host = c.host;
    EXPECT_EQ(u.Hostname(), c.hostname) << c.host;
    EXPECT_EQ(u.Port(), c.port) << c.host;
  }
}

TEST(Escape, QueryAndPath) {
  struct Case {
    std::string_view in, query, path;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc", "abc", "abc"},
      {"one two", "one+two", "one%20two"},
      {"10%", "10%25", "10%25"},
      {"abc+def", "abc%2Bdef", "abc+def"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"-_.~", "-_.~", "-_.~"},
      {" ?&=#+%!<>#\"{}|\\^[]`\u263a\t:/@$'()*,;",
       "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27%28%29%2A%2C%3B",
       "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A%2C%3B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
  }
}

// A parsed URL written out again gives the text it was read from, unless the
// text escaped a byte that needs no escape or left one unescaped that does.
TEST(String, WritesTheURLOutAgain) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"http://www.google.com", "http://www.google.com"},
      {"http://www.google.com/file%20one%26two", "http://www.google.com/file%20one%26two"},
      {"http://x/a+b?q=a+b%20c", "http://x/a+b?q=a+b%20c"},
      {"https://example.com?", "https://example.com?"},
      {"http://x/a?b?c#d#e", "http://x/a?b?c#d%23e"},
      {"http://x/#a%20b", "http://x/#a%20b"},
      {"http://x/#a b", "http://x/#a%20b"},
      {"http://x/a b", "http://x/a%20b"},
      {"http://x/%7Efoo", "http://x/%7Efoo"},
      {"http://x/a%2fb", "http://x/a%2fb"},
      {"http://user:password@google.com", "http://user:password@google.com"},
      {"http://a%40b:c%3Ad@host", "http://a%40b:c%3Ad@host"},
      {"http://@host", "http://@host"},
      {"http://[fe80::1%25en0]:8080/", "http://[fe80::1%25en0]:8080/"},
      {"http://h\u00e9.com/", "http://h%C3%A9.com/"},
      {"mailto:webmaster@golang.org", "mailto:webmaster@golang.org"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"file:/etc/passwd", "file:/etc/passwd"},
      {"//foo/bar", "//foo/bar"},
      {"a/b:c", "a/b:c"},
      {"*", "*"},
      {"git+ssh://git@github.com/acme/lib.git?ref=main", "git+ssh://git@github.com/acme/lib.git?ref=main"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().Text();
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
  URL relative;
  relative.Path = "a:b";
  EXPECT_EQ(relative.String(), "./a:b");
  URL hostAndRelativePath;
  hostAndRelativePath.Scheme = "http";
  hostAndRelativePath.Host = "x";
  hostAndRelativePath.Path = "p";
  EXPECT_EQ(hostAndRelativePath.String(), "http://x/p");
}

TEST(Query, ParsesLenientlyAndEncodesSorted) {
  Values v = ParseQuery("b=2&a=1&a=0&c=x+y%21&bad=%zz&semi;x=1&&=v&k");
  Values want{{"", {"v"}}, {"a", {"1", "0"}}, {"b", {"2"}}, {"c", {"x y!"}}, {"k", {""}}};
  EXPECT_EQ(v, want);
  EXPECT_EQ(Encode(v), "=v&a=1&a=0&b=2&c=x+y%21&k=");
  EXPECT_EQ(Encode({{"rev", {"abc"}}, {"ref", {"refs/tags/v1.0"}}, {"dir", {"a b~"}}}),
            "dir=a+b~&ref=refs%2Ftags%2Fv1.0&rev=abc");
  EXPECT_EQ(Encode({}), "");
}

}  // namespace
}  // namespace modpact::support::url
