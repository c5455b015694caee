// Every argument kind with what it accepts and the exact texts of what it refuses.
#include <gtest/gtest.h>

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "support/param_name.h"

namespace velomark {
namespace {

using nlohmann::json;

// One row of the table. The kind picks the reader in read_kind, args is parsed into the arguments,
// and expected is compared with the value when ok is true and with the error text when it is
// false. The pointers refer to string literals, so copies of a row stay valid for the whole run.
struct ArgCase {
  const char* kind;
  const char* args;      // JSON object text
  const char* expected;  // the value as JSON text, or the error text
  bool ok;
};

// Reads `key` "k" with the kind's reader and writes the value back as JSON text.
Result<std::string> read_kind(const std::string& kind, const json& args) {  // NOLINT
  // The command name is part of the error texts, so it has to stay the one that the expected texts
  // in kCases carry.
  ArgReader r("get_lap", args);
  if (kind == "integer") {
    auto v = r.integer("k");
    // The reader's result has another value type than this function's, so the error text is moved
    // into a new Error.
    if (!v) return Error{v.error()};
    return json(*v).dump();
  }
  if (kind == "boolean") {
    auto v = r.boolean("k");
    if (!v) return Error{v.error()};
    return json(*v).dump();
  }
  if (kind == "text") {
    auto v = r.text("k");
    if (!v) return Error{v.error()};
    return json(*v).dump();
  }
  if (kind == "optional text") {
    auto v = r.optional_text("k");
    if (!v) return Error{v.error()};
    // The outer star opens the result and the inner one the optional. An absent key and an
    // explicit null both arrive as an empty optional and are written as null.
    return *v ? json(**v).dump() : "null";
  }
  if (kind == "number") {
    auto v = r.number("k");
    if (!v) return Error{v.error()};
    // The value is a double by now, and a double is written with a decimal point: the argument 3
    // comes out as "3.0".
    return json(*v).dump();
  }
  if (kind == "port list") {
    auto v = r.port_list("k");
    if (!v) return Error{v.error()};
    return json(*v).dump();
  }
  if (kind == "name list") {
    // A refused name is answered with these names in this order, "expected one of left, right".
    // The third argument of the reader is used instead when the value is not an array at all.
    constexpr std::string_view kSides[] = {"left", "right"};
    auto v = r.optional_name_list("k", kSides, "an array of sides");
    if (!v) return Error{v.error()};
    // An empty list is still a list: [] comes out as "[]", while null and a missing key come out
    // as "null".
    return *v ? json(**v).dump() : "null";
  }
  // This reader hands back plain JSON without a Result, so the kind has no refusals; a missing key
  // reads as null.
  if (kind == "json value") return r.json_value("k").dump();
  // Reached when a row's kind matches no branch, for instance through a typing mistake; the row
  // then fails with this text instead of passing unnoticed.
  return Error{"unknown kind"};
}

// Expected for integer, boolean, text, number and port list, which require their key. The other
// kinds read a missing key as null.
constexpr const char* kMissing = "invalid args `k` for command `get_lap`: command get_lap missing required key k";

// Two wordings recur. "invalid type" means the wrong sort of JSON value: 1.0 is refused as an
// integer although it is whole, and 1e3 is reported as `1000.0`. "invalid value" means the right
// sort outside its limits: 9223372036854775808 is one above the largest signed 64-bit integer, and
// 65536 is one above the last port. For lists the text names the first element that fails, as with
// 70000 after 20777. Accepted lists keep their order and their duplicates.
const ArgCase kCases[] = {
    // integer
    {"integer", R"({"k": 7})", "7", true},
    {"integer", R"({"k": -3})", "-3", true},
    {"integer", R"({"k": 0})", "0", true},
    {"integer", R"({"k": 9223372036854775807})", "9223372036854775807", true},
    {"integer", R"({"k": -9223372036854775808})", "-9223372036854775808", true},
    {"integer", R"({})", kMissing, false},
    {"integer", R"({"k": 1.0})",
     "invalid args `k` for command `get_lap`: invalid type: floating point `1.0`, expected an integer", false},
    {"integer", R"({"k": 7.5})",
     "invalid args `k` for command `get_lap`: invalid type: floating point `7.5`, expected an integer", false},
    {"integer", R"({"k": 1e3})",
     "invalid args `k` for command `get_lap`: invalid type: floating point `1000.0`, expected an integer", false},
    {"integer", R"({"k": "7"})",
     "invalid args `k` for command `get_lap`: invalid type: string \"7\", expected an integer", false},
    {"integer", R"({"k": null})", "invalid args `k` for command `get_lap`: invalid type: null, expected an integer",
     false},
    {"integer", R"({"k": true})",
     "invalid args `k` for command `get_lap`: invalid type: boolean `true`, expected an integer", false},
    {"integer", R"({"k": 9223372036854775808})",
     "invalid args `k` for command `get_lap`: invalid value: integer `9223372036854775808`, expected an integer "
     "from -9223372036854775808 to 9223372036854775807",
     false},
    // boolean
    {"boolean", R"({"k": true})", "true", true},
    {"boolean", R"({"k": false})", "false", true},
    {"boolean", R"({})", kMissing, false},
    {"boolean", R"({"k": "true"})",
     "invalid args `k` for command `get_lap`: invalid type: string \"true\", expected a boolean", false},
    {"boolean", R"({"k": 1})", "invalid args `k` for command `get_lap`: invalid type: integer `1`, expected a boolean",
     false},
    {"boolean", R"({"k": null})", "invalid args `k` for command `get_lap`: invalid type: null, expected a boolean",
     false},
    // text
    {"text", R"({"k": "Spa"})", "\"Spa\"", true},
    {"text", R"({"k": ""})", "\"\"", true},
    {"text", R"({})", kMissing, false},
    {"text", R"({"k": null})", "invalid args `k` for command `get_lap`: invalid type: null, expected a string", false},
    {"text", R"({"k": 5})", "invalid args `k` for command `get_lap`: invalid type: integer `5`, expected a string",
     false},
    {"text", R"({"k": ["a"]})", "invalid args `k` for command `get_lap`: invalid type: array, expected a string",
     false},
    // optional text
    {"optional text", R"({"k": "Spa"})", "\"Spa\"", true},
    {"optional text", R"({"k": null})", "null", true},
    {"optional text", R"({})", "null", true},
    {"optional text", R"({"k": 5})",
     "invalid args `k` for command `get_lap`: invalid type: integer `5`, expected a string or null", false},
    {"optional text", R"({"k": {}})",
     "invalid args `k` for command `get_lap`: invalid type: object, expected a string or null", false},
    // number
    {"number", R"({"k": 12.5})", "12.5", true},
    {"number", R"({"k": 3})", "3.0", true},
    {"number", R"({"k": -0.25})", "-0.25", true},
    {"number", R"({})", kMissing, false},
    {"number", R"({"k": "12.5"})",
     "invalid args `k` for command `get_lap`: invalid type: string \"12.5\", expected a number", false},
    {"number", R"({"k": null})", "invalid args `k` for command `get_lap`: invalid type: null, expected a number",
     false},
    // port list
    {"port list", R"({"k": [20777, 5300]})", "[20777,5300]", true},
    {"port list", R"({"k": []})", "[]", true},
    {"port list", R"({"k": [0, 65535]})", "[0,65535]", true},
    {"port list", R"({"k": [20777, 20777]})", "[20777,20777]", true},
    {"port list", R"({})", kMissing, false},
    {"port list", R"({"k": [65536]})",
     "invalid args `k` for command `get_lap`: invalid value: integer `65536`, expected a port from 0 to 65535", false},
    {"port list", R"({"k": [20777, 70000]})",
     "invalid args `k` for command `get_lap`: invalid value: integer `70000`, expected a port from 0 to 65535", false},
    {"port list", R"({"k": [-1]})",
     "invalid args `k` for command `get_lap`: invalid value: integer `-1`, expected a port from 0 to 65535", false},
    {"port list", R"({"k": [5300.0]})",
     "invalid args `k` for command `get_lap`: invalid type: floating point `5300.0`, expected a port from 0 to 65535",
     false},
    {"port list", R"({"k": ["5300"]})",
     "invalid args `k` for command `get_lap`: invalid type: string \"5300\", expected a port from 0 to 65535", false},
    {"port list", R"({"k": "20777,5300"})",
     "invalid args `k` for command `get_lap`: invalid type: string \"20777,5300\", expected an array of ports", false},
    {"port list", R"({"k": null})",
     "invalid args `k` for command `get_lap`: invalid type: null, expected an array of ports", false},
    // name list
    {"name list", R"({"k": ["right", "left"]})", R"(["right","left"])", true},
    {"name list", R"({"k": ["left", "left"]})", R"(["left","left"])", true},
    {"name list", R"({"k": []})", "[]", true},
    {"name list", R"({"k": null})", "null", true},
    {"name list", R"({})", "null", true},
    {"name list", R"({"k": "left"})",
     "invalid args `k` for command `get_lap`: invalid type: string \"left\", expected an array of sides", false},
    {"name list", R"({"k": 5})",
     "invalid args `k` for command `get_lap`: invalid type: integer `5`, expected an array "
     "of sides",
     false},
    {"name list", R"({"k": ["left", "up"]})",
     "invalid args `k` for command `get_lap`: invalid value: string \"up\", expected one of left, right", false},
    {"name list", R"({"k": ["Left"]})",
     "invalid args `k` for command `get_lap`: invalid value: string \"Left\", expected one of left, right", false},
    {"name list", R"({"k": [5]})",
     "invalid args `k` for command `get_lap`: invalid type: integer `5`, expected one of left, right", false},
    {"name list", R"({"k": [["left"]]})",
     "invalid args `k` for command `get_lap`: invalid type: array, expected one of left, right", false},
    // JSON value
    {"json value", R"({"k": {"a": [1, 2.5, "x"]}})", R"({"a":[1,2.5,"x"]})", true},
    {"json value", R"({"k": null})", "null", true},
    {"json value", R"({})", "null", true},
};

// GoogleTest finds this through argument-dependent lookup and uses it to show the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.kind << " " << c.args; }

// "integer_minus_3", "text_string_Spa", "port_list_array_20777_5300", "boolean_missing": the kind,
// then the value of "k" with the punctuation that tells cases apart ("7" from 7) spelt out.
std::string arg_case_name(const ::testing::TestParamInfo<ArgCase>& info) {
  const std::string_view args = info.param.args;
  std::string words(info.param.kind);
  // The first colon is the one after "k". Arguments without a colon are the empty object, so the
  // case is named as missing.
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return test::test_name_from(words + " missing");
  bool in_string = false;
  // Takes what lies between the first colon and the last closing brace, so an inner object keeps
  // its own braces: {"k": {}} gives " {}". The length is the brace's position less the colon's,
  // less one for the colon itself.
  for (const char c : args.substr(colon + 1, args.rfind('}') - colon - 1)) {
    if (c == '"') {
      // Just the opening quote adds a word; the closing one only flips the flag back. The text "7"
      // thus becomes "string 7" while the number 7 stays "7", which keeps their names apart.
      if (!in_string) words += " string ";
      in_string = !in_string;
    } else if (c == '[') {
      words += " array ";
    } else if (c == '{') {
      words += " object ";
    } else if (c == '-') {
      words += " minus ";
    } else {
      // Commas, blanks and closing brackets go through as they are and are left to test_name_from,
      // which gives "array_20777_5300" for a list of two ports.
      words += c;
    }
  }
  std::string name = test::test_name_from(words);
  // A name that ends in one of these words had nothing behind the opening mark: {"k": ""} gives
  // "text_string", which becomes "text_string_empty".
  if (name.ends_with("_string") || name.ends_with("_array") || name.ends_with("_object")) name += "_empty";
  return name;
}

// Needs no state of its own: each test gets its row from GetParam.
class ArgKinds : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgKinds, AcceptsOrRefusesWithItsText) {
  const ArgCase& c = GetParam();
  // read_kind takes the arguments by reference; the parsed temporary lives until this statement
  // ends, which is long enough, as the result holds its own text.
  auto got = read_kind(c.kind, json::parse(c.args));
  if (c.ok) {
    // An ASSERT, because the next line opens the result and may do so only when it holds a value.
    ASSERT_TRUE(got.ok()) << c.kind << " " << c.args << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.kind << " " << c.args;
  } else {
    // The message opens the result, which is fine here: it is evaluated only when the check fails,
    // that is, when there is a value.
    ASSERT_FALSE(got.ok()) << c.kind << " " << c.args << " was accepted as " << *got;
    EXPECT_EQ(got.error(), c.expected) << c.kind << " " << c.args;
  }
}

// The last argument names each instance. GoogleTest requires these names to be unique within the
// suite and made of letters, digits and underscores, so a new row must not spell out to the same
// name as an existing one.
INSTANTIATE_TEST_SUITE_P(AllKinds, ArgKinds, ::testing::ValuesIn(kCases), arg_case_name);

TEST(ArgReader, ArgumentsThatAreNotAnObjectHaveNoKeys) {
  // An array, null, a text and a number. Even the text "k", which equals the key, does not count
  // as having it. The required reader gives the usual text for a missing key rather than a type
  // error about the whole, and the other two find nothing.
  for (const char* text : {"[]", "null", "\"k\"", "5"}) {
    const json args = json::parse(text);
    ArgReader r("get_lap", args);
    auto v = r.integer("k");
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error(), kMissing) << text;
    EXPECT_TRUE(r.json_value("k").is_null());
    auto o = r.optional_text("k");
    ASSERT_TRUE(o.ok());
    EXPECT_FALSE(o->has_value());
  }
}

