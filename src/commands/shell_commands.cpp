/*
 * Registers the shell_* commands and builds the JSON text they answer with. Bodies that read the
 * options at call time hold the shared ShellServices, which keeps it alive as long as they are
 * registered. A missing option or application handle is found when a command runs and becomes an
 * error answer, so registration does not depend on either. With a download folder set, the save
 * dialog and shell_finish_download form a pair: the first answers a path in the folder, and the
 * second, called once the file has been written there, returns its content and removes it.
 */
#include "commands/shell_commands.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/event_names.h"
#include "common/json_writer.h"
#include "platform/minisign.h"
#include "platform/restart.h"

namespace velomark {

namespace {

// 64 << 20 is 67,108,864 bytes, and a file of exactly that size still passes. The limit matters
// because the file is held in memory whole and again as base64, which is a third larger.
constexpr uint64_t kMaxDownloadBytes = 64ull << 20;

// Command answers are JSON text, so a plain string has to be quoted and escaped before it can be
// one.
std::string json_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// A file name that is safe inside the download folder: letters, digits, ".", "-" and "_".
std::string safe_file_name(std::string_view path) {
  // Only the part after the last slash is kept: "/home/u/my lap.csv" gives "my_lap.csv".
  auto slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string name;
  // The loop works on bytes, so a letter that takes two bytes in UTF-8 becomes two underscores.
  for (char c : base) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    name += ok ? c : '_';
  }
  // A path ending in a slash leaves an empty name, and "." or ".." would mean the folder itself or
  // its parent. The replacement passes this function unchanged, as does every other result, and
  // shell_finish_download relies on that.
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) name = "download";
  return name;
}

// Coalesces chunk reports so that a large download does not flood the windows with events.
class ProgressEvents {
 public:
  // Call started() first, then chunk() as data arrives, then finished(). There is no lock here, so
  // calls must not overlap, and the AppHandle must outlive this object.
  explicit ProgressEvents(AppHandle& app) : app_(app) {}
  void started(std::optional<uint64_t> total) {
    std::string p = "{\"event\":\"Started\",\"contentLength\":";
    p += total ? std::to_string(*total) : "null";
    p += "}";
    app_.emit(kEventUpdateProgress, p);
    // Starts the first 50 ms interval. After it, chunks of 1000 bytes at 10, 30 and 55 ms give a
    // single Progress event of 3000 bytes, sent at 55 ms.
    last_ = std::chrono::steady_clock::now();
  }
  void chunk(uint64_t n) {
    pending_ += n;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(50)) flush(now);
  }
  void finished() {
    // Sends what is still held back, so that the chunk lengths add up to all reported bytes before
    // Finished goes out.
    flush(std::chrono::steady_clock::now());
    app_.emit(kEventUpdateProgress, "{\"event\":\"Finished\"}");
  }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    if (pending_ == 0) return;
    app_.emit(kEventUpdateProgress, "{\"event\":\"Progress\",\"chunkLength\":" + std::to_string(pending_) + "}");
    pending_ = 0;
    last_ = now;
  }
  AppHandle& app_;
  uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

std::string update_info_json(const UpdateInfo& u) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("version").string(u.version);
  w.key("notes").opt_string(u.notes);
  w.key("date").opt_string(u.date);
  w.end_object();
  return out;
}

Result<SaveDialogOptions> read_save_dialog_options(const CommandCall& call) {
  SaveDialogOptions o;
  VELOMARK_TRY(path, call.args().optional_text("defaultPath"));
  o.default_path = path->value_or("");
  // A null value leaves the filter list empty; any other value that is not an array is refused.
  nlohmann::json filters = call.args().json_value("filters");
  if (!filters.is_null()) {
    if (!filters.is_array())
      return Error{"invalid args `filters` for command `" + call.command() +
                   "`: " + "invalid type: " + describe_json_value(filters) + ", expected an array of filters"};
    for (const auto& f : filters) {
      // The order of the tests matters: reading a missing key of a const JSON object is undefined,
      // and get<std::string>() throws on another type.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array())
        return Error{"invalid args `filters` for command `" + call.command() +
                     "`: a filter needs a name and a list of extensions"};
      FileFilter ff;
      ff.name = f["name"].get<std::string>();
      // Entries that are not strings are skipped without an error, so a filter may end up with no
      // extensions.
      for (const auto& e : f["extensions"])
        if (e.is_string()) ff.extensions.push_back(e.get<std::string>());
      o.filters.push_back(std::move(ff));
    }
  }
  return o;
}

}  // namespace

