#pragma once
// accept() of the shell test program, failing on demand as it does in a process out of descriptors.
// The server's code calls it as it calls the system's; when not told to fail, it is the system's.
#include <chrono>
#include <vector>

namespace velomark::test {

// The next `n` calls fail with EMFILE, leaving the connection waiting to be accepted.
void fail_next_accepts(int n);
// When each failed call was made, since the last fail_next_accepts.
std::vector<std::chrono::steady_clock::time_point> failed_accept_times();

}  // namespace velomark::test
