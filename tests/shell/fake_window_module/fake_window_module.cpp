// Stand-ins for the window module, one build per FAKE_* form, for the loader's tests: one that fits
// (its frontend fails, naming the origin it was given), one of another release with the same ABI,
// one of another ABI, and a shared object without the entry point.
#include "common/version.h"
#include "shell/native_module.h"

#ifndef FAKE_NO_ENTRY
namespace {

#ifdef FAKE_OTHER_ABI
constexpr uint32_t kAbi = velomark::kNativeModuleAbi + 1;
#else
constexpr uint32_t kAbi = velomark::kNativeModuleAbi;
#endif

#if defined(FAKE_OTHER_RELEASE) || defined(FAKE_OTHER_ABI)
constexpr const char* kModuleVersion = "0.0.1";
#else
constexpr const char* kModuleVersion = velomark::kVersion;
#endif

velomark::Result<std::unique_ptr<velomark::Frontend>> make(velomark::FrontendContext ctx) {
  return velomark::Error{std::string("fake window module of ") + kModuleVersion + " asked for " + ctx.origin};
}

constexpr velomark::NativeModule kModule{kAbi, kModuleVersion, &make};

}  // namespace

extern "C" __attribute__((visibility("default"))) const velomark::NativeModule* velomark_native_module() {
  return &kModule;
}
#else
extern "C" __attribute__((visibility("default"))) int velomark_something_else() { return 1; }
#endif
