#include "shell/native_module.h"

#include <dlfcn.h>

#include <string>
#include <system_error>

#include "common/version.h"
#include "platform/executable.h"

namespace velomark {

std::vector<std::filesystem::path> native_module_paths(const std::filesystem::path& program) {
  const auto folder = program.parent_path();
  return {folder / kNativeModuleFile, folder.parent_path() / "lib" / "velomark" / kNativeModuleFile};
}

Result<const NativeModule*> load_native_module(const std::vector<std::filesystem::path>& paths) {
  const std::filesystem::path* found = nullptr;
  for (const auto& p : paths) {
    std::error_code ec;
    if (std::filesystem::exists(p, ec)) {
      found = &p;
      break;
    }
  }
  if (!found) {
    std::string where;
    for (const auto& p : paths) where += (where.empty() ? "" : " or ") + p.parent_path().string();
    return Error{std::string("cannot find the window module ") + kNativeModuleFile + " (looked in " + where + ")"};
  }
  const std::string path = found->string();
  // Never closed, even when it turns out to be the wrong one: libraries it brought in may have
  // registered themselves with GLib.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    return Error{"cannot load the window module " + path + ": " + (why ? why : "unknown error")};
  }
  auto entry = reinterpret_cast<decltype(&velomark_native_module)>(dlsym(handle, kNativeModuleEntry));
  const NativeModule* module = entry ? entry() : nullptr;
  if (!module) return Error{"the window module " + path + " is not one of Velomark's"};
  // The ABI alone decides: an update replaces the program file only, and the module it leaves
  // behind keeps serving while the ABI holds.
  if (module->abi != kNativeModuleAbi || !module->make_frontend) {
    const std::string built_for = module->version ? module->version : "?";
    return Error{"the window module " + path + " (Velomark " + built_for + ") does not fit this Velomark (" + kVersion +
                 "); reinstall Velomark"};
  }
  return module;
}

Result<std::unique_ptr<Frontend>> make_native_frontend(FrontendContext ctx) {
  VELOMARK_TRY(program, current_executable_path());
  VELOMARK_TRY(module, load_native_module(native_module_paths(*program)));
  return (*module)->make_frontend(std::move(ctx));
}

}  // namespace velomark
