/*
 * Checks packet capture at three levels: the capture state that switch_capture and
 * append_capture_record share, the buffering CaptureFileWriter beneath it, and the file format as
 * it is read back. A state that tests true holds an open capture; switching off or a failed write
 * leaves it empty. Records may still sit in the buffer, so the tests switch the capture off or
 * replace it before they read its file. Write errors are provoked with /dev/full, and a partial
 * write with a small nonblocking pipe.
 */
#include "listener/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/intake.h"

namespace velomark {
namespace {

using test::parse_capture;
using test::read_bytes;
using test::TempDir;

// Passed in as the wall-clock time, so the file names are predictable: this value becomes
// capture-1700000000123.xvcap.
constexpr std::uint64_t kMs = 1700000000123;

// Bytes count up from the seed and wrap after 255, so packets with different seeds differ from
// their first byte on and a swapped or shifted record shows up.
std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}

TEST(Capture, OpenedAndClosedWithoutPacketsIsJustTheMagic) {
  TempDir dir;
  CaptureState state;
  auto path = switch_capture(state, dir.path() / "captures", true, kMs);
  ASSERT_TRUE(path) << path.error();
  // The answer has two layers: the outer one fails with an error text, the inner one holds the new
  // file's path and is empty after switching off.
  ASSERT_TRUE(*path);
  EXPECT_EQ(**path, (dir.path() / "captures" / "capture-1700000000123.xvcap").string());
  auto closed = switch_capture(state, dir.path() / "captures", false, kMs);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(*closed);
  EXPECT_FALSE(state);
  const auto file = read_bytes(**path);
  EXPECT_EQ(std::string(file.begin(), file.end()), "XVCAP001");
}

TEST(Capture, OneRecordPerPacketWithLengthTimeAndBytes) {
  TempDir dir;
  CaptureState state;
  auto path = switch_capture(state, dir.path(), true, kMs);
  ASSERT_TRUE(path);
  // Empty, small, full-size, and two that together overflow the 8192-byte buffer.
  const std::vector<std::vector<std::uint8_t>> packets = {
      {}, bytes_of(10, 1), bytes_of(4096, 2), bytes_of(4096, 3), bytes_of(3180, 4), bytes_of(9000, 5)};
  // Times are computed from the capture's own start instead of read from the clock, so the stored
  // values must be exactly 0, 5, 10, 15, 20 and 25 ms.
  const auto started = state->started;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // An append answers nothing on success and an error text on failure, hence EXPECT_FALSE for
    // the good case.
    EXPECT_FALSE(append_capture_record(state, packets[i], started + std::chrono::milliseconds(5 * i)));
  }
  EXPECT_EQ(state->packets, packets.size());
  // Closing writes out what is still buffered; without it the last records could be missing from
  // the file read below.
  ASSERT_TRUE(switch_capture(state, dir.path(), false, kMs));

  const auto records = parse_capture(read_bytes(**path));
  ASSERT_EQ(records.size(), packets.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(records[i].ms, 5 * i);
    EXPECT_EQ(records[i].bytes, packets[i]);
  }
}

// Elapsed time is cut to whole milliseconds, so 1999 microseconds give 1. It is stored in 32 bits,
// so 4294967296 + 7 ms gives 7, while a packet stamped before the start gives 0 rather than a huge
// wrapped number.
TEST(Capture, RecordTimeIsZeroBeforeTheStartAndWrapsAt32Bits) {
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1000000));
  EXPECT_EQ(capture_elapsed_ms(t0, t0 - std::chrono::milliseconds(5)), 0u);
  EXPECT_EQ(capture_elapsed_ms(t0, t0 + std::chrono::microseconds(1999)), 1u);
  EXPECT_EQ(capture_elapsed_ms(t0, t0 + std::chrono::milliseconds(4294967296LL + 7)), 7u);
}

