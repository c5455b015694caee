#pragma once
// One gzip member (RFC 1952) in memory, with a fixed header: no name, no time stamp, OS 255.
#include <string>
#include <string_view>

namespace velomark {

// DEFLATE level 6. Throws std::runtime_error only when zlib cannot allocate.
std::string gzip_compress(std::string_view data);

}  // namespace velomark
