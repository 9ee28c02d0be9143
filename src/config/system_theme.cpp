#include "config/system_theme.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/xdg_dirs.hpp"
#include "util/text.hpp"
#include "util/thread_name.hpp"
#include "util/glib_holders.hpp"

namespace tavrino::config {

namespace {

constexpr auto kPortalBudget = std::chrono::milliseconds(500);

using util::GErrorFree;
using util::GFree;
using CancellablePtr = util::GObjectPtr<GCancellable>;
using ConnectionPtr = util::GObjectPtr<GDBusConnection>;
using VariantPtr = util::GVariantPtr;
using KeyFilePtr = util::GKeyFilePtr;
using StringPtr = std::unique_ptr<gchar, GFree>;

// Cancels the operations on `cancellable` once the budget is spent. The bus handshake itself has
// no time-out of its own, and a stuck bus must not stall the first paint.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, std::chrono::milliseconds budget)
      : thread_([this, cancellable, budget] {
          util::name_this_thread(util::ThreadRole::theme_query);
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, budget, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::jthread thread_;  // last: starts after the members it uses exist
};

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light. Nothing when the portal is not
// reachable or has no preference.
std::optional<bool> portal_prefers_dark() {
  auto address = detail::env_value("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return std::nullopt;

  CancellablePtr cancellable(g_cancellable_new());
  CancelAfter deadline(cancellable.get(), kPortalBudget);
  const auto started = std::chrono::steady_clock::now();

  // A private connection: the shared one from g_bus_get would make the process exit if the bus
  // went away later.
  GError* raw_error = nullptr;
  ConnectionPtr connection(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (!connection) return std::nullopt;

  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  int remaining_ms = static_cast<int>(std::max<long long>(1, (kPortalBudget - spent).count()));

  raw_error = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, remaining_ms, cancellable.get(), &raw_error));
  error.reset(raw_error);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!reply) return std::nullopt;

  // Read wraps the value in one variant more than ReadOne does; unwrap whatever is there.
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT)) {
    value.reset(g_variant_get_variant(value.get()));
  }
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(value.get())) {
    case 1:
      return true;
    case 2:
      return false;
    default:
      return std::nullopt;
  }
}

// GTK's own settings file, read with the same key-file parser GTK uses.
bool gtk_prefers_dark() {
  auto config_home = detail::xdg_config_home();
  if (!config_home) return false;
  const std::string file = (*config_home / "gtk-3.0" / "settings.ini").string();
  KeyFilePtr keys(g_key_file_new());
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return false;

  if (StringPtr v{g_key_file_get_value(keys.get(), "Settings", "gtk-application-prefer-dark-theme", nullptr)}) {
    std::string flag = util::ascii_lower(util::trim(v.get()));
    if (flag == "1" || flag == "true") return true;
  }
  if (StringPtr v{g_key_file_get_value(keys.get(), "Settings", "gtk-theme-name", nullptr)}) {
    std::string_view name = util::trim(v.get());
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (util::ascii_lower(name).ends_with("-dark")) return true;
  }
  return false;
}

std::mutex cache_mutex;
std::optional<bool> cached;

}  // namespace

bool system_prefers_dark() {
  std::lock_guard lock(cache_mutex);
  if (!cached) {
    auto portal = portal_prefers_dark();
    cached = portal ? *portal : gtk_prefers_dark();
  }
  return *cached;
}

void refresh_system_theme() {
  std::lock_guard lock(cache_mutex);
  cached.reset();
}

}  // namespace tavrino::config
