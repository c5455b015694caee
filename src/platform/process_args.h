#pragma once
#include <string>
#include <vector>

namespace velomark {

// The process's arguments, the program path first, as raw bytes.
std::vector<std::string> process_arguments();

}  // namespace velomark
