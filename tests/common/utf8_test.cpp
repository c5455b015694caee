/*
 * Checks UTF-8 handling: decoding one character at a position, repairing broken text, encoding,
 * trimming white space and changing letters to upper case. Malformed bytes decode to the
 * replacement character, with a length that says how many bytes it stands for. Repair relies on
 * the same division of broken input, while trimming leaves such bytes as they are.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace velomark {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Decode, WellFormedAndMaximalSubparts) {
  // For broken input the length covers the bytes that could still begin a character. E2 82 is a
  // correct start, so it counts 2, but 80 can never follow E0, so E0 80 A0 counts 1. In F0 9F 98
  // "A" the length is 3 and the "A" is left for the next call.
  const struct {
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xA0", utf8::kReplacement, 1, false},          // overlong space
      {"\xE0\x80\xA0", utf8::kReplacement, 1, false},      // overlong space
      {"\xED\xA0\x80", utf8::kReplacement, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", utf8::kReplacement, 1, false},  // past U+10FFFF
      {"\xE2\x82", utf8::kReplacement, 2, false},          // cut short
      {"\xF0\x9F\x98"
       "A",
       utf8::kReplacement, 3, false},
      {"\x80", utf8::kReplacement, 1, false},
      {"\xFF", utf8::kReplacement, 1, false},
  };
  for (const auto& c : cases) {
    const utf8::Decoded d = utf8::decode(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.valid, c.valid) << testing::PrintToString(c.bytes);
    // The whole-text check can share the flag because each valid case is exactly one character
    // with nothing after it.
    EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
  EXPECT_EQ(utf8::lossy("plain \xC3\xA9t\xC3\xA9"), "plain \xC3\xA9t\xC3\xA9");
  // F1 80 80, E1 80 and C2 are three cut-off starts and give one replacement each. After the "b",
  // each stray continuation byte gives its own.
  EXPECT_EQ(utf8::lossy("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
            "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d");
  EXPECT_EQ(utf8::lossy("end\xE2\x82"), "end" + kFffd);
  // The explicit length keeps the zero byte in the string; a plain literal would end at it.
  EXPECT_EQ(utf8::lossy(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(utf8::lossy(""), "");
}

TEST(Utf8Append, EncodesAndReplacesWhatCannotBeEncoded) {
  // These code points take 1, 2, 3, 3 and 4 bytes, so each encoded length is covered.
  for (char32_t cp : {char32_t{0x24}, char32_t{0xA2}, char32_t{0x939}, char32_t{0x20AC}, char32_t{0x10348}}) {
    std::string out;
    utf8::append(out, cp);
    const utf8::Decoded d = utf8::decode(out, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(d.length, out.size());
  }
  std::string out;
  // A surrogate and the first number past U+10FFFF have no UTF-8 form.
  utf8::append(out, 0xD800);
  utf8::append(out, 0x110000);
  EXPECT_EQ(out, kFffd + kFffd);
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  // Some literals are split because a hex escape takes in each hex digit that follows: "\xA0"
  // joined to "7000" would be read as one number.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Eau Rouge\t\n", "Eau Rouge"},
      {"\xC2\xA0"
       "7000\xE3\x80\x80",
       "7000"},  // no-break and ideographic space
      {"\xE2\x80\x83"
       "a b\xC2\x85\xE2\x80\xA8",
       "a b"},  // em space; next line, line separator
      {"\xE2\x80\x8B"
       "x\xEF\xBB\xBF",
       "\xE2\x80\x8B"
       "x\xEF\xBB\xBF"},  // zero width and BOM are not white space
      {" \xC0\xA0"
       "x",
       "\xC0\xA0"
       "x"},                           // an overlong space is not a space
      {"\xFF x \xC2", "\xFF x \xC2"},  // stray bytes stay
      {" \xE3\x80\x80 \t", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8Upper, LatinLettersAndTheRestKept) {
  // One letter can become two, as ß gives "SS", so the result is text and not a code point. The
  // distance also varies: é moves by 0x20, ā by 1, and ÿ goes up to U+0178. The sign ÷ lies among
  // the small letters but has no capital.
  const struct {
    char32_t in;
    std::string out;
  } cases[] = {
      {U'a', "A"},         {U'Z', "Z"},         {U'1', "1"},
      {0xDF, "SS"},        {0xE9, "\xC3\x89"},  {0xF7, "\xC3\xB7"},   // ß, é, ÷
      {0xFF, "\xC5\xB8"},  {0x101, "\xC4\x80"}, {0x100, "\xC4\x80"},  // ÿ -> Ÿ, ā -> Ā
      {0x13A, "\xC4\xB9"}, {0x17E, "\xC5\xBD"}, {0x131, "\xC4\xB1"},  // ĺ -> Ĺ, ž -> Ž, dotless i kept
      {0x43B, "\xD0\xBB"},                                            // Cyrillic kept
  };
  for (const auto& c : cases) {
    std::string out;
    utf8::append_upper(out, c.in);
    // The cast is needed because C++20 deletes stream output of char32_t to narrow streams.
    EXPECT_EQ(out, c.out) << std::hex << static_cast<std::uint32_t>(c.in);
  }
}

}  // namespace
}  // namespace velomark
