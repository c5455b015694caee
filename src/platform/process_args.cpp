/*
 * Rebuilds the argument list by splitting the kernel's record of the command line at its NUL
 * bytes; when that record cannot be read, the list is empty.
 */
#include "platform/process_args.h"

#include <fstream>
#include <iterator>

namespace velomark {

std::vector<std::string> process_arguments() {
  // NUL-separated, as the kernel keeps them.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    // Empty arguments survive: "a\0\0b\0" gives "a", "" and "b".
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace velomark