// The download folder stays empty here, which means native dialogs until set_download_dir() is
// called. Autostart stays empty when no default options are found.
ShellServiceOptions default_shell_service_options() {
  ShellServiceOptions o;
  if (auto a = default_autostart_options()) o.autostart = *a;
  o.updater = built_in_updater_config();
  o.restart = [] { return restart_process(); };
  return o;
}

void ShellServices::set_download_dir(std::filesystem::path dir) {
  std::lock_guard lk(mu_);
  o_.download_dir = std::move(dir);
}

std::optional<std::filesystem::path> ShellServices::download_dir() const {
  // The value is copied under the lock, so the caller can go on using its copy while another
  // thread sets a new folder.
  std::lock_guard lk(mu_);
  return o_.download_dir;
}

// Besides the download folder, the options do not change once built: bodies read them unlocked.
void register_shell_commands(Dispatcher& d, std::shared_ptr<ShellServices> services) {
  d.define("shell_version",
           [v = services->o_.version](CommandCall&) -> CommandAnswer { return CommandAnswer::value(json_text(v)); });

  // Makes a new Autostart for each call, and turns missing options into the error that all three
  // autostart commands share.
  auto autostart = [services]() -> Result<Autostart> {
    if (!services->o_.autostart) return Error{"Start with the system is not available: the user's folders are unknown"};
    return Autostart(*services->o_.autostart);
  };
  d.define("shell_autostart_is_enabled", [autostart](CommandCall&) -> CommandAnswer {
    VELOMARK_TRY(a, autostart());
    VELOMARK_TRY(on, a->is_enabled());
    return CommandAnswer::value(*on ? "true" : "false");
  });
  d.define("shell_autostart_enable", [autostart](CommandCall&) -> CommandAnswer {
    VELOMARK_TRY(a, autostart());
    VELOMARK_TRY_VOID(a->enable());
    return CommandAnswer::null();
  });
  d.define("shell_autostart_disable", [autostart](CommandCall&) -> CommandAnswer {
    VELOMARK_TRY(a, autostart());
    VELOMARK_TRY_VOID(a->disable());
    return CommandAnswer::null();
  });

  d.define("shell_update_check", [services](CommandCall&) -> CommandAnswer {
    if (!services->o_.updater) return CommandAnswer::error("no update feed is configured");
    // The macro's variable still wraps the result: *update is the optional, empty when there is
    // nothing newer, and **update is the update itself.
    VELOMARK_TRY(update, Updater(*services->o_.updater).check());
    if (!*update) return CommandAnswer::null();
    return CommandAnswer::value(update_info_json(**update));
  });
  d.define("shell_update_install", [services](CommandCall& call) -> CommandAnswer {
    if (!services->o_.updater) return CommandAnswer::error("no update feed is configured");
    Updater updater(*services->o_.updater);
    // Checks again instead of taking a version from the page, so what gets installed is what the
    // feed offers now, which may differ from an earlier shell_update_check answer.
    VELOMARK_TRY(update, updater.check());
    if (!*update) return CommandAnswer::error("No update is available");
    // Tested before the download starts, because the progress events need the application handle.
    if (!call.app()) return CommandAnswer::error("The update was not installed: the application is not ready");
    ProgressEvents events(*call.app());
    DownloadProgress progress;
    // Both callbacks refer to locals of this body, so they may run only until download_and_install
    // returns.
    progress.on_start = [&](std::optional<uint64_t> total) { events.started(total); };
    progress.on_chunk = [&](uint64_t n) { events.chunk(n); };
    // A failure returns here, so no Finished event is sent and the page learns of it from the
    // error answer.
    VELOMARK_TRY_VOID(updater.download_and_install(**update, progress));
    events.finished();
    return CommandAnswer::null();
  });

  d.define("shell_restart", [services](CommandCall&) -> CommandAnswer {
    // Calling an empty std::function would throw, hence the test.
    if (!services->o_.restart) return CommandAnswer::error("Restart is not available");
    VELOMARK_TRY_VOID(services->o_.restart());
    return CommandAnswer::null();
  });

  d.define("shell_save_dialog", [services](CommandCall& call) -> CommandAnswer {
    // Parsed before the frontend is looked at, so malformed filters are refused in both modes,
    // although the download folder uses only the default path.
    VELOMARK_TRY(opts, read_save_dialog_options(call));
    if (auto dir = services->download_dir()) {
      std::error_code ec;
      // A folder that already exists is not an error.
      std::filesystem::create_directories(*dir, ec);
      if (ec) return CommandAnswer::error("can't create " + dir->string() + ": " + ec.message());
      ::chmod(dir->c_str(), 0700);
      // Only a path is answered; no file is created or looked for. Asking twice with the same name
      // therefore gives the same path.
      return CommandAnswer::value(json_text((*dir / safe_file_name(opts->default_path)).string()));
    }
    if (!call.app()) return CommandAnswer::error("This shell has no file dialogs");
    VELOMARK_TRY(chosen, call.app()->save_file_dialog(*opts));
    if (!*chosen) return CommandAnswer::null();
    return CommandAnswer::value(json_text(**chosen));
  });

  // Browser frontend: hands a file written into the download folder to the page and removes it.
  // Any other path (a native dialog's choice) answers null: there is nothing to hand over.
  d.define("shell_finish_download", [services](CommandCall& call) -> CommandAnswer {
    VELOMARK_TRY(path, call.args().text("path"));
    auto dir = services->download_dir();
    if (!dir) return CommandAnswer::null();
    std::filesystem::path p(*path);
    // The folders are compared as path elements, without touching the disk. The download folder
    // must therefore be set without a trailing slash, because parent_path() gives none.
    if (p.parent_path() != *dir || p.filename().string() != safe_file_name(p.filename().string()))
      return CommandAnswer::null();
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as not written, just like a folder.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return CommandAnswer::error("The file was not written");
    if (static_cast<uint64_t>(st.st_size) > kMaxDownloadBytes) return CommandAnswer::error("The file is too large");
    std::ifstream in(p, std::ios::binary);
    std::ostringstream buf;
    // An empty file sets the fail bit on buf, not on in, so it goes on with zero bytes instead of
    // ending in an error.
    buf << in.rdbuf();
    if (!in && !in.eof()) return CommandAnswer::error("The file could not be read");
    const std::string bytes = buf.str();
    std::error_code ec;
    // Removed only after the content is in memory. A failed removal is ignored, since the page can
    // still get its file.
    std::filesystem::remove(p, ec);
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("name").string(p.filename().string());
    w.key("base64").string(base64_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    w.end_object();
    return CommandAnswer::value(out);
  });

  d.define("shell_window_close", [](CommandCall& call) -> CommandAnswer {
    if (!call.app()) return CommandAnswer::error("This shell has no windows");
    // The window comes from the call itself, not from an argument, so a page names no label.
    VELOMARK_TRY_VOID(call.app()->close_window(call.window()));
    return CommandAnswer::null();
  });
  d.define("shell_window_start_dragging", [](CommandCall& call) -> CommandAnswer {
    if (!call.app()) return CommandAnswer::error("This shell has no windows");
    VELOMARK_TRY_VOID(call.app()->start_window_drag(call.window()));
    return CommandAnswer::null();
  });
}

}  // namespace velomark