TEST(ArgReader, KeysAreCaseSensitiveCamelCase) {
  // Both near spellings hold a number, yet neither is taken: one differs by its underscore, the
  // other by its first letter.
  const json args = json::parse(R"({"apex_m": 1.5, "ApexM": 2})");
  ArgReader r("set_corner_name", args);
  auto v = r.number("apexM");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(),
            "invalid args `apexM` for command `set_corner_name`: command set_corner_name missing required key apexM");
}

TEST(ArgReader, StringsInTextsAreEscaped) {
  // The raw literal is JSON source, so the parsed text is a, a quote, b and a line break. The
  // message escapes the quote and the break again, and the expected C++ literal doubles those
  // backslashes once more.
  const json args = json::parse(R"({"k": "a\"b\n"})");
  ArgReader r("get_lap", args);
  EXPECT_EQ(r.integer("k").error(),
            "invalid args `k` for command `get_lap`: invalid type: string \"a\\\"b\\n\", expected an integer");
}

TEST(ArgReader, StateNotRegisteredText) {
  // Of the text only the command name varies; `state` is a fixed word in it and not a key the
  // caller could send.
  EXPECT_EQ(state_not_managed_text("get_lap"),
            "state not managed for field `state` on command `get_lap`. You must register the state before using "
            "this command");
}

}  // namespace
}  // namespace velomark
