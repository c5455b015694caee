// The updater: the feed, minisign signatures (made here with libsodium, and by the minisign tool in
// the fixtures) and the install that happens only after the signature holds.
#include "platform/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/minisign.h"
#include "support/files.h"
#include "support/minisign_key.h"
#include "support/ordinary_user.h"
#include "support/temp_dir.h"

namespace velomark {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

using test::bytes_of;
using TestKey = test::MinisignKey;

// The package begins with the ELF magic because the updater refuses anything else, even when it is
// signed. The literal is split so that the "E" is not read as another hex digit of "\x7f". The
// long filler makes the download arrive in more than one chunk.
const std::string kPackage = std::string(
                                 "\x7f"
                                 "ELF",
                                 4) +
                             std::string(300000, 'v') + "new program";

// Gives each test its own feed and install folders. publish() writes a package and its feed,
// config() points an updater at them through file URLs, and install() runs the check and the
// installation, so no network is needed.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    std::filesystem::create_directories(dir_.path() / "install");
    std::filesystem::create_directories(dir_.path() / "feed");
    install_ = dir_.path() / "install" / "velomark";
    write_file(install_, "old program");
    ::chmod(install_.c_str(), 0755);
  }

  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = "file://" + (dir_.path() / "feed" / "latest.json").string();
    c.public_key = key_.public_file();
    // Older than the 0.1.3 that publish() uses by default, so a plain publish() is an update on
    // offer.
    c.current_version = "0.1.2";
    c.target = "linux-x86_64";
    c.install_path = install_;
    return c;
  }

  // Publishes `package` with `signature` as version `version`.
  void publish(const std::string& package, const std::string& signature, const std::string& version = "0.1.3",
               bool base64_signature = true) {
    const auto pkg = dir_.path() / "feed" / "velomark-next";
    write_file(pkg, package);
    // Nothing here checks that the signature fits the package, so tests can publish mismatched
    // pairs. The feed normally carries the whole signature text in base64, or the bare text when
    // base64_signature is false.
    nlohmann::json feed = {{"version", version},
                           {"notes", "Faster lap saving"},
                           {"pub_date", "2026-01-02T03:04:05Z"},
                           {"platforms",
                            {{"linux-x86_64",
                              {{"url", "file://" + pkg.string()},
                               {"signature", base64_signature ? base64_encode(bytes_of(signature)) : signature}}}}}};
    write_file(dir_.path() / "feed" / "latest.json", feed.dump());
  }

  // Counts every entry, hidden ones included. The program itself is one, so a result of 1 means
  // that no partial download was left behind.
  size_t files_in_install_dir() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path() / "install")) ++n;
    return n;
  }

  // Failures of the check and of the installation both come back as errors, while a check that
  // offers nothing becomes "no update". A test can therefore tell from the text which step
  // stopped.
  Result<void> install() const {
    Updater u(config());
    auto info = u.check();
    if (!info) return Error{info.error()};
    if (!*info) return Error{"no update"};
    return u.download_and_install(**info);
  }

  TempDir dir_;
  TestKey key_;
  std::filesystem::path install_;
};

TEST(Minisign, ReadsWhatTheMinisignToolWrites) {
  const std::string dir = std::string(VELOMARK_FIXTURES_DIR) + "/update/";
  auto key = parse_minisign_public_key(read_file(dir + "key.pub"));
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(minisign_key_id_text(key->key_id), "9C4B1EF5D420D051");
  const std::string package = read_file(dir + "package.bin");

  for (const char* sig_file : {"package.bin.minisig", "package.bin.legacy.minisig"}) {
    auto sig = parse_minisign_signature(read_file(dir + sig_file));
    ASSERT_TRUE(sig.ok()) << sig_file << ": " << sig.error();
    EXPECT_TRUE(minisign_verify(*key, *sig, bytes_of(package)).ok()) << sig_file;
    std::string changed = package;
    // The length stays the same and only one bit differs, which must break the prehashed and the
    // legacy signature alike.
    changed[5] ^= 1;
    auto bad = minisign_verify(*key, *sig, bytes_of(changed));
    ASSERT_FALSE(bad.ok()) << sig_file;
    EXPECT_EQ(bad.error(), "the update's signature does not match its file");
  }
  auto prehashed = parse_minisign_signature(read_file(dir + "package.bin.minisig"));
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_EQ(prehashed->trusted_comment, "timestamp:1700000000\tfile:velomark\tversion:0.1.3");
  EXPECT_EQ(minisign_comment_version(prehashed->trusted_comment), "0.1.3");
  auto legacy = parse_minisign_signature(read_file(dir + "package.bin.legacy.minisig"));
  EXPECT_EQ(minisign_comment_version(legacy->trusted_comment), "0.1.3");
}

