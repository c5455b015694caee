/*
 * Lets a test drive the program from outside, as a user's desktop would. A data folder is seeded
 * first, then a child process is started with an environment that points at it, and the test polls
 * the X server until the expected window state appears. Exit codes are picked up lazily: a child's
 * end is noticed only when somebody asks for it, and the code is then kept. The X side resolves
 * its library functions once on construction, and ok() has to be true before the methods that talk
 * to the server are used.
 */
#pragma once
// For the desktop tests: child processes with their output in a file, a look at the X server's
// windows (libX11 loaded at run time, so the tests link nothing more) and D-Bus calls through gdbus.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "support/files.h"
#include "support/wait.h"

extern char** environ;

namespace velomark::test {

// A data folder whose database listens on no fixed UDP port, so that programs of parallel tests do
// not compete for 20777 and 5300.
inline void seed_program_data(const std::filesystem::path& data_home) {
  const auto dir = data_home / "app.velomark.desktop";
  std::filesystem::create_directories(dir);
  // The insert below needs the settings table, so opening the database must also have set up its
  // tables, even in a folder that was empty.
  auto db = open_database((dir / "velomark.sqlite").string());
  if (!db) throw std::runtime_error(db.error());
  db->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('udp_ports', '0')");
}

// A child process whose standard output and error go to `log`.
class Proc {
 public:
  // Lays `env` over the test's own environment and spawns argv[0], which must be a path because
  // posix_spawn does not search PATH. Nothing is thrown on failure; started() then returns false.
  Proc(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const std::string& log) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      // Splits at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      // An empty value means "unset", not "set to nothing": {"WAYLAND_DISPLAY", ""} removes the
      // variable from the child's environment.
      if (v.empty())
        vars.erase(k);
      else
        vars[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
    // These hold bare pointers into the strings, so both string vectors must be complete before
    // any pointer is taken and must outlive the spawn. A later push_back could move the strings.
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // O_APPEND without O_TRUNC lets several processes share one log, as a second start of the
    // program does. A caller that wants only fresh output removes the file first.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Has to follow the open of descriptor 1; done earlier, standard error would go to the test's
    // own output.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Kills and reaps a child whose exit has not been seen yet, so no process or zombie outlives the
  // object. Once code_ is set the pid may belong to another process and must not be signalled.
  ~Proc() {
    if (pid_ > 0 && !code_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  // A copy would be a second owner that kills and reaps the same pid.
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  // Stays true after the child has ended; running() tells whether it still lives.
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    poll_exit();
    return pid_ > 0 && !code_;
  }
  // Empty when the child is still running at the deadline; it can then be called again. For a
  // child that never started it waits the full timeout and returns empty.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!poll_exit() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return code_;
  }

 private:
  bool poll_exit() {
    // A reaped child cannot be waited for twice, so a known code is final.
    if (code_ || pid_ <= 0) return code_.has_value();
    int st = 0;
    // WNOHANG returns 0 while the child runs, which leaves code_ empty. Exit status 3 gives 3;
    // death by SIGKILL (9) gives 128 + 9 = 137, as in a shell.
    if (::waitpid(pid_, &st, WNOHANG) == pid_) code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return code_.has_value();
  }
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// The windows of an X server, through libX11 loaded at run time.
class XServer {
 public:
  struct Window {
    ::Window id = 0;
    std::string title;
    int width = 0, height = 0;
    bool viewable = false;
  };

  // Leaves dpy_ null when libX11 or the display is not available. Xlib's default error handler
  // ends the whole process, so its replacement is installed before the connection opens.
  explicit XServer(const std::string& display) {
    lib_ = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib_) return;
// Takes the pointer type from the Xlib header without referring to the symbol at link time. The
// member must be called like the function, with an underscore at the end.
#define VELOMARK_X(name) name##_ = reinterpret_cast<decltype(&::name)>(::dlsym(lib_, #name))
    VELOMARK_X(XOpenDisplay);
    VELOMARK_X(XCloseDisplay);
    VELOMARK_X(XQueryTree);
    VELOMARK_X(XFetchName);
    VELOMARK_X(XFree);
    VELOMARK_X(XGetWindowAttributes);
    VELOMARK_X(XInternAtom);
    VELOMARK_X(XSendEvent);
    VELOMARK_X(XFlush);
    VELOMARK_X(XSync);
    VELOMARK_X(XGetWindowProperty);
    VELOMARK_X(XSetErrorHandler);
    VELOMARK_X(XGetInputFocus);
    VELOMARK_X(XTranslateCoordinates);
    VELOMARK_X(XGetImage);
#undef VELOMARK_X
    // Pointer input for clicks inside a window's page (XTest), when the library is there.
    xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (xtst_) {
      fake_motion_ = reinterpret_cast<FakeMotion>(::dlsym(xtst_, "XTestFakeMotionEvent"));
      fake_button_ = reinterpret_cast<FakeButton>(::dlsym(xtst_, "XTestFakeButtonEvent"));
    }
    // A window can vanish between listing and asking about it: ignore such errors.
    XSetErrorHandler_([](Display*, XErrorEvent*) { return 0; });
    dpy_ = XOpenDisplay_(display.c_str());
  }
  // The connection goes first, since XCloseDisplay_ points into the library that is unloaded last.
  ~XServer() {
    if (dpy_) XCloseDisplay_(dpy_);
    if (xtst_) ::dlclose(xtst_);
    if (lib_) ::dlclose(lib_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Lists the direct children of the root window, bottom of the stack first. A window that a
  // window manager has put inside a frame of its own would not be among them.
  std::vector<Window> windows() {
    std::vector<Window> out;
    ::Window root_ret, parent;
    ::Window* children = nullptr;
    unsigned n = 0;
    XSync_(dpy_, False);
    if (!XQueryTree_(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      Window w;
      w.id = children[i];
      char* name = nullptr;
      if (XFetchName_(dpy_, w.id, &name) && name) {
        w.title = name;
        XFree_(name);
      }
      // If the window has vanished meanwhile, it stays in the list with size 0 x 0 and not
      // viewable.
      XWindowAttributes a{};
      if (XGetWindowAttributes_(dpy_, w.id, &a)) {
        w.width = a.width;
        w.height = a.height;
        // A hidden window is unmapped but still in the tree; this flag is what tells hidden from
        // destroyed.
        w.viewable = a.map_state == IsViewable;
      }
      out.push_back(w);
    }
    if (children) XFree_(children);
    return out;
  }

  // Takes a fresh list on each call and returns the first exact title match. With viewable_only
  // false, an empty result means the window does not exist, not just that it is hidden.
  std::optional<Window> find(const std::string& title, bool viewable_only = true) {
    for (auto& w : windows())
      if (w.title == title && (!viewable_only || w.viewable)) return w;
    return std::nullopt;
  }

  // The window that has the keyboard focus (0 for none).
  ::Window input_focus() {
    ::Window w = 0;
    int revert = 0;
    XSync_(dpy_, False);
    // The server may also answer PointerRoot (1), which is not the id of a window.
    XGetInputFocus_(dpy_, &w, &revert);
    return w;
  }

  // Atom names in a window's _NET_WM_STATE.
  std::vector<std::string> net_wm_state(::Window w) {
    std::vector<std::string> names;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Atom prop = XInternAtom_(dpy_, "_NET_WM_STATE", False);
    if (XGetWindowProperty_(dpy_, w, prop, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data) {
      // Xlib hands out 32-bit properties as an array of longs, whatever the size of long, so Atom
      // is the right element type.
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) names.push_back(atom_name(atoms[i]));
      XFree_(data);
    }
    return names;
  }

  // The decorations field of _MOTIF_WM_HINTS, or -1 when not set.
  long motif_decorations(::Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Atom prop = XInternAtom_(dpy_, "_MOTIF_WM_HINTS", False);
    long result = -1;
    if (XGetWindowProperty_(dpy_, w, prop, 0, 5, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      auto* v = reinterpret_cast<long*>(data);
      // v[0] holds the flags, and bit 2 marks the decorations field v[2] as valid. {2, 0, 0, 0, 0}
      // gives 0, no decorations; without the bit the result stays -1.
      if (count >= 3 && (v[0] & 2)) result = v[2];  // MWM_HINTS_DECORATIONS
      XFree_(data);
    }
    return result;
  }

  bool can_click() const { return fake_motion_ && fake_button_; }

  // Where a window's top left corner lies on the screen.
  std::optional<std::pair<int, int>> screen_position(::Window w) {
    int rx = 0, ry = 0;
    ::Window child;
    if (!XTranslateCoordinates_(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &rx, &ry, &child)) return std::nullopt;
    return std::make_pair(rx, ry);
  }

  // Moves the pointer to (x, y) inside a window, lets the page see it hover, then clicks the left button.
  bool click(::Window w, int x, int y) {
    // True means only that the events were sent. Whether the page reacted has to be polled for.
    if (!can_click()) return false;
    int rx = 0, ry = 0;
    ::Window child;
    // XTest moves the pointer in screen coordinates: (440, 20) in a window at (100, 50) becomes
    // (540, 70).
    if (!XTranslateCoordinates_(dpy_, w, DefaultRootWindow(dpy_), x, y, &rx, &ry, &child)) return false;
    fake_motion_(dpy_, -1, rx, ry, 0);
    // Without the flush the motion could wait in Xlib's buffer during the sleep, and the page
    // would get hover and click together.
    XFlush_(dpy_);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake_button_(dpy_, 1, True, 0);
    fake_button_(dpy_, 1, False, 0);
    XFlush_(dpy_);
    return true;
  }

  // Pixels of a window brighter than `level` in every channel (its text, on a dark page).
  int bright_pixels(::Window w, int level) {
    XWindowAttributes a{};
    // Reading the image of an unmapped window is an X error. This and the other failures count as
    // 0, so a caller can simply keep polling.
    if (!XGetWindowAttributes_(dpy_, w, &a) || a.map_state != IsViewable) return 0;
    XImage* img = XGetImage_(dpy_, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return 0;
    int count = 0;
    if (img->bits_per_pixel == 32) {
      for (int y = 0; y < img->height; ++y) {
        // Rows can be padded, so each one is found through bytes_per_line, not the width.
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
        for (int x = 0; x < img->width; ++x) {
          const uint32_t px = row[x];
          // Expects red, green and blue from the high byte down. With level 110, 0xC8C8C8 (200
          // each) counts, while 0xFF4040 does not, as its green and blue are 64.
          const int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
          if (r > level && g > level && b > level) ++count;
        }
      }
    }
    // What the XDestroyImage macro calls; going through the image needs no further symbol from the
    // library.
    img->f.destroy_image(img);
    return count;
  }

  // What the close button of a window manager sends.
  void request_close(::Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom_(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom_(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which decides
    // itself whether to close, hide or ignore.
    XSendEvent_(dpy_, w, False, NoEventMask, &ev);
    XFlush_(dpy_);
  }

 private:
  // Knows just the states listed here; a test for another one has to add its name, or it comes
  // back as "?".
  std::string atom_name(Atom a) {
    for (const char* n : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_HIDDEN",
                          "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_FOCUSED"})
      if (XInternAtom_(dpy_, n, False) == a) return n;
    return "?";
  }

  void* lib_ = nullptr;
  Display* dpy_ = nullptr;
  decltype(&::XOpenDisplay) XOpenDisplay_ = nullptr;
  decltype(&::XCloseDisplay) XCloseDisplay_ = nullptr;
  decltype(&::XQueryTree) XQueryTree_ = nullptr;
  decltype(&::XFetchName) XFetchName_ = nullptr;
  decltype(&::XFree) XFree_ = nullptr;
  decltype(&::XGetWindowAttributes) XGetWindowAttributes_ = nullptr;
  decltype(&::XInternAtom) XInternAtom_ = nullptr;
  decltype(&::XSendEvent) XSendEvent_ = nullptr;
  decltype(&::XFlush) XFlush_ = nullptr;
  decltype(&::XSync) XSync_ = nullptr;
  decltype(&::XGetWindowProperty) XGetWindowProperty_ = nullptr;
  decltype(&::XSetErrorHandler) XSetErrorHandler_ = nullptr;
  decltype(&::XGetInputFocus) XGetInputFocus_ = nullptr;
  decltype(&::XTranslateCoordinates) XTranslateCoordinates_ = nullptr;
  decltype(&::XGetImage) XGetImage_ = nullptr;
  using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
  using FakeButton = int (*)(Display*, unsigned, Bool, unsigned long);
  void* xtst_ = nullptr;
  FakeMotion fake_motion_ = nullptr;
  FakeButton fake_button_ = nullptr;
};

// Unhurried: each check asks the X server or the session bus.
inline bool poll_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  // A check can start a gdbus process or make several round trips to the X server, hence the pause
  // of 50 ms between two of them.
  return wait_until(cond, timeout, std::chrono::milliseconds(50));
}

}  // namespace velomark::test
