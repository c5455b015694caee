// The native frontend: one GTK window with a WebKitGTK view per label. GTK may only be used on the
// main thread; requests from other threads are carried there and awaited. Built as the window module
// (velomark-gtk.so), not into the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/version.h"
#include "shell/native_module.h"
#include "shell/window.h"

namespace velomark {

namespace {

// How long a call from another thread waits for the main thread before it gives up; save dialogs
// are exempt.
constexpr auto kMainThreadAnswerTimeout = std::chrono::seconds(10);

// Public calls that touch widgets go through on_main(), so `windows_` needs no lock. What other
// threads read directly has its own mutex: `labels_` for has_window(), the close handler, and the
// exit state. Queued work captures `this`, so the frontend must outlive it.
class NativeFrontend final : public Frontend {
 public:
  explicit NativeFrontend(FrontendContext ctx) : ctx_(std::move(ctx)), main_thread_(std::this_thread::get_id()) {}

  std::string_view name() const override { return "native"; }

  Result<void> create_window(const WindowOptions& spec) override {
    // `spec` is captured by value: after a timeout the caller is gone, but the queued call may
    // still run.
    return on_main<Result<void>>([this, spec] { return build_window(spec); });
  }

  bool has_window(std::string_view label) const override {
    // Reads the label copy instead of asking the main thread, so it answers at once even while
    // that thread is busy.
    std::lock_guard lk(labels_mu_);
    return labels_.count(std::string(label)) > 0;
  }

  Result<void> show_window(std::string_view label) override {
    return with_window(label, [](GtkWidget* w) { gtk_widget_show_all(w); });
  }
  Result<void> hide_window(std::string_view label) override {
    return with_window(label, [](GtkWidget* w) { gtk_widget_hide(w); });
  }
  Result<void> unminimize_window(std::string_view label) override {
    return with_window(label, [](GtkWidget* w) { gtk_window_deiconify(GTK_WINDOW(w)); });
  }
  Result<void> focus_window(std::string_view label) override {
    return with_window(label, [](GtkWidget* w) { gtk_window_present(GTK_WINDOW(w)); });
  }
  Result<void> close_window(std::string_view label) override {
    // Goes through delete-event, like the user's close button.
    return with_window(label, [](GtkWidget* w) { gtk_window_close(GTK_WINDOW(w)); });
  }
  Result<void> start_window_drag(std::string_view label) override {
    return with_window(label, [](GtkWidget* w) {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      // Without a pointer device there is nothing to drag with; the call still reports success.
      if (!pointer) return;
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The drag starts as if button 1 were pressed at the pointer's present position, in root
      // window coordinates.
      gtk_window_begin_move_drag(GTK_WINDOW(w), 1, x, y, GDK_CURRENT_TIME);
    });
  }

  Result<std::optional<std::string>> save_file_dialog(const SaveDialogOptions& options) override {
    // The user takes their time: wait without a limit.
    return on_main<Result<std::optional<std::string>>>([this, options] { return run_save_dialog(options); },
                                                       /*wait_forever=*/true);
  }

  void set_close_request_handler(CloseRequestHandler handler) override {
    std::lock_guard lk(handler_mu_);
    close_handler_ = std::move(handler);
  }

  int run() override {
    {
      std::lock_guard lk(exit_mu_);
      // An exit() that came before run() ends it here; gtk_main() would otherwise start with
      // nothing left to stop it.
      if (exit_code_) return *exit_code_;
      // Set before the lock is released: an exit() arriving between here and gtk_main() queues its
      // quit, and the loop picks it up on starting.
      loop_running_ = true;
    }
    gtk_main();
    std::lock_guard lk(exit_mu_);
    // From here on, a quit still in the queue does nothing.
    loop_running_ = false;
    return exit_code_.value_or(0);
  }

  void exit(int code) override {
    {
      std::lock_guard lk(exit_mu_);
      // The first code is kept, so the exit(0) sent when the last window closes does not replace
      // an earlier exit(3).
      if (!exit_code_) exit_code_ = code;
    }
    post_to_main([this] {
      std::lock_guard lk(exit_mu_);
      // gtk_main_quit() is valid only inside gtk_main(), hence the check at the time the queued
      // call runs.
      if (loop_running_) gtk_main_quit();
    });
  }

 private:
  // What the signal handlers get as their data. The "destroy" connection owns it; `windows_` only
  // points to it.
  struct Window {
    NativeFrontend* self;
    std::string label;
    GtkWidget* widget;
  };