TEST(Minisign, TheTrustedCommentNamesOneVersion) {
  const struct {
    const char* comment;
    // Empty when the comment names no version or more than one. "version:" with nothing after it
    // gives an empty text instead, and "subversion:0.1.3" does not count because the word must
    // begin with "version:".
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1700000000\tfile:velomark\tversion:0.1.3", "0.1.3"},
      {"version:1.0.0-beta.2 linux-x86_64", "1.0.0-beta.2"},
      {"  version:2.0.0  ", "2.0.0"},
      {"version:", ""},
      {"timestamp:1700000000\tfile:velomark", std::nullopt},
      {"velomark 0.1.3 linux-x86_64", std::nullopt},
      {"subversion:0.1.3", std::nullopt},
      {"version:9.9.9 version:0.1.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(minisign_comment_version(c.comment), c.version) << c.comment;
}

TEST(Minisign, TheConfiguredKeyIsTheKeyFileInBase64) {
  const std::string file = read_file(std::string(VELOMARK_FIXTURES_DIR) + "/update/key.pub");
  const std::string configured = base64_encode(bytes_of(file));
  // 152 base64 characters are 38 groups of four, which stand for 112 to 114 bytes: the whole key
  // file with its comment line, not just the key.
  EXPECT_EQ(configured.size(), 152u);
  auto key = parse_minisign_public_key(configured);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(minisign_key_id_text(key->key_id), "9C4B1EF5D420D051");
  // Only the key line is fine too.
  EXPECT_TRUE(parse_minisign_public_key("RWRR0CDU9R5LnJc/TlQTz8ndOiJYsJke13Dc6w64//nWEVBaclcDit2f").ok());
  // An empty text, a key line that is not base64, and valid base64 that is too short: 20
  // characters give 13 bytes, where the 56 characters of a full key line give 42.
  for (const char* bad : {"", "untrusted comment: x\nnot base64!\n", "RWRR0CDU9R5LnJc/Tg=="}) {
    EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
  }
  EXPECT_EQ(parse_minisign_public_key("").error(), "no update signing key is configured");
}

TEST(Versions, CompareAsNumbersAndRankReleasesAbovePreReleases) {
  struct Case {
    const char* a;
    const char* b;
    // 1 when a is newer, -1 when b is newer, 0 when they rank the same. Number parts compare as
    // numbers, so 0.1.10 is above 0.1.9 and beta.10 above beta.2. A leading "v" and a "+build"
    // suffix do not count, and a word in a pre-release ranks above a number.
    int order;
  } cases[] = {
      {"0.1.3", "0.1.2", 1},
      {"0.1.2", "0.1.2", 0},
      {"0.1.10", "0.1.9", 1},
      {"v1.0.0", "0.9.9", 1},
      {"0.1.2", "0.2.0", -1},
      {"1.0.0-beta.2", "1.0.0", -1},
      {"1.0.0-beta.10", "1.0.0-beta.2", 1},
      {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto o = compare_versions(c.a, c.b);
    ASSERT_TRUE(o.has_value()) << c.a << " " << c.b;
    EXPECT_EQ(*o, c.order) << c.a << " " << c.b;
  }
  // Exactly three numbers are needed, and a dash must be followed by something. Anything else
  // gives no result rather than 0, so that an unreadable version can't pass as an equal one.
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1..2", "1.2.3-", "latest"})
    EXPECT_FALSE(compare_versions(bad, "0.1.2").has_value()) << bad;
}

TEST_F(UpdaterTest, ANewerVersionIsOfferedWithItsNotes) {
  publish(kPackage, key_.sign(kPackage));
  auto info = Updater(config()).check();
  ASSERT_TRUE(info.ok()) << info.error();
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->version, "0.1.3");
  EXPECT_EQ((*info)->notes, "Faster lap saving");
  EXPECT_EQ((*info)->date, "2026-01-02T03:04:05Z");

  // Nothing newer is a successful check with an empty offer, not an error. 0.1.2-rc.1 belongs here
  // because a pre-release ranks below its release, the 0.1.2 that is running.
  for (const char* same_or_older : {"0.1.2", "0.1.1", "0.1.2-rc.1", "0.0.9"}) {
    publish(kPackage, key_.sign(kPackage), same_or_older);
    auto none = Updater(config()).check();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
}

TEST_F(UpdaterTest, TheEnvironmentNamesAnotherFeedAndKey) {
  publish(kPackage, key_.sign(kPackage));
  // The variables are cleared first, so values set in the shell that runs the tests can't be taken
  // for the built-in ones.
  const UpdaterConfig built_in = [] {
    ::unsetenv(kUpdateEndpointVariable);
    ::unsetenv(kUpdatePublicKeyVariable);
    return built_in_updater_config();
  }();
  ::setenv(kUpdateEndpointVariable, config().endpoint.c_str(), 1);
  ::setenv(kUpdatePublicKeyVariable, base64_encode(bytes_of(key_.public_file())).c_str(), 1);
  UpdaterConfig c = built_in_updater_config();
  ::unsetenv(kUpdateEndpointVariable);
  ::unsetenv(kUpdatePublicKeyVariable);
  EXPECT_EQ(c.endpoint, config().endpoint);
  // The variables are already unset at this point, so the check works from the values held in the
  // config.
  auto info = Updater(c).check();
  ASSERT_TRUE(info.ok()) << info.error();
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->version, "0.1.3");
  // Unset again: the values built into the program.
  EXPECT_EQ(built_in_updater_config().endpoint, built_in.endpoint);
  EXPECT_EQ(built_in_updater_config().public_key, built_in.public_key);
  // Without this the test would also pass if the override had no effect and both endpoints were
  // the same.
  EXPECT_NE(built_in.endpoint, c.endpoint);
}

TEST_F(UpdaterTest, FeedFailuresAreReportedAsTexts) {
  auto c = config();
  // Nothing has been published yet, so the feed file does not exist.
  auto missing = Updater(c).check();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("can't reach the update server: ", 0), 0u) << missing.error();

  write_file(dir_.path() / "feed" / "latest.json", "<html>");
  EXPECT_EQ(Updater(c).check().error(), "the update feed is not valid JSON");
  write_file(dir_.path() / "feed" / "latest.json", R"({"notes": "x"})");
  EXPECT_EQ(Updater(c).check().error(), "the update feed has no version");
  write_file(dir_.path() / "feed" / "latest.json", R"({"version": "next"})");
  EXPECT_EQ(Updater(c).check().error(), "the update feed's version \"next\" is not a version number");
  write_file(dir_.path() / "feed" / "latest.json",
             R"({"version": "0.2.0", "platforms": {"windows-x86_64": {"url": "https://x", "signature": "s"}}})");
  EXPECT_EQ(Updater(c).check().error(), "the update feed has no package for linux-x86_64");

  // The feed still lacks a package for this system, yet the missing key is what gets reported, so
  // the key is checked before the package is looked up. With the endpoint cleared as well, the
  // missing feed is reported first.
  c.public_key.clear();
  EXPECT_EQ(Updater(c).check().error(), "no update signing key is configured");
  c.endpoint.clear();
  EXPECT_EQ(Updater(c).check().error(), "no update feed is configured");
}

TEST_F(UpdaterTest, ACorrectlySignedPackageIsInstalledWithProgress) {
  publish(kPackage, key_.sign(kPackage));
  Updater u(config());
  auto info = u.check();
  ASSERT_TRUE(info.ok() && info->has_value());
  int starts = 0;
  std::optional<uint64_t> total;
  uint64_t received = 0;
  DownloadProgress p;
  p.on_start = [&](std::optional<uint64_t> t) {
    ++starts;
    total = t;
  };
  // Each call brings the size of one chunk, not a running total, so the sizes have to be added up.
  p.on_chunk = [&](uint64_t n) { received += n; };
  auto r = u.download_and_install(**info, p);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(install_), kPackage);
  struct stat st {};
  ASSERT_EQ(::stat(install_.c_str(), &st), 0);
  // The new program must be executable like the old one, or it could not be started after the
  // update.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(total, kPackage.size());
  EXPECT_EQ(received, kPackage.size());
  EXPECT_EQ(files_in_install_dir(), 1u);
}

TEST_F(UpdaterTest, LegacySignaturesAndRawSignatureTextAreAccepted) {
  // The trusted comment still names version 0.1.3, because the version rule holds for legacy
  // signatures too.
  publish(kPackage, key_.sign(kPackage, "version:0.1.3 legacy", /*prehashed=*/false), "0.1.3",
          /*base64_signature=*/false);
  auto r = install();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(install_), kPackage);
}

