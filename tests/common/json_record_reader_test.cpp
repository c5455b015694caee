#include "common/json_record_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace velomark::detail {
namespace {

// One field of every kind, read into fresh targets.
struct Record {
  float f = -1.0f;
  std::uint8_t u = 7;
  std::array<float, 4> q{};
  std::vector<float> fa;
  std::vector<std::uint32_t> ua;
  std::vector<std::int8_t> ia;

  std::array<FieldSpec, 6> fields() {
    return {{{"f", FieldKind::F32, &f},
             {"u", FieldKind::U8, &u},
             {"q", FieldKind::F32Quad, &q},
             {"fa", FieldKind::F32Array, &fa},
             {"ua", FieldKind::U32Array, &ua},
             {"ia", FieldKind::I8Array, &ia}}};
  }
};

std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

// The fast path must give the general parser's verdict and, on success, the same bits.
TEST(JsonRecordReader, AgreesWithTheGeneralParser) {
  const std::string base = R"("u":3,"q":[1,2,3,4],"ua":[0,4294967295],"ia":[-128,127])";
  const std::string texts[] = {
      // The fast path's own shape, with every number form.
      "{\"f\":0.1," + base + ",\"fa\":[0,-0,-0.0,1e3,1E-3,2.5e+2,-7,18446744073709551615,0.30000001192092896]}",
      " \t\r\n{ \"fa\" : [ 1 , 2 ] ,\"f\":1," + base + " } \n",
      R"([1.5,200,[9,8,7,6],[1,2],[3],[-1]])",
      // Unknown members of every kind, nested, skipped.
      "{\"f\":1,\"x\":{\"a\":[true,false,null,\"s\",{}],\"b\":[]}," + base + ",\"fa\":[]}",
      // Shapes left to the general parser: escapes and non-ASCII text, out-of-range numbers,
      // integers beyond 64 bits, deep nesting, a byte-order mark. Each after a column was read.
      "{\"fa\":[1,2,3],\"f\":1," + base + ",\"n\\u00e9\":1}",
      "{\"fa\":[1,2,3],\"f\":1," + base + ",\"n\xc3\xa9\":\"\xc3\xa9\"}",
      "{\"fa\":[1,2,3],\"f\":1e39," + base + "}",
      "{\"fa\":[1e-50,-1e-50,1e-40,3.4028236e38],\"f\":-1e400," + base + "}",
      "{\"fa\":[18446744073709551616,-9223372036854775809],\"f\":1," + base + "}",
      "{\"fa\":[1],\"f\":1," + base + ",\"deep\":" + std::string(40, '[') + std::string(40, ']') + "}",
      "\xef\xbb\xbf{\"fa\":[1],\"f\":1," + base + "}",
      // Refused by both.
      "{\"fa\":[1,],\"f\":1," + base + "}",
      "{\"fa\":[01],\"f\":1," + base + "}",
      "{\"fa\":[1.],\"f\":1," + base + "}",
      "{\"fa\":[.5],\"f\":1," + base + "}",
      "{\"fa\":[+1],\"f\":1," + base + "}",
      "{\"fa\":[1],\"f\":1," + base + "} x",
      "{\"fa\":[1],\"f\":1," + base + ",}",
      "{\"fa\":[1],\"fa\":[2],\"f\":1," + base + "}",
      "{\"fa\":[null],\"f\":1," + base + "}",
      "{\"fa\":[1],\"f\":1," + base,
      "{\"fa\":[1],\"f\":1,\"u\":256,\"q\":[1,2,3,4],\"ua\":[0],\"ia\":[0]}",
      "{\"fa\":[1],\"f\":1,\"u\":1,\"q\":[1,2,3],\"ua\":[0],\"ia\":[0]}",
      "{\"fa\":[1],\"f\":1,\"u\":1,\"q\":[1,2,3,4],\"ua\":[1.0],\"ia\":[0]}",
      "{\"fa\":[1],\"f\":1,\"u\":1,\"q\":[1,2,3,4],\"ua\":[0],\"ia\":[-129]}",
      "{\"fa\":[1],\"f\":1,\"x\":\"a\nb\"," + base + "}",
      "",
      "5",
      "[]",
  };
  for (const std::string& text : texts) {
    Record fast;
    Record general;
    auto fast_fields = fast.fields();
    auto general_fields = general.fields();
    const bool fast_ok = read_json_record(text, fast_fields);
    const bool general_ok = read_json_record_general(text, general_fields);
    ASSERT_EQ(fast_ok, general_ok) << text;
    if (!general_ok) continue;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fast.f), std::bit_cast<std::uint32_t>(general.f)) << text;
    EXPECT_EQ(fast.u, general.u) << text;
    EXPECT_EQ(bits({fast.q.begin(), fast.q.end()}), bits({general.q.begin(), general.q.end()})) << text;
    EXPECT_EQ(bits(fast.fa), bits(general.fa)) << text;
    EXPECT_EQ(fast.ua, general.ua) << text;
    EXPECT_EQ(fast.ia, general.ia) << text;
  }
}

// A read that the fast path gives up on part-way must not keep what it had read.
TEST(JsonRecordReader, LateFallbackKeepsNoPartialColumns) {
  Record r;
  auto fields = r.fields();
  const std::string text = R"({"fa":[1,2,3],"ua":[5],"ia":[1],"f":2,"u":1,"q":[1,2,3,4],"note":"caf\u00e9"})";
  ASSERT_TRUE(read_json_record(text, fields));
  EXPECT_EQ(r.fa, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(r.ua, (std::vector<std::uint32_t>{5}));
  EXPECT_EQ(r.ia, (std::vector<std::int8_t>{1}));
}

}  // namespace
}  // namespace velomark::detail
