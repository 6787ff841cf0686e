/*
 * Tests asset lookup and serving from the embedded asset table. resolve_asset maps a request path
 * to a table entry: it drops the query and fragment, undoes percent-escapes, and falls back
 * through a trailing slash, an added ".html", a folder index and finally /index.html. serve_asset
 * returns the decoded bytes with a content type. content_type_for recognises PNG from its leading
 * bytes before looking at the name. decode_asset refuses an entry whose stored stream does not
 * decode.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tavelo::shell;

namespace {
std::string served_path(std::string_view request) {
  const AssetEntry* e = resolve_asset(embedded_assets(), request);
  return e ? std::string(e->path) : "<none>";
}
std::string body(std::string_view request) {
  // serve_asset returns a falsy value when nothing can be served. Otherwise body copies out the
  // served bytes.
  auto a = serve_asset(embedded_assets(), request);
  return a ? std::string(a->bytes.begin(), a->bytes.end()) : "<none>";
}
}  // namespace

TEST(AssetLookup, RequestsMapToEntriesWithTheirFallbacks) {
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/app.js?v=57", "/app.js"},
      {"/app.js", "/app.js"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/?v=1", "/index.html"},
      {"/app.js/", "/app.js"},          // one trailing slash removed
      {"/about", "/about.html"},        // ".html" appended
      {"/sub", "/sub/index.html"},      // folder index
      {"/sub/", "/sub/index.html"},
      {"/no/such/file.png", "/index.html"},
      {"/with%20space/a%20b.js", "/with space/a b.js"},  // percent-escapes undone once
      {"/%61pp.js", "/app.js"},
      {"/APP.JS", "/index.html"},       // matched exactly, letter case counts
      {"/app.js#frag", "/app.js"},
      {"/vendor/emoji/1f600.png?x", "/vendor/emoji/1f600.png"},
  };
  // For "/about", no entry matches exactly, so ".html" is appended and "/about.html" is served.
  // For "/no/such/file.png", every fallback misses and the request lands on "/index.html".
  for (const auto& c : cases) EXPECT_EQ(served_path(c.request), c.served) << c.request;
}

TEST(AssetLookup, ServesTheFileBytesUnchangedWithItsType) {
  EXPECT_EQ(body("/app.js?v=57"), "console.log(\"app\");\n");
  // An entry with zero bytes is still served, with an empty body rather than a failure.
  EXPECT_EQ(body("/empty.txt"), "");
  struct Case {
    const char* request;
    const char* type;
  } cases[] = {
      {"/vendor/emoji/1f600.png", "image/png"},
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/vendor/emoji/list.json", "application/json"},
      {"/empty.txt", "application/octet-stream"},
  };
  // ASSERT_TRUE stops the case before the content_type check, so a missing asset does not crash on
  // a null dereference.
  for (const auto& c : cases) {
    auto a = serve_asset(embedded_assets(), c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->content_type, c.type) << c.request;
  }
}

TEST(AssetLookup, PngIsRecognisedByItsBytesNotItsName) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  // The name ends in ".bin", yet the leading bytes are enough to choose image/png.
  EXPECT_EQ(content_type_for("/picture.bin", png), "image/png");
  // Starting one byte later drops the first signature byte. A ".png" name alone then does not give
  // image/png.
  EXPECT_EQ(content_type_for("/fake.png", std::span<const std::uint8_t>(png + 1, 8)),
            "application/octet-stream");
}

TEST(AssetLookup, TableHasNoFallbackWhenIndexIsMissing) {
  // A one-entry table with no "/index.html" entry, used to show that the last fallback needs that
  // entry to exist.
  static const AssetEntry one[] = {{"/a.js", nullptr, 0, 0}};
  AssetTable table{one};
  // With no index entry, an unknown path resolves to nullptr instead of any substitute.
  EXPECT_EQ(resolve_asset(table, "/b.js"), nullptr);
  EXPECT_EQ(resolve_asset(table, "/a.js"), &one[0]);
}

TEST(AssetLookup, CorruptStreamIsNotServed) {
  static const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  // The entry points at bytes that do not form a valid stream, so decode_asset must refuse it
  // rather than serve something.
  AssetEntry e{"/x.js", junk, sizeof junk, 10};
  EXPECT_FALSE(decode_asset(e));
}