TEST_F(UpdaterTest, ATamperedPackageOrSignatureInstallsNothing) {
  std::string tampered = kPackage;
  // This replaces one filler byte, so size and ELF start stay right and only the signature can
  // give the change away.
  tampered[1000] = 'X';
  const std::string good_sig = key_.sign(kPackage);

  std::string bad_sig = good_sig;  // one bit of the signature line changed
  {
    // The first line of a signature file is a free comment; the signature itself is the second
    // line.
    const size_t line = bad_sig.find('\n') + 1;
    std::string raw;
    ASSERT_TRUE(base64_decode(bad_sig.substr(line, bad_sig.find('\n', line) - line), raw));
    // A minisign signature starts with 2 bytes for the algorithm and 8 for the key id. Byte 20
    // lies beyond them, so the key still matches and the signature itself fails.
    raw[20] ^= 0x01;
    bad_sig.replace(line, bad_sig.find('\n', line) - line, base64_encode(bytes_of(raw)));
  }
  std::string bad_comment = good_sig;
  // The package signature still holds here. The trusted comment is covered by a second signature,
  // which is why this case has an error text of its own.
  bad_comment.replace(bad_comment.find("file:velomark"), 13, "file:evilmark");
  TestKey other;

  struct Case {
    std::string package, signature, error;
  } cases[] = {
      {tampered, good_sig, "The update was not installed: the update's signature does not match its file"},
      {kPackage, bad_sig, "The update was not installed: the update's signature does not match its file"},
      {kPackage, bad_comment, "The update was not installed: the update signature's trusted comment does not match"},
      {kPackage, other.sign(kPackage),
       "The update was not installed: the update was signed with another key (" + minisign_key_id_text(other.id) +
           ", expected " + minisign_key_id_text(key_.id) + ")"},
      {kPackage, "not a signature", "The update was not installed: the update's signature could not be read"},
      {"#!/bin/sh\nrm -rf ~\n", key_.sign("#!/bin/sh\nrm -rf ~\n"),
       "The update was not installed: the update is not a program for this system"},
  };
  // The last case has a valid signature but is a shell script, so a good signature alone does not
  // get a file installed. After each refusal the old program must be intact and alone in its
  // folder.
  for (const auto& c : cases) {
    publish(c.package, c.signature);
    auto r = install();
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_file(install_), "old program") << c.error;
    EXPECT_EQ(files_in_install_dir(), 1u) << c.error;
  }
}

