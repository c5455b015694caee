/*
 * Runs the export_lap_csv command on a harness's stored laps and compares both the answer text and
 * the files on disk. ExportTest gives each of its tests its own harness and its own output folder,
 * so a full folder listing can show whether an export left something extra behind. The failure
 * tests put a file or other entry in place first, then check that it survived the refused export.
 * The last tests skip the command and call the text builder and the number formatters directly
 * with hand-made values.
 */
#include "commands/export_commands.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/local_data_harness.h"
#include "support/files.h"
#include "support/ordinary_user.h"

namespace velomark {
namespace {

namespace fs = std::filesystem;
using test::LocalDataHarness;
using test::read_file;
using test::write_file;

// Directory iteration has no defined order, so the names are sorted to compare with a fixed list.
// Links, folders and dot files are listed too, so a leftover temporary file cannot hide.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Expected bytes for lap 2, shared by several tests. The first two lines alone take 50 + 63 = 113
// bytes, which matters to the file size limit test below.
const std::string kLap2Csv =
    "# Velomark lap export: f1_24 Monza lap 2 82000 ms\n"
    "distance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z\n"
    "0.0,0,100.1,0.062,0.000,-0.000,3,7250,-12.2,1.0\n"
    "0.2,16,-0.0,1.000,0.188,0.250,4,10500.5,3.2,-0.1\n"
    "12.4,33,250.0,0.500,0.312,-1.000,-1,0.1,0.0,100000.0\n";

class ExportTest : public ::testing::Test {
 protected:
  CommandAnswer export_lap(std::int64_t id, const fs::path& path) {
    return h_.run("export_lap_csv", {{"id", id}, {"path", path.string()}});
  }
  LocalDataHarness h_;
  test::TempDir out_;
};

TEST_F(ExportTest, WritesTheLapAndItsTraceExactly) {
  // One decimal and three decimals of the float's exact value, exact ties to even (0.25, 0.0625,
  // 0.1875, -12.25), a minus sign kept on zero, rpm in its shortest form without ".0".
  const fs::path target = out_.path() / "lap2.csv";
  const CommandAnswer a = export_lap(2, target);
  ASSERT_TRUE(a.ok) << a.text;
  // Success carries no value, so the answer is the JSON null.
  EXPECT_EQ(a.text, "null");
  EXPECT_EQ(read_file(target), kLap2Csv);
  EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{"lap2.csv"});
}

TEST_F(ExportTest, UnreadableTraceGivesTitleAndColumnLinesOnlyAndInvalidIsMarked) {
  const fs::path target = out_.path() / "lap3.csv";
  // A lap without usable samples is still a successful export, not an error.
  ASSERT_TRUE(export_lap(3, target).ok);
  EXPECT_EQ(read_file(target),
            "# Velomark lap export: f1_24 Monza lap 3 80000 ms (invalid)\n"
            "distance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z\n");
}

TEST_F(ExportTest, MissingFolderAnswersTheSystemText) {
  const CommandAnswer a = export_lap(2, out_.path() / "missing" / "lap.csv");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "No such file or directory (os error 2)");
  // The empty listing also shows that the missing parent folder was not created.
  EXPECT_TRUE(names_in(out_.path()).empty());
}

TEST_F(ExportTest, UnknownLapCreatesNoFileAndTouchesNone) {
  const fs::path fresh = out_.path() / "new.csv";
  EXPECT_EQ(export_lap(42, fresh).text, "Lap 42 not found");
  EXPECT_FALSE(fs::exists(fresh));
  // With a file already there, the lookup has to fail before the target is opened for writing, or
  // the old text would be lost.
  const fs::path existing = out_.path() / "old.csv";
  write_file(existing, "keep me\n");
  EXPECT_EQ(export_lap(42, existing).text, "Lap 42 not found");
  EXPECT_EQ(read_file(existing), "keep me\n");
  // Lap 2 exists, so after this the refusal can only come from the broken lock. It comes last
  // because the earlier calls need a working database.
  h_.db->poison();
  EXPECT_EQ(export_lap(2, existing).text, "poisoned lock: another task failed inside");
  EXPECT_EQ(read_file(existing), "keep me\n");
}

TEST_F(ExportTest, AFailedWriteLeavesTheOldFileIntact) {
  const fs::path target = out_.path() / "lap.csv";
  write_file(target, "old content\n");
  // A file size limit below the export's size makes the write itself fail (also for root).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return error 27
  // instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The old 12 bytes fit under 64, while the export breaks off inside its column line. Only the
  // soft limit is lowered, so an ordinary user can raise it again.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const CommandAnswer a = export_lap(2, target);
  // The limit covers the whole process, so it is lifted before the checks, whose reports may
  // themselves go to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "File too large (os error 27)");
  EXPECT_EQ(read_file(target), "old content\n");
  // No temporary file is left behind.
  EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{"lap.csv"});
}

TEST_F(ExportTest, ExportingTwiceKeepsOnlyTheSecondAndTheFilesPermissions) {
  const fs::path target = out_.path() / "lap.csv";
  // Longer than either export, so any tail left from the old content would show in the comparison.
  write_file(target, std::string(5000, 'x'));
  // Set by chmod because the mode given at file creation is cut by the umask.
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(export_lap(3, target).ok);
  ASSERT_TRUE(export_lap(2, target).ok);
  EXPECT_EQ(read_file(target), kLap2Csv);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ExportTest, ALinkIsWrittenThroughAndADirectoryIsRefused) {
  const fs::path real = out_.path() / "real.csv";
  const fs::path link = out_.path() / "link.csv";
  write_file(real, "old\n");
  fs::create_symlink(real, link);
  ASSERT_TRUE(export_lap(2, link).ok);
  // Renaming a new file onto the link's own path would have replaced the link and left real.csv
  // old.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), kLap2Csv);

  const fs::path dir = out_.path() / "folder";
  fs::create_directory(dir);
  const CommandAnswer a = export_lap(2, dir);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(names_in(out_.path()), (std::vector<std::string>{"folder", "link.csv", "real.csv"}));
}

