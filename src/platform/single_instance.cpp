/*
 * Uses a file lock to decide which process is the running instance, and a Unix socket to pass a
 * later start's arguments to it. claim() either wins the lock, opens the socket and starts a
 * thread on Impl::loop(), or connects and sends one line of JSON, for which it expects "ok" back.
 * The thread serves its clients from one poll loop and calls the callback itself. The guard's
 * destructor wakes and joins that thread before the socket file and the lock go away.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/thread_name.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace velomark {

namespace {

// 1 MiB. The size is checked only while no line break has arrived, so a line completed by the
// latest chunk may be slightly longer.
constexpr size_t kMaxMessage = 1 << 20;
// Bounds both sides: each send and receive of a later start, and the whole time the running
// instance gives one client.
constexpr int kIoTimeoutMs = 2000;
constexpr size_t kMaxClients = 16;
constexpr std::string_view kThreadName = "single-instance";

// Sole owner of a file descriptor, closed on destruction; -1 means that it holds none.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    // release() empties the source before reset() closes anything, so moving an Fd onto itself
    // keeps its descriptor open.
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int f = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // The terminating NUL must fit too. Linux has 108 bytes here, so a path of 107 bytes is accepted
  // and one of 108 is refused rather than cut short.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Asks the kernel, not the peer, which user is at the other end. A failed query counts as another
// user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

void set_io_timeouts(int fd) {
  // Split into seconds and microseconds: 2000 ms gives 2 and 0, and 2500 ms would give 2 and
  // 500000.
  timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; without it SIGPIPE could end the program.
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to the first line break (not included). False on a time-out, an error or an overlong line.
bool read_line(int fd, std::string& line) {
  line.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 means that the peer closed before finishing its line; a time-out arrives here as a
    // negative count.
    if (n <= 0) return false;
    line.append(buf, static_cast<size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
    if (line.size() > kMaxMessage) return false;
  }
}

}  // namespace

struct SingleInstance::Impl {
  // Keeping this descriptor open is what holds the lock. As the first member it is destroyed last,
  // after the listening socket.
  Fd lock_fd;
  Fd listen_fd;
  // An eventfd that the destructor writes to, so that loop() leaves a poll that may have no time
  // limit.
  Fd wake_fd;
  std::filesystem::path sock_path;
  SecondInstanceCallback on_second;
  std::thread thread;

  // A later start being heard. Each has its own time-out, so one that connects and says nothing
  // holds up no other.
  struct Client {
    Fd fd;
    std::string line;
    // Set once on accepting and not extended by incoming data, so a client that sends a byte now
    // and then is dropped as well.
    std::chrono::steady_clock::time_point deadline;
  };

  // A line that is not JSON gets no answer, and the sender sees the connection close. Missing
  // fields or fields of the wrong type are left empty, and entries of args that are not strings
  // are skipped.
  void handle_message(int client, const std::string& line) {
    std::vector<std::string> args;
    std::string cwd;
    try {
      auto j = nlohmann::json::parse(line);
      if (j.contains("args") && j["args"].is_array())
        for (const auto& a : j["args"])
          if (a.is_string()) args.push_back(a.get<std::string>());
      if (j.contains("cwd") && j["cwd"].is_string()) cwd = j["cwd"].get<std::string>();
    } catch (const nlohmann::json::exception&) {
      return;  // not one of ours
    }
    // Answer first, so the later start can end at once; then bring the window back.
    (void)write_all(client, "ok\n");
    if (on_second) {
      // This runs on the guard's thread, where an escaping exception would end the whole program.
      try {
        on_second(std::move(args), std::move(cwd));
      } catch (...) {}
    }
  }

  // False when the client is done with (answered, gone, or sent too much).
  bool read_from(Client& c) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // The socket is drained for now. The part received so far stays in c.line, and the next poll
      // continues from there.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      c.line.append(buf, static_cast<size_t>(n));
      if (auto nl = c.line.find('\n'); nl != std::string::npos) {
        c.line.resize(nl);
        // The answer is two bytes into an empty socket buffer: it does not block.
        handle_message(c.fd.get(), c.line);
        return false;
      }
      if (c.line.size() > kMaxMessage) return false;
    }
  }

  void loop() {
    set_thread_name(kThreadName);
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      // Expired clients go before the timeout is worked out, so each one left has a deadline still
      // ahead.
      std::erase_if(clients, [&](const Client& c) { return c.deadline <= now; });
      int timeout = -1;
      // Slots 0 and 1 are fixed, and client i sits in slot i + 2. The client list must not change
      // between here and the reads below, or results would go to the wrong client.
      fds.assign({{listen_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}});
      for (const Client& c : clients) {
        fds.push_back({c.fd.get(), POLLIN, 0});
        // Rounded up: with 0.4 ms left, rounding down would give 0 and make poll return at once,
        // over and over, until the deadline; rounding up gives 1.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
      }
      const int rc = ::poll(fds.data(), fds.size(), timeout);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      // Clients first: accepting may reorder the list.
      std::vector<bool> done(clients.size(), false);
      for (size_t i = 0; i < clients.size(); ++i) {
        // Hang-ups and errors count as well as data: recv then reports the end and the client is
        // removed.
        if (fds[i + 2].revents) done[i] = !read_from(clients[i]);
      }
      size_t i = 0;
      std::erase_if(clients, [&](const Client&) { return done[i++]; });
      // One connection is accepted per round. Others stay queued, and poll reports the listening
      // socket again at once.
      if (fds[0].revents & POLLIN) {
        Fd client(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // When the check fails, `client` closes the connection as it leaves scope.
        if (client && peer_is_same_user(client.get())) {
          // The oldest waiting client makes room for a new one.
          if (clients.size() >= kMaxClients) clients.erase(clients.begin());
          clients.push_back(Client{
              std::move(client), {}, std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs)});
        }
      }
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() {
  if (!impl_) return;
  // The eventfd keeps its count, so the wake-up is not lost if the thread is not in poll at this
  // moment.
  if (impl_->wake_fd) {
    uint64_t one = 1;
    (void)!::write(impl_->wake_fd.get(), &one, sizeof one);
  }
  // The thread uses impl_'s descriptors and must end before they are closed. The callback must not
  // destroy the guard, since it runs on the very thread being joined. The lock is still held while
  // the socket file is removed, so a successor's socket cannot be the one deleted.
  if (impl_->thread.joinable()) impl_->thread.join();
  ::unlink(impl_->sock_path.c_str());
}

Result<SingleInstanceOptions> default_single_instance_options() {
  SingleInstanceOptions o;
  o.name = std::string(kAppIdentifier);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime, ec)) {
    o.dir = runtime;
    return o;
  }
  VELOMARK_TRY(data, app_data_dir());
  std::filesystem::create_directories(*data, ec);
  if (ec) return Error{"can't create " + data->string() + ": " + ec.message()};
  o.dir = *data;
  return o;
}

Result<SingleInstance::Claim> SingleInstance::claim(const SingleInstanceOptions& options,
                                                    const std::vector<std::string>& args, const std::string& cwd,
                                                    SecondInstanceCallback on_second) {
  const auto lock_path = options.dir / (options.name + ".lock");
  const auto sock_path = options.dir / (options.name + ".sock");
  sockaddr_un addr;
  if (!fill_address(sock_path, addr))
    return Error{"the single-instance socket path is too long: " + sock_path.string()};

  Fd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock_fd) return Error{"can't open " + lock_path.string() + ": " + errno_text(errno)};

  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  // Arguments are raw bytes, and dump() would by default throw on invalid UTF-8; here such bytes
  // are replaced instead. Line breaks inside an argument are escaped, so the one added at the end
  // is the only one in the message.
  const std::string message = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.connect_timeout_ms);
  std::string last_error = "no answer";
  for (;;) {
    // Tried again in each round: if the running instance ends while we wait, this process takes
    // its place. The kernel drops the lock when its holder dies, so a crash leaves nothing to
    // clear.
    if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // We are the running instance: listen for later starts.
      auto impl = std::make_unique<Impl>();
      // From here an error return destroys impl and so gives the lock up again. Holding it is also
      // what permits removing the old socket file below.
      impl->lock_fd = std::move(lock_fd);
      impl->sock_path = sock_path;
      impl->on_second = std::move(on_second);
      ::unlink(sock_path.c_str());  // left by an instance that ended without cleaning up
      impl->listen_fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!impl->listen_fd) return Error{"can't create the single-instance socket: " + errno_text(errno)};
      if (::bind(impl->listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return Error{"can't bind " + sock_path.string() + ": " + errno_text(errno)};
      ::chmod(sock_path.c_str(), 0600);
      if (::listen(impl->listen_fd.get(), 8) != 0)
        return Error{"can't listen on " + sock_path.string() + ": " + errno_text(errno)};
      impl->wake_fd = Fd(::eventfd(0, EFD_CLOEXEC));
      if (!impl->wake_fd) return Error{"can't create an event: " + errno_text(errno)};
      // The Impl object stays at the same address when the unique_ptr moves into the guard, so the
      // thread's pointer remains valid.
      Impl* raw = impl.get();
      try {
        // Started last, when the fields that loop() reads are all set.
        impl->thread = std::thread([raw] { raw->loop(); });
      } catch (const std::system_error& e) {
        return Error{std::string("can't start the single-instance thread: ") + e.what()};
      }
      Claim c;
      c.primary = true;
      c.guard.reset(new SingleInstance(std::move(impl)));
      return c;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return Error{"can't lock " + lock_path.string() + ": " + errno_text(errno)};

    // Another instance holds the lock: hand our arguments over.
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return Error{"can't create a socket: " + errno_text(errno)};
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_same_user(s.get())) return Error{"the single-instance socket belongs to another user"};
      set_io_timeouts(s.get());
      std::string reply;
      // "ok" comes only after the running instance has parsed the message, so the arguments have
      // arrived by then.
      if (write_all(s.get(), message) && read_line(s.get(), reply) && reply == "ok") return Claim{};
      last_error = "the running Velomark did not answer";
    } else {
      last_error = errno_text(errno);
    }
    // Checked after an attempt, so even a timeout of 0 tries once.
    if (std::chrono::steady_clock::now() >= deadline)
      return Error{"Velomark is already running but could not be reached: " + last_error};
    // The running instance may be between taking the lock and listening, or just ending.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velomark
