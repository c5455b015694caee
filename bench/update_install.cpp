// Downloading and installing a signed update package from a file: feed, as the updater does it for
// a package of the given size (MiB): the time, and the peak resident memory during the install.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "platform/updater.h"
#include "support/files.h"
#include "support/minisign_key.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

namespace {

using namespace velomark;

// Writes and signs one package up front, then times only download_and_install; putting the old
// program back and reading the memory baseline happen while the clock is paused.
void BM_UpdateInstall(benchmark::State& state) {
  // The argument is in MiB, so 64 << 20 gives 67,108,864 bytes.
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  test::TempDir dir;
  test::MinisignKey key;
  const auto package = dir.path() / "velomark-next";
  std::string signature;
  {
    // The literal is split because E is a hex digit and would otherwise be read as part of \x7f.
    // The filler is four bytes short, so header and filler together make exactly the requested
    // size.
    std::string program = std::string(
                              "\x7f"
                              "ELF",
                              4) +
                          std::string(bytes - 4, 'v');
    signature = key.sign(program, "timestamp:1700000000\tfile:velomark\tversion:0.1.3");
    test::write_file(package, program);
  }
  std::filesystem::create_directories(dir.path() / "install");
  UpdaterConfig config;
  config.endpoint = "file://" + dir.file("latest.json");
  config.public_key = key.public_file();
  config.current_version = "0.1.2";
  config.target = "linux-x86_64";
  config.install_path = dir.path() / "install" / "velomark";
  const UpdateInfo update{"0.1.3", std::nullopt, std::nullopt, "file://" + package.string(), signature};

  long peak = 0, before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::write_file(config.install_path, "old program");
    // Without this reset, VmHWM would still hold the peak reached while the package text was built
    // above.
    test::reset_peak_rss();
    before = test::status_kib("VmRSS");
    state.ResumeTiming();
    if (auto r = Updater(config).download_and_install(update); !r) state.SkipWithError(r.error().c_str());
    peak = std::max(peak, test::status_kib("VmHWM"));
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
}

// Wall-clock time is reported because CPU time would leave out waiting for the disk.
BENCHMARK(BM_UpdateInstall)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
