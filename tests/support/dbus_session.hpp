#pragma once
// A private D-Bus session bus for integration tests, a StatusNotifier watcher on it (Debian's
// status-notifier-watcher), and the host side of the tray protocol: what a panel reads from a
// registered item (its properties and its dbusmenu layout) and the "clicked" event it sends
// when the user picks a menu item. Everything started is stopped by the destructor.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/desktop_session.hpp"
#include "support/scoped_env.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace tavrino::test {

struct TrayItemRef {
  std::string bus_name;
  std::string object_path;
};

struct TrayMenuEntry {
  std::int32_t id = 0;
  std::string label;
  std::string type;  // "separator" or empty
};

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ready() const { return connection_ != nullptr; }
  std::string address() const { return address_; }
  std::map<std::string, std::string> env() const { return {{"DBUS_SESSION_BUS_ADDRESS", address_}}; }

  // Starts the StatusNotifier watcher; true once it owns its name.
  bool start_watcher();

  // The first item registered with the watcher, waited for up to `timeout`.
  std::optional<TrayItemRef> wait_for_item(std::chrono::milliseconds timeout);
  // A string property of org.kde.StatusNotifierItem ("Title", "IconName", "Status", ...).
  std::optional<std::string> item_property(const TrayItemRef& item, const std::string& name);
  // The top level of the item's menu, in order.
  std::vector<TrayMenuEntry> menu(const TrayItemRef& item);
  // What a host sends when the user picks the entry.
  bool click(const TrayItemRef& item, std::int32_t id);

 private:
  std::optional<std::string> menu_path(const TrayItemRef& item);
  std::optional<std::string> find_item_path(const std::string& bus_name, const std::string& path);

  TempDir dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> watcher_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace tavrino::test