  // Runs `fn` on the main thread and waits for its result (directly when already there).
  template <class R>
  R on_main(std::function<R()> fn, bool wait_forever = false) {
    // Queueing from the main thread and then waiting would block the very thread that has to run
    // the work.
    if (std::this_thread::get_id() == main_thread_) return fn();
    // Shared, because the queued call may outlive a caller that timed out, and because
    // std::function needs a copyable capture, which a promise is not.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    post_to_main([fn = std::move(fn), promise] { promise->set_value(fn()); });
    if (wait_forever) {
      future.wait();
    } else if (future.wait_for(kMainThreadAnswerTimeout) != std::future_status::ready) {
      // This does not cancel the work: it stays queued and may still take effect later, with its
      // result dropped.
      return Error{"the window system did not answer"};
    }
    return future.get();
  }

  // Always queued, never run here: g_main_context_invoke would run it on the calling thread
  // whenever that thread can take the default context, which it can before gtk_main() runs
  // (a second start or a tray click during start-up) and GTK would be used off the main thread.
  static void post_to_main(std::function<void()> fn) {
    // The copy on the heap lives until GLib drops the idle source, whose destroy function deletes
    // it.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Removes the source, so each posted function runs once.
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  Result<void> with_window(std::string_view label, std::function<void(GtkWidget*)> fn) {
    // The label is copied into a string since the caller's view may be gone when the queued call
    // runs. The lookup happens on the main thread, the only one that may read `windows_`.
    return on_main<Result<void>>([this, label = std::string(label), fn = std::move(fn)]() -> Result<void> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return Error{"no window labelled " + label};
      fn(it->second->widget);
      return {};
    });
  }

  Result<void> build_window(const WindowOptions& spec) {
    // Creations run one after another on the main thread, so of two requests for the same label
    // the second fails here.
    if (windows_.count(spec.label)) return Error{"a window labelled " + spec.label + " already exists"};
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!win) return Error{"the window system could not create a window"};
    GtkWindow* w = GTK_WINDOW(win);
    gtk_window_set_title(w, spec.title.c_str());
    gtk_window_set_default_size(w, spec.width, spec.height);
    // One limit is enough to set the hint; the other then stays at its given value, such as 400 by
    // 0.
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry g{};
      g.min_width = spec.min_width;
      g.min_height = spec.min_height;
      gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(w, spec.resizable);
    gtk_window_set_decorated(w, spec.decorations);
    gtk_window_set_keep_above(w, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, spec.skip_taskbar);
    gtk_window_set_focus_on_map(w, spec.focused);
    if (spec.transparent) {
      // There may be no visual with an alpha channel; the window then keeps its default one. The
      // visual has to be chosen before the window is realized, so before it is shown.
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
        gtk_widget_set_visual(win, visual);
      }
      gtk_widget_set_app_paintable(win, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_user_script(ctx_.origin, ctx_.key, spec.label);
    // The key goes only to pages of this server (allow-list patterns carry no port; the script
    // itself checks the whole origin).
    const std::string allow = "http://127.0.0.1/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    // Injected into the top frame only, so frames inside the page do not receive the key, and at
    // document start, so it runs before the page's own scripts.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    // The manager holds its own reference to the script, as the view does to the manager below;
    // these calls drop ours.
    webkit_user_script_unref(user_script);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    WebKitSettings* view_settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    // GPU compositing leaves the view blank where OpenGL is missing or broken (virtual displays,
    // some drivers); the pages are light enough to draw without it. VELOMARK_WEBVIEW_GPU=1 allows it.
    if (const char* gpu = std::getenv("VELOMARK_WEBVIEW_GPU"); !(gpu && std::string_view(gpu) == "1")) {
      webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Any value that is not empty turns this on, even "0", unlike the GPU variable, which must be
    // exactly "1".
    if (const char* debug = std::getenv("VELOMARK_WEBVIEW_DEBUG"); debug && *debug) {
      // The page's console on standard output, and the inspector.
      g_object_set(G_OBJECT(view_settings), "enable-write-console-messages-to-stdout", TRUE, "enable-developer-extras",
                   TRUE, nullptr);
    }
    // The window and the view each paint a background, so the view's must be made clear as well.
    if (spec.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), view);

    auto* entry = new Window{this, spec.label, win};
    // `windows_` and `labels_` must hold the same labels: both are filled here and both emptied in
    // on_destroy().
    windows_[spec.label] = entry;
    {
      std::lock_guard lk(labels_mu_);
      labels_.insert(spec.label);
    }
    g_signal_connect(win, "delete-event", G_CALLBACK(&NativeFrontend::on_delete_event), entry);
    // Connected with a destroy function, so `entry` is deleted along with the connection, after
    // on_destroy() has used it.
    g_signal_connect_data(
        win, "destroy", G_CALLBACK(&NativeFrontend::on_destroy), entry,
        [](gpointer data, GClosure*) { delete static_cast<Window*>(data); }, static_cast<GConnectFlags>(0));

    // Loading comes last, when the script is registered and the signals are connected.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url(ctx_.origin, spec.page).c_str());
    if (spec.visible) {
      gtk_widget_show_all(win);
      if (spec.focused) gtk_window_present(w);
    } else {
      // The view is marked as shown inside its hidden window: focus_window() shows only the window
      // itself, which would otherwise appear empty.
      gtk_widget_show(view);
    }
    return {};
  }

