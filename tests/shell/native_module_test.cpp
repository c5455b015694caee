// The loader of the window module: where it looks, and what each kind of wrong module gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/version.h"
#include "shell/native_module.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

namespace fs = std::filesystem;

const fs::path kFakes = fs::path(VELOMARK_BINARY_DIR) / "tests" / "fake_window_modules";

// An install: <prefix>/bin/velomark, the module next to it or in <prefix>/lib/velomark.
struct Install {
  test::TempDir dir;
  fs::path program() const { return dir.path() / "bin" / "velomark"; }
  fs::path beside() const { return dir.path() / "bin" / kNativeModuleFile; }
  fs::path in_lib() const { return dir.path() / "lib" / "velomark" / kNativeModuleFile; }
  void put(const fs::path& from, const fs::path& to) const {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
  }
};

TEST(NativeModule, LooksNextToTheProgramThenInTheInstallsLibFolder) {
  Install in;
  EXPECT_EQ(native_module_paths(in.program()), (std::vector<fs::path>{in.beside(), in.in_lib()}));

  // Only in the lib folder: found there.
  in.put(kFakes / "fitting.so", in.in_lib());
  auto from_lib = load_native_module(native_module_paths(in.program()));
  ASSERT_TRUE(from_lib) << from_lib.error();
  FrontendContext ctx;
  ctx.origin = "http://127.0.0.1:1";
  auto frontend = (*from_lib)->make_frontend(ctx);
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error(), "fake window module of " + std::string(kVersion) + " asked for http://127.0.0.1:1");

  // Next to the program wins over the lib folder: a wrong one there is not skipped.
  in.put(kFakes / "other_abi.so", in.beside());
  auto beside = load_native_module(native_module_paths(in.program()));
  ASSERT_FALSE(beside);
  EXPECT_NE(beside.error().find(in.beside().string()), std::string::npos) << beside.error();
}

// An update replaces the program file only; the module of the release before still serves.
TEST(NativeModule, AModuleOfAnotherReleaseWithTheSameAbiServes) {
  Install in;
  in.put(kFakes / "other_release.so", in.beside());
  auto loaded = load_native_module(native_module_paths(in.program()));
  ASSERT_TRUE(loaded) << loaded.error();
  auto frontend = (*loaded)->make_frontend(FrontendContext{});
  ASSERT_FALSE(frontend);
  EXPECT_EQ(frontend.error().rfind("fake window module of 0.0.1 asked for", 0), 0u) << frontend.error();
}

TEST(NativeModule, EveryWrongModuleGivesAnErrorNamingIt) {
  struct Case {
    const char* what;
    std::string fake;  // a built stand-in; empty: a text file; "-": none at all
    std::string error_start;
    std::string error_end;
  };
  const std::string other_abi =
      " (Velomark 0.0.1) does not fit this Velomark (" + std::string(kVersion) + "); reinstall Velomark";
  const Case cases[] = {
      {"missing", "-", "cannot find the window module velomark-gtk.so (looked in ", "/lib/velomark)"},
      {"not a shared object", "", "cannot load the window module ", ""},
      {"no entry point", "no_entry.so", "the window module ", " is not one of Velomark's"},
      {"another ABI", "other_abi.so", "the window module ", other_abi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install in;
    if (c.fake.empty()) {
      fs::create_directories(in.beside().parent_path());
      std::ofstream(in.beside()) << "not a library\n";
    } else if (c.fake != "-") {
      in.put(kFakes / c.fake, in.beside());
    }
    auto loaded = load_native_module(native_module_paths(in.program()));
    ASSERT_FALSE(loaded);
    const std::string& e = loaded.error();
    EXPECT_EQ(e.rfind(c.error_start, 0), 0u) << e;
    EXPECT_TRUE(e.size() >= c.error_end.size() &&
                e.compare(e.size() - c.error_end.size(), std::string::npos, c.error_end) == 0)
        << e;
    // The path it looked at, so that the user knows which file is wrong or where it should be.
    const std::string named = c.fake == "-" ? in.beside().parent_path().string() : in.beside().string();
    EXPECT_NE(e.find(named), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace velomark
