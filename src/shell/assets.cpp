/*
 * Maps a request path to an embedded file and supplies what is needed to serve it: content type,
 * cache policy and the unpacked bytes. Lookups return pointers into the caller's file table, so
 * that table must outlive them.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "shell/embedded_assets.h"

namespace velomark {

namespace {

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

}  // namespace

// Tries the exact path first, then page names: "/docs/" becomes "/docs.html", then
// "/docs/index.html". Unknown paths end at the index page, so null means that the table has no
// "/index.html".
const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> files, std::string_view path) {
  if (path.empty() || path == "/") return find_exact(files, "/index.html");
  if (const auto* f = find_exact(files, path)) return f;
  std::string p(path);
  if (p.back() == '/') p.pop_back();
  if (const auto* f = find_exact(files, p + ".html")) return f;
  if (const auto* f = find_exact(files, p + "/index.html")) return f;
  return find_exact(files, "/index.html");
}

std::string_view content_type_for(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  // Taking unsigned char matters: passing tolower a negative char is undefined.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"},     {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},      {"ico", "image/x-icon"},      {"woff", "font/woff"},
      {"woff2", "font/woff2"},     {"ttf", "font/ttf"},          {"otf", "font/otf"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
  };
  for (const auto& e : kTypes) {
    if (e.ext == ext) return e.type;
  }
  return "application/octet-stream";
}

std::string_view cache_control_for(std::string_view path) {
  // The bundler names each file under /assets/ after its content, so a name never takes another content.
  // The page and the unnamed files are asked for again each time, or an update would keep old pages.
  if (path.starts_with("/assets/")) return "public, max-age=31536000, immutable";
  return "no-cache";
}

std::optional<std::string> decompress_asset(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out. Output larger
  // than file.size fails in the decoder, and shorter output is caught by the comparison below.
  size_t decoded = out.size();
  const auto rc =
      BrotliDecoderDecompress(file.brotli_size, file.brotli, &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) return std::nullopt;
  return out;
}

}  // namespace velomark