// A pipe (or a link to one) is not replaced by a file, and a path with a NUL writes nothing anywhere.
TEST_F(ExportTest, APipeAndAPathWithANulAreRefused) {
  const fs::path pipe = out_.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path link = out_.path() / "to-pipe.csv";
  fs::create_symlink(pipe, link);
  // An ordinary blocking open for writing would hang here, since nothing reads the pipe. Both
  // targets name the pipe itself in the answer, so the link is resolved first.
  for (const fs::path& target : {pipe, link}) {
    const CommandAnswer a = export_lap(2, target);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Not a regular file: " + pipe.string());
    EXPECT_TRUE(fs::is_fifo(pipe));
  }
  // The NUL is added as a one-character string because a C string literal would end at it. System
  // calls would see only a.csv, so the listing below must not contain that name.
  const std::string with_nul = (out_.path() / "a.csv").string() + std::string(1, '\0') + "b.csv";
  const CommandAnswer a = h_.run("export_lap_csv", {{"id", 2}, {"path", with_nul}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "The path contains a NUL character");
  EXPECT_EQ(names_in(out_.path()), (std::vector<std::string>{"pipe", "to-pipe.csv"}));
}

TEST(ExportPermissions, AFileTheUserMayNotChangeIsNotReplaced) {
  // Root passes permission checks, so the refusal can only be seen as an ordinary user. Harness
  // and folder are built inside the callback for the same reason.
  test::run_as_ordinary_user([] {
    LocalDataHarness h;
    test::TempDir out;
    const fs::path target = out.path() / "locked.csv";
    write_file(target, "locked\n");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    // The folder is writable, so a rename over the file would succeed despite mode 0444. The
    // refusal has to come from the file's own permissions.
    EXPECT_EQ(h.run("export_lap_csv", {{"id", 2}, {"path", target.string()}}).text, "Permission denied (os error 13)");
    EXPECT_EQ(read_file(target), "locked\n");
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"locked.csv"});
  });
}

TEST(LapCsv, ColumnsFollowTheLengthOfDAndTitleStaysOneLine) {
  LapDetail d;
  d.game = "f1_25";
  // Each line break character becomes one space: CR and LF give two, and the last LF adds one
  // before the separator.
  d.track = "Bad\r\nTrack\n";
  d.lap.lapNumber = 7;
  d.lap.lapTimeMs = 91234;
  d.lap.valid = true;
  // Two distances mean two rows. Shorter columns are filled with zero, so the second row has time
  // 0 and gear 0.
  d.trace.d = {1.0f, 2.0f};
  d.trace.t = {5};
  d.trace.speed = {10.0f, 20.0f, 30.0f};  // the third sample has no d: not written
  d.trace.throttle = {0.5f};
  d.trace.gear = {2};
  d.trace.rpm = {1e20f};
  EXPECT_EQ(lap_csv_text(d),
            "# Velomark lap export: f1_25 Bad  Track  lap 7 91234 ms\n"
            "distance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z\n"
            "1.0,5,10.0,0.500,0.000,0.000,2,100000000000000000000,0.0,0.0\n"
            "2.0,0,20.0,0.000,0.000,0.000,0,0,0.0,0.0\n");

  // The lap number and time stay from above; only the track, game, validity and samples change.
  d.track.reset();
  d.game = "acc\n";
  d.lap.valid = false;
  d.trace = {};
  EXPECT_EQ(lap_csv_text(d),
            "# Velomark lap export: acc  unknown track lap 7 91234 ms (invalid)\n"
            "distance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z\n");
}

TEST(LapCsv, NumberForms) {
  struct Case {
    float v;
    int decimals;
    const char* text;
  };
  // 0.25 and 0.75 are exact ties and go to the even digit, 0.2 and 0.8. The float nearest 12.35
  // lies slightly above it, so it gives 12.4.
  for (const Case c :
       {Case{0.0625f, 3, "0.062"}, Case{-0.0004f, 3, "-0.000"}, Case{-0.0f, 1, "-0.0"}, Case{0.25f, 1, "0.2"},
        Case{0.75f, 1, "0.8"}, Case{12.35f, 1, "12.4"}, Case{1e10f, 1, "10000000000.0"}}) {
    std::string s;
    append_fixed(s, c.v, c.decimals);
    EXPECT_EQ(s, c.text) << c.v;
  }
  // The fewest digits that read back as the same float, written without an exponent: 1e-7 becomes
  // 0.0000001.
  for (const auto& [v, text] : std::vector<std::pair<float, const char*>>{{7250.0f, "7250"},
                                                                          {0.1f, "0.1"},
                                                                          {1e-7f, "0.0000001"},
                                                                          {-0.0f, "-0"},
                                                                          {12345.678f, "12345.678"},
                                                                          {1e20f, "100000000000000000000"},
                                                                          {-3.5e-3f, "-0.0035"},
                                                                          {16777216.0f, "16777216"}}) {
    std::string s;
    append_shortest_plain(s, v);
    EXPECT_EQ(s, text) << v;
  }
}

}  // namespace
}  // namespace velomark
