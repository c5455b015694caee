/*
 * Runs the tray icon on a thread with its own GLib context, so that its D-Bus traffic does not
 * depend on a loop in the main thread. build creates the item and the menu, starts the thread and
 * waits for a promise that tells whether both got onto the bus. After that, set_tooltip and the
 * destructor queue their bus work and the quit on the context, for the tray thread to carry out.
 */
#include "shell/tray_backend_sni.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/thread_name.h"
#include "shell/tray_dbus_menu.h"
#include "shell/tray_sni_item.h"

namespace velomark {

namespace {

constexpr std::string_view kThreadTray = "tray";

// Part of the bus name, so that two trays in one process differ: the first to get that far ends in
// -1, the next in -2.
std::atomic<int> g_instance_counter{0};

}  // namespace

struct SniTrayBackend::Impl {
  // Set in build(), before the loop starts.
  std::optional<TraySniItem> item;
  std::optional<TrayDbusMenu> menu;
  std::string bus_name;

  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* conn = nullptr;
  guint own_id = 0;
  guint watch_id = 0;
  std::thread thread;
  // Set by the first build and never cleared, so a build that found no bus cannot be repeated
  // either.
  bool built = false;

  // Called whenever a watcher takes the name, so a desktop that restarts gets the item registered
  // again. No callback is given, so the watcher's answer is ignored.
  static void on_watcher_appeared(GDBusConnection* c, const gchar*, const gchar* owner, gpointer user) {
    auto* self = static_cast<Impl*>(user);
    g_dbus_connection_call(c, owner, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->bus_name.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // On the tray thread. Answers an empty text on success, else why there is no tray. Both objects
  // are on the bus before the name that desktops (and tests) reach them by.
  std::string start_on_thread() {
    GError* err = nullptr;
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn) {
      std::string why = err ? err->message : "no session bus";
      g_clear_error(&err);
      return why;
    }
    if (std::string why = item->export_on(conn, kSniObjectPath); !why.empty()) return why;
    if (std::string why = menu->export_on(conn, kSniMenuPath); !why.empty()) return why;

    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++g_instance_counter);
    own_id = g_bus_own_name_on_connection(conn, bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
    watch_id = g_bus_watch_name_on_connection(conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              on_watcher_appeared, nullptr, this, nullptr);
    return {};
  }

  // Runs twice after a failed start, so the ids and conn are reset and the second call does not
  // release them again.
  void stop_on_thread() {
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    item->unexport();
    menu->unexport();
    if (conn) g_object_unref(conn);
    watch_id = own_id = 0;
    conn = nullptr;
  }
};

SniTrayBackend::SniTrayBackend() : impl_(std::make_unique<Impl>()) {}

SniTrayBackend::~SniTrayBackend() {
  if (impl_->loop) {
    // The quit is queued on the context and so runs inside the loop. A direct g_main_loop_quit
    // before the thread has reached g_main_loop_run would be lost, and the join below would wait
    // forever.
    g_main_context_invoke(
        impl_->ctx,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
  if (impl_->ctx) g_main_context_unref(impl_->ctx);
}

Result<void> SniTrayBackend::build(const TraySpec& spec, TrayHandlers handlers) {
  if (impl_->built) return Error{"the tray icon exists already"};
  impl_->built = true;
  impl_->item.emplace(spec, kSniMenuPath, std::move(handlers.on_icon));
  impl_->menu.emplace(spec.menu, std::move(handlers.on_menu));
  impl_->ctx = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->ctx, FALSE);

  std::promise<std::string> started;
  auto result = started.get_future();
  Impl* impl = impl_.get();
  try {
    impl_->thread = std::thread([impl, &started] {
      set_thread_name(kThreadTray);
      // Has to come before start_on_thread, because the name watch delivers its callback through
      // the context that is the thread's default at that moment.
      g_main_context_push_thread_default(impl->ctx);
      std::string why = impl->start_on_thread();
      const bool ok = why.empty();
      if (!ok) impl->stop_on_thread();
      started.set_value(std::move(why));  // `started` must not be touched after this
      if (ok) g_main_loop_run(impl->loop);
      impl->stop_on_thread();
      // Let the bus finish what was queued for this context.
      while (g_main_context_iteration(impl->ctx, FALSE)) {}
      g_main_context_pop_thread_default(impl->ctx);
    });
  } catch (const std::system_error& e) {
    return Error{std::string("can't start the tray thread: ") + e.what()};
  }
  // Blocks until the thread has answered, which also makes bus_name, written on that thread,
  // readable from here on.
  std::string why = result.get();
  if (!why.empty()) {
    std::fprintf(stderr, "Velomark: no tray icon (%s)\n", why.c_str());
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    // A null loop tells set_tooltip, bus_name and the destructor that no tray is running.
    impl_->loop = nullptr;
    g_main_context_unref(impl_->ctx);
    impl_->ctx = nullptr;
  }
  return {};
}

void SniTrayBackend::set_tooltip(std::string_view text) {
  // The text is stored on the calling thread; only the announcement is left to the tray thread.
  if (!impl_->item || !impl_->item->set_tooltip(text)) return;
  if (!impl_->loop) return;
  g_main_context_invoke(
      impl_->ctx,
      [](gpointer user) -> gboolean {
        static_cast<Impl*>(user)->item->announce_tooltip();
        return G_SOURCE_REMOVE;
      },
      impl_.get());
}

std::string SniTrayBackend::bus_name() const {
  if (!impl_->loop) return {};
  return impl_->bus_name;
}

}  // namespace velomark
