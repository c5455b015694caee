// Replays telemetry frames (one JSON object per line) through a real recorder on a real database
// file, then prints every lap record the recorder answered and its log. Makes recorder scenarios
// easy to script as fixtures and a user's report easy to reproduce.
//
//   replay_frames [--no-times] FRAMES_FILE|- DATABASE_FILE
//
// Blank lines and lines beginning with '#' are skipped. The database is created and migrated when
// it does not exist yet. Output: "line N: <lap record JSON>" for each answered record, then "log:"
// with the recorder log (without time stamps with --no-times), then the status values.
// Exit status: 0, 1 when some lines could not be read as frames (each reported on standard error,
// the others still replayed), 2 when the files cannot be opened.

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "db/database.h"
#include "db/db_handle.h"
#include "recorder/horizon/horizon_hooks.h"
#include "recorder/lap_store.h"
#include "recorder/recorder.h"
#include "telemetry/frame_reader.h"

namespace {

int usage() {
  std::cerr << "usage: replay_frames [--no-times] FRAMES_FILE|- DATABASE_FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velomark;

  bool noTimes = false;
  std::string framesPath;
  std::string dbPath;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-times") {
      noTimes = true;
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else if (framesPath.empty()) {
      framesPath = arg;
    } else if (dbPath.empty()) {
      dbPath = arg;
    } else {
      return usage();
    }
  }
  if (framesPath.empty() || dbPath.empty()) return usage();

  std::ifstream file;
  std::istream* in = &std::cin;
  if (framesPath != "-") {
    file.open(framesPath);
    if (!file) {
      std::cerr << "replay_frames: cannot open " << framesPath << '\n';
      return 2;
    }
    in = &file;
  }

  auto conn = open_database(dbPath);
  if (!conn.ok()) {
    std::cerr << "replay_frames: cannot open the database " << dbPath << ": " << conn.error() << '\n';
    return 2;
  }
  RecorderState state(std::make_shared<DbHandle>(std::move(conn).value()));
  // The Forza Horizon steps; sessions are not named from routes here.
  state.gameHooks.push_back(&horizon_hooks());

  int bad = 0;
  std::size_t frames = 0;
  std::string text;
  for (std::size_t lineNo = 1; std::getline(*in, text); ++lineNo) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos || text[first] == '#') continue;
    auto frame = read_frame_json(text);
    if (!frame.ok()) {
      std::cerr << "line " << lineNo << ": " << frame.error() << '\n';
      ++bad;
      continue;
    }
    ++frames;
    for (const LapRecord& lap : recorder_on_frame(state, *frame)) {
      std::cout << "line " << lineNo << ": " << lap_record_to_json(lap) << '\n';
    }
  }

  std::cout << "log:\n";
  for (const std::string& line : recorder_log_lines(state)) {
    std::cout << "  " << (noTimes ? line.substr(line.find('|') + 1) : line) << '\n';
  }
  const auto session = recorder_session_row_id(state);
  std::cout << "frames: " << frames << "\nsession: " << (session ? std::to_string(*session) : "null")
            << "\nlaps saved: " << recorder_laps_saved(state)
            << "\ncurrent lap samples: " << recorder_current_lap_samples(state) << '\n';
  return bad ? 1 : 0;
}
