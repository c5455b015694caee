// acc_shm: publishes ACC shared-memory pages from a script, so the program can be driven without the game.
//
// Usage: acc_shm [--names PHYSICS,GRAPHICS,STATIC] SCRIPT   (SCRIPT "-" reads standard input)
// Script lines (blank lines and lines starting with # are ignored):
//   create                         create the three objects with their page sizes
//   track ID | car ID              static page texts
//   set PAGE OFFSET s32|f32 VALUE  one field (PAGE: physics, graphics, static)
//   text PAGE OFFSET TEXT          a UTF-16 text field
//   write                          publish the pages as set so far
//   drive LAPS LAP_MS [RATE]       drive LAPS laps of LAP_MS each from the line, publishing a new physics
//                                  update every 16 ms; RATE is game milliseconds per real millisecond (default 1)
//   sleep MS                       wait
//   resize PAGE BYTES              change an object's size (tests of damaged objects)
//   remove                         delete the objects
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "acc_shm/shm_writer.h"

using namespace velomark;
using namespace velomark::acc;

namespace {

int page_index(const std::string& page) {
  if (page == "physics") return 0;
  if (page == "graphics") return 1;
  if (page == "static") return 2;
  throw std::runtime_error("unknown page " + page);
}

void set_field(AccPages& pg, int which, std::size_t off, const std::string& type, const std::string& value) {
  auto apply = [&](auto& page) {
    if (off + 4 > page.size()) throw std::runtime_error("offset outside the page");
    if (type == "s32")
      AccPages::put<int32_t>(page, off, static_cast<int32_t>(std::stol(value)));
    else if (type == "f32")
      AccPages::put<float>(page, off, std::stof(value));
    else
      throw std::runtime_error("unknown type " + type);
  };
  if (which == 0)
    apply(pg.physics);
  else if (which == 1)
    apply(pg.graphics);
  else
    apply(pg.statics);
}

void drive(AccShmWriter& w, AccPages& pg, int laps, int lap_ms, double rate) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  int32_t id = 1;
  AccPages::put<int32_t>(pg.graphics, graphics::kStatus, kStatusLive);
  for (;;) {
    const double real_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    const auto game_ms = static_cast<int64_t>(real_ms * rate);
    const int completed = static_cast<int>(game_ms / lap_ms);
    const bool done = completed >= laps;
    const int in_lap = done ? lap_ms : static_cast<int>(game_ms % lap_ms);
    const float pos = static_cast<float>(in_lap) / static_cast<float>(lap_ms);
    AccPages::put<int32_t>(pg.physics, physics::kPacketId, id++);
    AccPages::put<float>(pg.physics, physics::kSpeedKmh, 150.0f + 50.0f * pos);
    AccPages::put<int32_t>(pg.physics, physics::kRpm, 6000 + static_cast<int>(2000 * pos));
    AccPages::put<int32_t>(pg.physics, physics::kGear, 5);
    AccPages::put<float>(pg.physics, physics::kThrottle, 0.8f);
    AccPages::put<int32_t>(pg.graphics, graphics::kCompletedLaps, done ? laps : completed);
    AccPages::put<int32_t>(pg.graphics, graphics::kCurrentTimeMs, done ? 0 : in_lap);
    if (completed > 0) AccPages::put<int32_t>(pg.graphics, graphics::kLastTimeMs, lap_ms);
    if (completed > 0) AccPages::put<int32_t>(pg.graphics, graphics::kBestTimeMs, lap_ms);
    AccPages::put<int32_t>(pg.graphics, graphics::kCurrentSectorIndex, pos < 1.0f / 3 ? 0 : pos < 2.0f / 3 ? 1 : 2);
    AccPages::put<float>(pg.graphics, graphics::kNormalizedCarPosition, done ? 0.0f : pos);
    AccPages::put<float>(pg.graphics, graphics::kCarCoordinates, 1000.0f * pos);
    AccPages::put<float>(pg.graphics, graphics::kCarCoordinates + 8, 500.0f * pos);
    w.write(pg);
    if (done) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string names = std::string(kPhysicsPage) + "," + std::string(kGraphicsPage) + "," + std::string(kStaticPage);
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--names" && i + 1 < argc)
      names = argv[++i];
    else
      script_path = arg;
  }
  if (script_path.empty()) {
    std::cerr << "usage: acc_shm [--names PHYSICS,GRAPHICS,STATIC] SCRIPT\n";
    return 2;
  }
  std::string n[3];
  std::stringstream ns(names);
  for (auto& s : n) std::getline(ns, s, ',');
  AccShmWriter writer(n[0], n[1], n[2]);
  AccPages pages = AccPages::live("", "");
  AccPages::put<int32_t>(pages.graphics, graphics::kStatus, 0);

  std::ifstream file;
  std::istream* in = &std::cin;
  if (script_path != "-") {
    file.open(script_path);
    if (!file) {
      std::cerr << "cannot open " << script_path << "\n";
      return 2;
    }
    in = &file;
  }
  std::string line;
  int line_no = 0;
  try {
    while (std::getline(*in, line)) {
      ++line_no;
      std::istringstream ls(line);
      std::string cmd;
      if (!(ls >> cmd) || cmd[0] == '#') continue;
      if (cmd == "create") {
        writer.create();
      } else if (cmd == "track" || cmd == "car") {
        std::string id;
        ls >> id;
        AccPages::put_ascii(pages.statics, cmd == "track" ? statics::kTrack : statics::kCarModel, id);
      } else if (cmd == "set") {
        std::string page, type, value;
        std::size_t off = 0;
        ls >> page >> off >> type >> value;
        set_field(pages, page_index(page), off, type, value);
      } else if (cmd == "text") {
        std::string page, text;
        std::size_t off = 0;
        ls >> page >> off;
        std::getline(ls >> std::ws, text);
        const int which = page_index(page);
        if (which == 0)
          AccPages::put_ascii(pages.physics, off, text);
        else if (which == 1)
          AccPages::put_ascii(pages.graphics, off, text);
        else
          AccPages::put_ascii(pages.statics, off, text);
      } else if (cmd == "write") {
        writer.write(pages);
      } else if (cmd == "drive") {
        int laps = 1, lap_ms = 60000;
        double rate = 1.0;
        ls >> laps >> lap_ms;
        if (!(ls >> rate)) rate = 1.0;
        drive(writer, pages, laps, lap_ms, rate);
      } else if (cmd == "sleep") {
        int ms = 0;
        ls >> ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      } else if (cmd == "resize") {
        std::string page;
        std::size_t bytes = 0;
        ls >> page >> bytes;
        writer.resize(page_index(page), bytes);
      } else if (cmd == "remove") {
        writer.remove();
      } else {
        throw std::runtime_error("unknown command " + cmd);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "line " << line_no << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
