/*
 * Works on UTF-8 one sequence at a time. Validation, repair and trimming all go through decode,
 * which reports a length of at least 1 even for bad bytes, so loops that advance by it always end.
 * append is the way back from code point to bytes, and append_upper maps a letter before handing
 * it over. No state is kept between calls.
 */
#include "common/utf8.h"

namespace velomark::utf8 {

Decoded decode(std::string_view s, std::size_t i) noexcept {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return {lead, 1, true};
  // The allowed range of the second byte narrows for E0, ED, F0 and F4, which rules out overlong
  // forms, surrogates and values past U+10FFFF while the sequence is read.
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  // C0 and C1 could only begin overlong two-byte forms, so leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    const unsigned char lower = k == 0 ? lo : 0x80;
    const unsigned char upper = k == 0 ? hi : 0xBF;
    // The offending byte is left out of the length, so it is decoded afresh: E2 82 41 gives an
    // invalid length of 2, then "A".
    if (j >= s.size() || at(j) < lower || at(j) > upper) return {kReplacement, j - i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (at(j) & 0x3F);
  }
  return {cp, need + 1, true};
}

bool is_valid(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode(bytes, i);
    if (d.valid)
      out.append(bytes, i, d.length);
    else
      out.append(kReplacementText);
    i += d.length;
  }
  return out;
}

void append(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the output stays well-formed for every input.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // 0x20AC splits into 2, 2 and 0x2C, written as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  while (!s.empty()) {
    const Decoded d = decode(s, 0);
    if (!d.valid || !is_white_space(d.code_point)) break;
    s.remove_prefix(d.length);
  }
  while (!s.empty()) {
    // Step back over at most three continuation bytes to where the last sequence would begin.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The sequence must end exactly at the end of the text. For a blank followed by a stray 80,
    // decoding at the blank gives length 1 of 2 bytes, so trimming stops and both stay.
    const Decoded d = decode(s, start);
    if (!d.valid || start + d.length != s.size() || !is_white_space(d.code_point)) break;
    s.remove_suffix(d.length);
  }
  return s;
}

void append_upper(std::string& out, char32_t c) {
  if (c >= 'a' && c <= 'z') {
    c -= 0x20;
  } else if (c == 0xDF) {
    // The one case that yields two characters, so it returns before the single append below.
    out += "SS";
    return;
  } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
    // 0xF7 is the division sign, which sits among the lower-case letters but has no upper case.
    c -= 0x20;
  } else if (c == 0xFF) {
    // The upper case of ÿ lies outside Latin-1, so the offset of 0x20 does not apply.
    c = 0x178;
  } else if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs upper/lower case by parity; the parity flips in two runs.
    const bool lower_is_even = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // Usually the odd one is lower case, 0x101 becoming 0x100; in the flipped runs the even one
    // is, 0x13A becoming 0x139.
    if (lower_is_even ? (c % 2 == 0) : (c % 2 == 1)) c -= 1;
  }
  append(out, c);
}

std::string_view prefix(std::string_view s, std::size_t count) noexcept {
  std::size_t i = 0;
  // Counts a lead byte and then skips its continuation bytes; a count beyond the text returns all
  // of it.
  for (std::size_t chars = 0; i < s.size() && chars < count; ++chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

}  // namespace velomark::utf8
