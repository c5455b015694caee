#pragma once
// Whole files as text, for tests that write inputs and read back what the code wrote.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velomark::test {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's content with `text`.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace velomark::test
