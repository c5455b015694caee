#pragma once
// Creates the three ACC shared-memory objects and writes pages into them, as the game does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "acc_shm/acc_pages.h"
#include "platform/shared_memory.h"

namespace velomark::acc {

class AccShmWriter {
 public:
  AccShmWriter(std::string physics = std::string(kPhysicsPage), std::string graphics = std::string(kGraphicsPage),
               std::string statics = std::string(kStaticPage))
      : names_{std::move(physics), std::move(graphics), std::move(statics)} {}

  // Creates (or opens) the objects with the page sizes.
  void create() {
    resize(0, kPhysicsBytes);
    resize(1, kGraphicsBytes);
    resize(2, kStaticBytes);
  }
  // Sets object `which` (0 physics, 1 graphics, 2 static) to `bytes` long.
  void resize(int which, std::size_t bytes) {
    const int fd = open_rw(which);
    const int rc = ftruncate(fd, static_cast<off_t>(bytes));
    ::close(fd);
    if (rc != 0) throw std::runtime_error("ftruncate failed");
  }
  void write(const AccPages& pages) {
    put(0, pages.physics.data(), pages.physics.size());
    put(1, pages.graphics.data(), pages.graphics.size());
    put(2, pages.statics.data(), pages.statics.size());
  }
  void remove() {
    for (const auto& n : names_) shm_unlink(shared_memory_object_name(n).c_str());
  }
  const std::string& name(int which) const { return names_[which]; }

 private:
  int open_rw(int which) {
    const int fd = shm_open(shared_memory_object_name(names_[which]).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("shm_open failed for " + names_[which]);
    return fd;
  }
  // Writes only what fits in the object as it is now (a test may have shrunk it).
  void put(int which, const uint8_t* data, std::size_t len) {
    const int fd = open_rw(which);
    struct stat st {};
    if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) < len) len = static_cast<std::size_t>(st.st_size);
    std::size_t done = 0;
    while (done < len) {
      const ssize_t n = ::pwrite(fd, data + done, len - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  std::string names_[3];
};

}  // namespace velomark::acc