TEST_F(UpdaterTest, AnUnwritableInstallFolderKeepsTheOldProgram) {
  publish(kPackage, key_.sign(kPackage));
  const auto folder = dir_.path() / "install";
  // Root can write in a folder whatever its mode says, so the installation below runs as an
  // ordinary user.
  if (::geteuid() == 0) {
    // The user the install runs as owns the folder and the program, as a user's own install would.
    ASSERT_EQ(::chown(folder.c_str(), test::kNobodyId, test::kNobodyId), 0);
    ASSERT_EQ(::chown(install_.c_str(), test::kNobodyId, test::kNobodyId), 0);
  }
  // The program file stays writable for its owner, but no new file can be created beside it, and
  // the updater needs one for the download.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  test::run_as_ordinary_user([this] {
    auto r = install();
    // A failed ASSERT leaves only this lambda, so the folder's mode is still put back below.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("The update was not installed: can't write in ", 0), 0u) << r.error();
  });
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(read_file(install_), "old program");
  EXPECT_EQ(files_in_install_dir(), 1u);
}

// A feed that offers a new version but serves an older release, validly signed with the update key:
// the version the signature names must be the offered one, and newer than this program.
TEST_F(UpdaterTest, AReplayedOlderPackageIsNotInstalled) {
  // It has an ELF start and a valid signature in every case, so only the version in the trusted
  // comment can decide.
  const std::string older = kPackage + " 0.1.1";
  const struct {
    const char* comment;
    bool installed;
  } cases[] = {
      {"timestamp:1600000000\tfile:velomark\tversion:0.1.1", false},
      {"timestamp:1700000000\tfile:velomark\tversion:0.1.3", false},
      {"timestamp:1700000000\tfile:velomark", false},
      {"velomark 9.9.9 linux-x86_64", false},
      {"version:9.9.9 version:0.1.1", false},
      {"timestamp:1800000000\tfile:velomark\tversion:9.9.9", true},
  };
  // The feed offers 9.9.9 and the program is 0.1.2. A signed 0.1.3 is newer than the program but
  // is still refused, because it is not the version on offer.
  for (const auto& c : cases) {
    // A case that installs replaces the program, so each case starts from the old one again.
    write_file(install_, "old program");
    publish(older, key_.sign(older, c.comment), "9.9.9");
    auto r = install();
    if (c.installed) {
      EXPECT_TRUE(r.ok()) << c.comment << ": " << r.error();
      EXPECT_TRUE(read_file(install_) == older) << c.comment;
    } else {
      ASSERT_FALSE(r.ok()) << c.comment;
      EXPECT_EQ(r.error(), "The update package does not match the offered version") << c.comment;
      EXPECT_EQ(read_file(install_), "old program") << c.comment;
    }
    EXPECT_EQ(files_in_install_dir(), 1u) << c.comment;
  }

  // Offered as, and signed as, the version that runs: not newer, so not installed.
  write_file(install_, "old program");
  publish(kPackage, key_.sign(kPackage, "version:0.1.2"), "0.1.2");
  Updater u(config());
  // check() would not offer 0.1.2 to a program that is 0.1.2, so the offer is built by hand. This
  // shows that download_and_install() compares the versions itself and does not rely on an earlier
  // check.
  UpdateInfo same{"0.1.2", std::nullopt, std::nullopt, "file://" + (dir_.path() / "feed" / "velomark-next").string(),
                  key_.sign(kPackage, "version:0.1.2")};
  auto r = u.download_and_install(same);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The update package does not match the offered version");
  EXPECT_EQ(read_file(install_), "old program");
}

