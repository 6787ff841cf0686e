/*
 * Tests that commands::Args reads one named argument per call from a JSON payload and accepts or
 * refuses it by JSON type, for each of text, optional_text, boolean, u32 and texts. Each read
 * returns a result that is either the value or an error text. The error text names the key, the
 * command and the reason. The helper outcome builds a fresh Args for every read, so one read never
 * affects the next.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

using namespace tavelo;
using commands::Args;
using nlohmann::json;

namespace {
// Parses with nlohmann::json and throws on bad JSON, so every test literal here must be valid
// JSON.
shell::Payload payload(const char* text) { return json::parse(text); }

// "ok" or the error text of reading key `v` as each kind.
template <class Read>
std::string outcome(const char* args, Read read) {
  auto p = payload(args);
  // Each read is made on a newly built Args over a freshly parsed payload, so cases cannot share
  // state.
  Args a(p, "cmd");
  auto r = read(a);
  return r ? "ok" : r.error();
}
}  // namespace

TEST(ArgumentKinds, AcceptAndRefuseByJsonType) {
  struct Case {
    const char* args;
    // One flag per reader says whether reading key v from args must succeed. For example,
    // {"v":null} passes only optional_text, and {} passes only optional_text.
    bool text, optional_text, boolean, u32, texts;
  } cases[] = {
      {R"({"v":"x"})", true, true, false, false, false},
      {R"({"v":""})", true, true, false, false, false},
      {R"({})", false, true, false, false, false},
      {R"({"v":null})", false, true, false, false, false},
      {R"({"v":true})", false, false, true, false, false},
      {R"({"v":false})", false, false, true, false, false},
      {R"({"v":0})", false, false, false, true, false},
      {R"({"v":4294967295})", false, false, false, true, false},
      {R"({"v":4294967296})", false, false, false, false, false},
      {R"({"v":-1})", false, false, false, false, false},
      {R"({"v":1.5})", false, false, false, false, false},
      {R"({"v":1.0})", false, false, false, false, false},
      {R"({"v":1e3})", false, false, false, false, false},
      {R"({"v":18446744073709551616})", false, false, false, false, false},
      {R"({"v":"7"})", true, true, false, false, false},
      {R"({"v":1})", false, false, false, true, false},
      {R"({"v":[]})", false, false, false, false, true},
      {R"({"v":["a",""]})", false, false, false, false, true},
      {R"({"v":["a",1]})", false, false, false, false, false},
      {R"({"v":[null]})", false, false, false, false, false},
      {R"({"v":{}})", false, false, false, false, false},
      {R"({"V":"x"})", false, true, false, false, false},  // keys match exactly
  };
  // For 4294967296, u32 fails because the value is one past the largest 32-bit unsigned value. For
  // 1.0 and 1e3, u32 fails because nlohmann stores any number with a fraction or exponent as a
  // float, even when it is whole.
  for (const auto& c : cases) {
    // Names the failing args string in the gtest output, since all five expectations share one
    // loop.
    SCOPED_TRACE(c.args);
    EXPECT_EQ(outcome(c.args, [](Args& a) { return a.text("v"); }) == "ok", c.text);
    EXPECT_EQ(outcome(c.args, [](Args& a) { return a.optional_text("v"); }) == "ok", c.optional_text);
    EXPECT_EQ(outcome(c.args, [](Args& a) { return a.boolean("v"); }) == "ok", c.boolean);
    EXPECT_EQ(outcome(c.args, [](Args& a) { return a.u32("v"); }) == "ok", c.u32);
    EXPECT_EQ(outcome(c.args, [](Args& a) { return a.texts("v"); }) == "ok", c.texts);
  }
}

TEST(ArgumentKinds, ValuesComeThroughUnchanged) {
  auto p = payload(R"({"t":"a\u0000b","n":4294967295,"l":["x","ي"],"o":null})");
  Args a(p, "cmd");
  EXPECT_EQ(*a.text("t"), std::string("a\0b", 3));
  // 4294967295 is the top of the u32 range and must come back exactly, not clamped.
  EXPECT_EQ(*a.u32("n"), 4294967295u);
  EXPECT_EQ(*a.texts("l"), (std::vector<std::string>{"x", "ي"}));
  // optional_text yields a result holding an optional. The result is ok, and for null the optional
  // inside is empty.
  EXPECT_FALSE(a.optional_text("o")->has_value());
}

TEST(ArgumentKinds, ErrorNamesKeyCommandAndReason) {
  struct Case {
    const char* args;
    const char* expected;
  } cases[] = {
      {R"({})", "invalid args `v` for command `cmd`: command cmd missing required key v"},
      {R"({"v":null})", "invalid args `v` for command `cmd`: expected a string, got null"},
      {R"({"v":12})", "invalid args `v` for command `cmd`: expected a string, got number 12"},
      {R"([1])", "invalid args `v` for command `cmd`: expected an object of named arguments, got array"},
  };
  // Every error follows the shape "invalid args `key` for command `name`: reason". A payload that
  // is not an object gets its own reason and names the JSON type it got.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.args, [](Args& a) { return a.text("v"); }), c.expected);

  // A deeply nested value is named, not written out (that would recurse).
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  // Builds 200000 nested arrays. The check needs the error to report only the type name, never the
  // value.
  shell::Payload nested = json::parse("{\"v\":" + deep + "}");
  EXPECT_EQ(Args(nested, "cmd").text("v").error(), "invalid args `v` for command `cmd`: expected a string, got array");

  // Payload can hold raw bytes instead of JSON. Every named read then fails with the same reason,
  // whatever key is asked for.
  shell::Payload raw = shell::RawBody{};
  Args a(raw, "kv_set");
  EXPECT_EQ(a.text("key").error(),
            "invalid args `key` for command `kv_set`: raw bytes received instead of named arguments");
}
