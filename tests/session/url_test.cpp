#include "session/url.h"

#include <gtest/gtest.h>

namespace dz::session {
namespace {

TEST(Url, ParsesPartsAndWritesThemBack) {
  const struct {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
    const char* string;
  } cases[] = {
      {"https://api.example.com/api/v1", "https", "api.example.com", "/api/v1", "", "",
       "https://api.example.com/api/v1"},
      {"HTTP://H/P", "http", "H", "/P", "", "", "http://H/P"},
      {"http://[::1]:80/a", "http", "[::1]:80", "/a", "", "", "http://[::1]:80/a"},
      {"http://[fe80::1%25en0]:8/", "http", "[fe80::1%en0]:8", "/", "", "",
       "http://[fe80::1%25en0]:8/"},
      {"http://h:/", "http", "h:", "/", "", "", "http://h:/"},
      {"//host/p", "", "host", "/p", "", "", "//host/p"},
      {"///p", "", "", "///p", "", "", "///p"},
      {"/rel/path", "", "", "/rel/path", "", "", "/rel/path"},
      {"a/b:c", "", "", "a/b:c", "", "", "a/b:c"},
      {"http:", "http", "", "", "", "", "http:"},
      // No authority given: none written back.
      {"http:/p", "http", "", "/p", "", "", "http:/p"},
      // A path starting with "//" and no authority: written back so that it
      // does not read as a host.
      {"http:/%2Fh y", "http", "", "//h y", "", "", "http:/%2Fh%20y"},
      {"/%2Fh y", "", "", "//h y", "", "", "/%2Fh%20y"},
      {"http://h/?", "http", "h", "/", "", "", "http://h/?"},
      {"http://h/p?x=1&y=%zz", "http", "h", "/p", "x=1&y=%zz", "", "http://h/p?x=1&y=%zz"},
      {"http://h/p#", "http", "h", "/p", "", "", "http://h/p"},
      {"http://h/p#a#b", "http", "h", "/p", "", "a#b", "http://h/p#a%23b"},
      // Escapes: unescaped in the fields, kept as written when that is valid.
      {"http://h/a%2fb", "http", "h", "/a/b", "", "", "http://h/a%2fb"},
      {"http://h/a b", "http", "h", "/a b", "", "", "http://h/a%20b"},
  };
  for (const auto& c : cases) {
    const auto url = Url::Parse(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().Text();
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->raw_query, c.query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
    EXPECT_EQ(url->String(), c.string) << c.text;
  }
}

TEST(Url, UserInfo) {
  auto url = Url::Parse("https://user:pa%20ss@host/p%2Fq?x=1#frag%20x");
  ASSERT_TRUE(url);
  ASSERT_TRUE(url->user);
  EXPECT_EQ(url->user->user, "user");
  EXPECT_EQ(url->user->password, "pa ss");
  EXPECT_EQ(url->host, "host");
  EXPECT_EQ(url->String(), "https://user:pa%20ss@host/p%2Fq?x=1#frag%20x");

  // The last '@' ends the user info.
  url = Url::Parse("http://a@b@c/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->user->user, "a@b");
  EXPECT_FALSE(url->user->password);
  EXPECT_EQ(url->host, "c");
  EXPECT_EQ(url->String(), "http://a%40b@c/");
}

TEST(Url, OpaqueWhenTheSchemeIsNotFollowedBySlash) {
  // A scheme-less "host:port/path" reads as scheme "localhost".
  const auto url = Url::Parse("localhost:8080/api");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "localhost");
  EXPECT_EQ(url->opaque, "8080/api");
  EXPECT_EQ(url->host, "");
  EXPECT_EQ(url->String(), "localhost:8080/api");
}

TEST(Url, Errors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"http://:foo", "parse \"http://:foo\": invalid port \":foo\" after host"},
      {"http://h:x/", "parse \"http://h:x/\": invalid port \":x\" after host"},
      {"http://[::1/a", "parse \"http://[::1/a\": missing ']' in host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/%4", "parse \"http://h/%4\": invalid URL escape \"%4\""},
      {"http://h%41/", "parse \"http://h%41/\": invalid URL escape \"%41\""},
      {"http://x y/", "parse \"http://x y/\": invalid character \" \" in host name"},
      {"http://h\x01/", "parse \"http://h\\x01/\": net/url: invalid control character in URL"},
      {"http://u\"@h/", "parse \"http://u\\\"@h/\": net/url: invalid userinfo"},
      {"1a:b/c", "parse \"1a:b/c\": first path segment in URL cannot contain colon"},
      // The fragment is left out of the quoted text unless the fragment is at fault.
      {"http://:x#f", "parse \"http://:x\": invalid port \":x\" after host"},
      {"http://h/p#%zz", "parse \"http://h/p#%zz\": invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    const auto url = Url::Parse(c.text);
    ASSERT_FALSE(url) << c.text;
    EXPECT_EQ(url.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace dz::session