// The package goes to a file beside the program as it arrives, not into memory first.
TEST_F(UpdaterTest, ThePackageIsWrittenToDiskAsItArrives) {
  publish(kPackage, key_.sign(kPackage));
  Updater u(config());
  auto info = u.check();
  ASSERT_TRUE(info.ok() && info->has_value());
  uint64_t received = 0;
  uint64_t on_disk_at_last_chunk = 0;
  int chunks = 0;
  DownloadProgress p;
  p.on_chunk = [&](uint64_t n) {
    received += n;
    ++chunks;
    // Counted afresh for each chunk, so after the download it holds the size on disk at the last
    // chunk and not a sum over all of them.
    on_disk_at_last_chunk = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "install"))
      if (e.path() != install_) on_disk_at_last_chunk += e.file_size();
  };
  ASSERT_TRUE(u.download_and_install(**info, p).ok());
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(received, kPackage.size());
  // Equal sizes mean that each chunk, the last one included, is in the file before its callback
  // runs. Data still held in memory would make this number smaller.
  EXPECT_EQ(on_disk_at_last_chunk, kPackage.size());
  EXPECT_TRUE(read_file(install_) == kPackage);
  EXPECT_EQ(files_in_install_dir(), 1u);
}

}  // namespace
}  // namespace velomark
