#pragma once
// The web interface's files, stored Brotli-compressed inside the program.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velomark {

struct EmbeddedFile {
  std::string_view path;  // begins with "/"
  const unsigned char* brotli;
  size_t brotli_size;
  size_t size;  // decompressed
};

// The table compiled from the web build (generated at build time).
std::span<const EmbeddedFile> embedded_web_files();

// Finds the file for a request path: the exact path; else path + ".html", path + "/index.html",
// and finally "/index.html". An empty path or "/" is "/index.html".
const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> files, std::string_view path);

// The content type for a file name by its extension.
std::string_view content_type_for(std::string_view path);

// How long a browser may keep a file without asking again, by the file served (not the path asked for).
std::string_view cache_control_for(std::string_view path);

// Decompresses a file; nullopt when its data is damaged.
std::optional<std::string> decompress_asset(const EmbeddedFile& file);

}  // namespace velomark
