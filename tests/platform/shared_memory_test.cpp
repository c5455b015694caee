/*
 * Puts unsuitable objects at a page's name in /dev/shm and expects SharedMemoryReader to turn them
 * down. One test plants a pipe and opens it on a second thread, so that a blocking open shows as a
 * timeout. The other changes the owner of a real page and checks both a reader that is already
 * open and a new one.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace velomark {
namespace {

std::string unique_page(const char* what) { return "velomark_test_" + std::to_string(::getpid()) + "_" + what; }

// What sits at a page's name in /dev/shm is not necessarily a page.
TEST(SharedMemoryReader, APipeAtThePageNameIsNotOpenedAndDoesNotBlock) {
  const std::string page = unique_page("pipe");
  const std::string path = "/dev/shm/" + page;
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return SharedMemoryReader::open(page).has_value(); });
  const bool finished = opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!finished) {
    // Let the blocked open go so that the test can end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing succeeds only while a reader has the pipe open, and fails
    // with -1 otherwise.
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(finished) << "opening a pipe blocked";
  EXPECT_FALSE(opened.get());
  ::unlink(path.c_str());
}

TEST(SharedMemoryReader, AnotherUsersPageIsNotOpened) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give an object to another user";
  const std::string page = unique_page("other_user");
  const std::string name = "/" + page;
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 4096), 0);
  {
    auto own = SharedMemoryReader::open(page);
    ASSERT_TRUE(own);
    // The reader opened the page while root still owned it, so still_current() has to notice the
    // new owner later.
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    EXPECT_FALSE(own->still_current());
  }
  EXPECT_FALSE(SharedMemoryReader::open(page));
  ::close(fd);
  ::shm_unlink(name.c_str());
}

}  // namespace
}  // namespace velomark