TEST(Capture, TwoCapturesInTheSameMillisecondKeepBothFiles) {
  TempDir dir;
  CaptureState state;
  auto first = switch_capture(state, dir.path(), true, kMs);
  ASSERT_TRUE(first);
  ASSERT_FALSE(append_capture_record(state, bytes_of(10, 7), state->started));
  // Switching on while a capture is open closes the old one and starts another. The time is the
  // same, so the new file needs a different name.
  auto second = switch_capture(state, dir.path(), true, kMs);
  ASSERT_TRUE(second) << second.error();
  auto third = switch_capture(state, dir.path(), true, kMs);
  ASSERT_TRUE(third) << third.error();
  ASSERT_TRUE(switch_capture(state, dir.path(), false, kMs));

  EXPECT_NE(**first, **second);
  EXPECT_NE(**second, **third);
  EXPECT_EQ(parse_capture(read_bytes(**first)).size(), 1u);  // the first file kept its record
  // Eight bytes are the magic alone: no packet reached the second or third capture.
  EXPECT_EQ(read_bytes(**second).size(), 8u);
  EXPECT_EQ(read_bytes(**third).size(), 8u);
}

TEST(Capture, AnExistingFileIsNeverReplaced) {
  TempDir dir;
  { std::ofstream(dir.path() / "capture-1700000000123.xvcap") << "keep me"; }
  CaptureState state;
  auto path = switch_capture(state, dir.path(), true, kMs);
  ASSERT_TRUE(path);
  // The taken name is skipped by counting the millisecond up by one, from 123 to 124.
  EXPECT_EQ(**path, (dir.path() / "capture-1700000000124.xvcap").string());
  const auto kept = read_bytes(dir.path() / "capture-1700000000123.xvcap");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

TEST(Capture, FolderThatCannotBeCreatedAnswersTheSystemTextAndOpensNothing) {
  TempDir dir;
  { std::ofstream(dir.path() / "data") << "a file, not a folder"; }
  CaptureState state;
  // A path component that is a regular file makes creating the folder fail with ENOTDIR, which is
  // error 20 on Linux.
  auto path = switch_capture(state, dir.path() / "data" / "captures", true, kMs);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "Not a directory (os error 20)");
  EXPECT_FALSE(state);
}

TEST(Capture, WriteFailureClosesTheCaptureAndSaysWhy) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  // The state is built by hand because switch_capture picks its own file name. On /dev/full
  // opening succeeds, but writing fails with ENOSPC.
  CaptureState state =
      OpenCapture{"/dev/full", std::make_unique<CaptureFileWriter>(fd), std::chrono::steady_clock::now(), 0};
  // Datagram-sized packets: the third no longer fits the buffer, which must then be written out.
  EXPECT_FALSE(append_capture_record(state, bytes_of(4000, 1), std::chrono::steady_clock::now()));
  // Each record takes 8 header bytes plus 4000, so two need 8016 of the 8192 bytes and nothing has
  // to be written yet. A third would make 12024.
  EXPECT_FALSE(append_capture_record(state, bytes_of(4000, 2), std::chrono::steady_clock::now()));
  auto why = append_capture_record(state, bytes_of(4000, 3), std::chrono::steady_clock::now());
  ASSERT_TRUE(why);
  EXPECT_EQ(*why, "Capture stopped: could not write /dev/full: No space left on device (os error 28)");
  // The failed append drops the capture itself, so later packets do not run into the same error
  // again.
  EXPECT_FALSE(state);
}

