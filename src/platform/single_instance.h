#pragma once
// One running instance per user: the first start holds a lock file and listens on a Unix socket
// beside it; a later start sends its arguments and working folder over that socket and ends.
// Both ends check that the other belongs to the same user.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace velomark {

using SecondInstanceCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  std::filesystem::path dir;  // private to the user
  std::string name;           // the files are <name>.lock and <name>.sock
  // How long a later start keeps trying to reach the running one (which may still be starting).
  int connect_timeout_ms = 3000;
};

// $XDG_RUNTIME_DIR when set, absolute and present, else the data folder (created when missing).
Result<SingleInstanceOptions> default_single_instance_options();

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // primary: this process is the running instance and `on_second` is called (on the guard's own
  // thread) for every later start. Otherwise the running instance has received `args` and `cwd`
  // and this process should end with exit code 0.
  struct Claim {
    bool primary = false;
    std::unique_ptr<SingleInstance> guard;  // set when primary
  };
  static Result<Claim> claim(const SingleInstanceOptions& options, const std::vector<std::string>& args,
                             const std::string& cwd, SecondInstanceCallback on_second);

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velomark
