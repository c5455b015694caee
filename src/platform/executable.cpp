#include "platform/executable.h"

#include <mutex>
#include <system_error>

namespace velomark {

namespace {

std::mutex g_args_mu;
std::vector<std::string>& args_store() {
  static std::vector<std::string> args;
  return args;
}

Result<std::filesystem::path> read_self_exe() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"can't find the program's own file: " + ec.message()};
  return p;
}

}  // namespace

Result<std::filesystem::path> current_executable_path() {
  static const Result<std::filesystem::path> path = read_self_exe();
  return path;
}

void remember_process_args(int argc, char** argv) {
  std::lock_guard lk(g_args_mu);
  auto& a = args_store();
  a.clear();
  for (int i = 1; i < argc; ++i) a.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& remembered_process_args() {
  std::lock_guard lk(g_args_mu);
  return args_store();
}

}  // namespace velomark