// A flush that gets only part of its bytes out must keep exactly the rest, in order. Dropping it
// or sending it all again would cut or repeat a record in the file.
TEST(Capture, FailedFlushKeepsWhatWasNotWrittenSoNoRecordIsCut) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  // The kernel may round the requested size up, so the real capacity is read back and used in the
  // expected count.
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);
  std::vector<std::uint8_t> out;
  // The read end is nonblocking too, so the loop stops when the pipe is empty instead of waiting
  // for more.
  auto drain = [&] {
    std::uint8_t buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  };
  {
    CaptureFileWriter writer(fds[1]);
    const auto data = bytes_of(8000, 9);
    // 8000 bytes fit in the buffer, so this write does not touch the pipe yet.
    ASSERT_FALSE(writer.write(data));
    const auto err = writer.flush();  // the pipe takes only part of it
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, EAGAIN);
    // With a capacity of 4096, 8000 - 4096 = 3904 bytes stay buffered; the second flush sends them
    // once the pipe is drained.
    EXPECT_EQ(writer.buffered(), data.size() - static_cast<std::size_t>(capacity));
    drain();
    EXPECT_FALSE(writer.flush());
    drain();
    EXPECT_EQ(out, data);
  }
  ::close(fds[0]);
}

TEST(Capture, FlushFailureOfTheOldCaptureIsAnsweredAndOpensNoNewOne) {
  TempDir dir;
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  CaptureState state =
      OpenCapture{"/dev/full", std::make_unique<CaptureFileWriter>(fd), std::chrono::steady_clock::now(), 0};
  // These 18 bytes only reach the buffer, so the full device is first noticed when switch_capture
  // closes the old capture.
  ASSERT_FALSE(append_capture_record(state, bytes_of(10, 1), std::chrono::steady_clock::now()));
  auto answer = switch_capture(state, dir.path(), true, kMs);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "No space left on device (os error 28)");
  EXPECT_FALSE(state);
  // The old capture is closed before a new file is made, so a failed close leaves no empty capture
  // behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CaptureFormat, ReadsWholeRecordsAndSaysWhenTheFileIsCutShort) {
  const auto file = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out(kCaptureMagic.begin(), kCaptureMagic.end());
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const auto header = [](std::uint32_t length, std::uint32_t ms) {
    const auto h = capture_record_header(length, ms);
    return std::vector<std::uint8_t>(h.begin(), h.end());
  };
  // Both header fields are stored with the lowest byte first, length before time.
  EXPECT_EQ(header(0x01020304, 0xA0B0C0D0), (std::vector<std::uint8_t>{4, 3, 2, 1, 0xD0, 0xC0, 0xB0, 0xA0}));

  // A cut file still counts as readable: whole records before the cut are kept and cut_short is
  // set. In "header cut" only 3 of 8 header bytes follow; in "bytes cut" the header promises 4
  // bytes and 3 are there.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t records;
    bool cut_short;
  } cases[] = {
      {"magic only", file({}), 0, false},
      {"empty record", file({header(0, 7)}), 1, false},
      {"two records", file({header(2, 1), {9, 9}, header(1, 70000), {5}}), 2, false},
      {"header cut", file({header(2, 1), {9, 9}, {1, 0, 0}}), 1, true},
      {"bytes cut", file({header(2, 1), {9, 9}, header(4, 2), {1, 2, 3}}), 1, true},
  };
  for (const auto& c : cases) {
    // The qualified name is needed: the using-declaration above makes the plain name mean the test
    // helper, which returns the records directly and has no cut_short to check.
    const auto read = velomark::parse_capture(c.bytes);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->records.size(), c.records) << c.name;
    EXPECT_EQ(read->cut_short, c.cut_short) << c.name;
  }
  const auto two = velomark::parse_capture(file({header(2, 1), {9, 9}, header(1, 70000), {5}}));
  EXPECT_EQ(two->records[1].ms, 70000u);
  EXPECT_EQ(two->records[1].bytes, std::vector<std::uint8_t>{5});

  // Unlike a cut record, a wrong start gives no result at all, be it a magic one byte short or one
  // with another last digit.
  for (const std::string bad : {"", "XVCAP00", "XVCAP002"}) {
    EXPECT_FALSE(velomark::parse_capture(std::vector<std::uint8_t>(bad.begin(), bad.end()))) << bad;
  }
  EXPECT_FALSE(read_capture_file("/nonexistent/capture.xvcap"));
}

}  // namespace
}  // namespace velomark
