#include "cloud/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace velomark {

std::string gzip_compress(std::string_view data) {
  z_stream zs{};
  // 15 window bits + 16: a gzip wrapper instead of zlib's.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("could not start the compressor");
  gz_header header{};
  header.os = 255;  // unknown: the bytes do not depend on the machine that sent them
  deflateSetHeader(&zs, &header);

  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc;
  while ((rc = deflate(&zs, Z_FINISH)) == Z_OK) {
    // deflateBound is an upper bound, but keep going if a zlib build disagrees.
    const size_t used = out.size() - zs.avail_out;
    out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(out.size() - used);
  }
  const size_t used = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("could not compress the trace");
  out.resize(used);
  return out;
}

}  // namespace velomark