  Result<std::optional<std::string>> run_save_dialog(const SaveDialogOptions& options) {
    GtkWindow* parent = nullptr;
    // The dialog belongs to the "main" window if there is one; otherwise it has no parent.
    if (auto it = windows_.find("main"); it != windows_.end()) parent = GTK_WINDOW(it->second->widget);
    GtkWidget* dialog = gtk_file_chooser_dialog_new("Save", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    if (!dialog) return Error{"the window system could not open a dialog"};
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_path.empty()) {
      const std::string& p = options.default_path;
      const size_t slash = p.rfind('/');
      if (slash != std::string::npos && p.front() == '/') {
        // "/home/a/x.pdf" gives the folder "/home/a" and the name "x.pdf". For "/x.pdf" the slash
        // is at 0, and one character is kept so that the folder is "/" and not empty.
        gtk_file_chooser_set_current_folder(chooser, p.substr(0, slash == 0 ? 1 : slash).c_str());
        gtk_file_chooser_set_current_name(chooser, p.substr(slash + 1).c_str());
      } else {
        gtk_file_chooser_set_current_name(chooser, p.c_str());
      }
    }
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    // Stays empty when the user cancels, which is a success without a path, not an error.
    std::optional<std::string> chosen;
    // Runs a nested main loop, so requests from other threads and other windows are still served
    // while the dialog is open.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        chosen = name;
        g_free(name);
      }
    }
    // gtk_dialog_run() leaves the dialog in place whatever the answer, so it is destroyed here.
    gtk_widget_destroy(dialog);
    return chosen;
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<Window*>(data);
    CloseRequestHandler handler;
    {
      std::lock_guard lk(entry->self->handler_mu_);
      // Copied so that the handler runs without the lock and may itself replace the handler.
      handler = entry->self->close_handler_;
    }
    // With no handler set, closing is allowed. GTK then destroys the window, which leads to
    // on_destroy().
    const bool allow = !handler || handler(entry->label);
    return allow ? FALSE : TRUE;  // TRUE keeps the window
  }

  // Takes the window out of both label tables. When none is left it calls exit(0), which queues
  // the quit rather than stopping the loop inside this signal.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<Window*>(data);
    NativeFrontend* self = entry->self;
    self->windows_.erase(entry->label);
    {
      std::lock_guard lk(self->labels_mu_);
      self->labels_.erase(entry->label);
    }
    // The application ends when its last window has closed.
    if (self->windows_.empty()) self->exit(0);
  }

  FrontendContext ctx_;
  // The thread that constructed the frontend, taken to be GTK's.
  std::thread::id main_thread_;
  std::map<std::string, Window*> windows_;  // main thread only
  mutable std::mutex labels_mu_;
  std::set<std::string> labels_;
  std::mutex handler_mu_;
  CloseRequestHandler close_handler_;
  std::mutex exit_mu_;
  std::optional<int> exit_code_;
  bool loop_running_ = false;
};

Result<std::unique_ptr<Frontend>> make_gtk_frontend(FrontendContext ctx) {
  // Set before GTK starts, because GDK takes the default window class from the program name.
  g_set_prgname("velomark");
  // Unlike gtk_init(), this returns on failure instead of ending the process, so the caller gets
  // an error.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  // The constructor records the calling thread as the main one, so this must be called on the
  // thread that will call run().
  return std::unique_ptr<Frontend>(std::make_unique<NativeFrontend>(std::move(ctx)));
}

constexpr NativeModule kModule{kNativeModuleAbi, kVersion, &make_gtk_frontend};

}  // namespace

}  // namespace velomark

// C linkage keeps the symbol name unmangled for lookup by name, and default visibility exports it
// even if the module is built with hidden symbols. The result points to static data in the module,
// valid while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const velomark::NativeModule* velomark_native_module() {
  return &velomark::kModule;
}
