/*
 * Turns raw bytes into valid UTF-8 and strips Unicode white space from both ends. utf8_lossy
 * copies well-formed sequences and replaces the rest, while trim_unicode_space decodes code points
 * on the assumption that its text is already valid. Raw bytes therefore go through utf8_lossy
 * first and are trimmed after.
 */
#include "telemetry/f1/text.h"

#include <cstdint>

namespace velomark::f1 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white_space(std::uint32_t cp) noexcept {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Length of a UTF-8 sequence by its lead byte (input is valid UTF-8).
std::size_t seq_len(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Keeps the payload bits of each byte and joins them: E3 80 80 gives 3 << 12 = U+3000, which
// counts as white space. The caller checks that all len bytes exist.
std::uint32_t code_point(std::string_view s, std::size_t at, std::size_t len) noexcept {
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
    switch (len) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

}  // namespace

std::string utf8_lossy(std::span<const unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t need = 0;
        // The narrowed ranges keep out what is not valid UTF-8: overlong forms after E0 and F0,
        // surrogates after ED, and values above U+10FFFF after F4.
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2, lo = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            need = 2;
        } else if (lead == 0xED) {
            need = 2, hi = 0x9F;
        } else if (lead == 0xF0) {
            need = 3, lo = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3, hi = 0x8F;
        } else {
            out.append(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            const unsigned char lower = k == 0 ? lo : 0x80;
            const unsigned char upper = k == 0 ? hi : 0xBF;
            if (j >= n || bytes[j] < lower || bytes[j] > upper) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), need + 1);
        } else {
            out.append(kReplacement);
        }
        // On a failure j rests on the byte that did not fit, and decoding resumes there: E2 82 41
        // gives one replacement character and then "A". As j is at least i + 1, the loop moves on.
        i = j;
    }
    return out;
}

// The result is a view into text, so the caller must keep that storage alive. Text of white space
// alone gives an empty view.
std::string_view trim_unicode_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = seq_len(static_cast<unsigned char>(text[begin]));
        if (begin + len > text.size() || !is_white_space(code_point(text, begin, len))) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence.
        std::size_t at = end - 1;
        while (at > begin && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        const std::size_t len = end - at;
        // The length test stops the trim at a malformed tail instead of decoding it.
        if (len != seq_len(static_cast<unsigned char>(text[at])) || !is_white_space(code_point(text, at, len))) break;
        end = at;
    }
    return text.substr(begin, end - begin);
}

}  // namespace velomark::f1
