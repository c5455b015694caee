/*
 * Creates a randomly named folder under the system's temporary directory and deletes it with
 * everything in it when the owning object is destroyed.
 */
#pragma once
// Temporary folders for tests that need real database files.
#include <filesystem>
#include <random>
#include <string>

namespace velomark::test {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("velomark-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code, a failed removal is ignored; an exception leaving a destructor would end
    // the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace velomark::test
