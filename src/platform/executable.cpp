/*
 * Reads the kernel's link to the running program once and keeps that first answer, even a failure,
 * for the life of the process.
 */
#include "platform/executable.h"

#include <system_error>

namespace velomark {

namespace {

Result<std::filesystem::path> read_self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"can't find the program's own file: " + ec.message()};
  return p;
}

}  // namespace

Result<std::filesystem::path> current_executable_path() {
  static const Result<std::filesystem::path> kPath = read_self_exe();
  return kPath;
}

}  // namespace velomark
