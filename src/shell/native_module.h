#pragma once
// The native windows (GTK, WebKitGTK) live in a module of their own, velomark-gtk.so, loaded when
// the first native window is about to open: a program that serves only browsers never maps them.
// The module exports one C function answering a NativeModule; its ABI number must match the
// program's, because what it passes (Frontend, FrontendContext) are C++ types.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/result.h"
#include "shell/window.h"

namespace velomark {

// Raised whenever NativeModule or a type it passes changes.
inline constexpr uint32_t kNativeModuleAbi = 1;
inline constexpr const char* kNativeModuleFile = "velomark-gtk.so";
inline constexpr const char* kNativeModuleEntry = "velomark_native_module";

// `abi` and `version` come first and stay so: any module can be asked for them.
struct NativeModule {
  uint32_t abi;
  const char* version;  // of the program it was built with, for messages
  Result<std::unique_ptr<Frontend>> (*make_frontend)(FrontendContext ctx);
};

// Where the module is looked for, in order: next to the program, then in the lib folder of an
// install (<prefix>/bin/velomark, <prefix>/lib/velomark/velomark-gtk.so).
std::vector<std::filesystem::path> native_module_paths(const std::filesystem::path& program);

// Loads the module from the first of `paths` that exists and checks that it fits this program. A loaded module stays
// loaded: GTK cannot be unloaded.
Result<const NativeModule*> load_native_module(const std::vector<std::filesystem::path>& paths);

}  // namespace velomark

extern "C" {
// The module's one export.
const velomark::NativeModule* velomark_native_module();
}
