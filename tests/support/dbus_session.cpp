#include "support/dbus_session.hpp"

#include <gio/gio.h>

#include <chrono>

namespace tavrino::test {

using namespace std::chrono_literals;

namespace {

constexpr const char* k_watcher = "org.kde.StatusNotifierWatcher";
constexpr const char* k_item_iface = "org.kde.StatusNotifierItem";

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

VariantPtr call(GDBusConnection* c, const std::string& dest, const std::string& path, const char* iface,
                const char* method, GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, dest.c_str(), path.c_str(), iface, method, args,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, &err);
  if (err) g_error_free(err);
  return VariantPtr(r);
}

VariantPtr get_property(GDBusConnection* c, const std::string& dest, const std::string& path, const char* iface,
                        const std::string& name) {
  auto r = call(c, dest, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name.c_str()),
                "(v)");
  if (!r) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(r.get(), "(v)", &inner);
  return VariantPtr(inner);
}

}  // namespace

SessionBus::SessionBus() {
  const auto socket = dir_.path() / "bus";
  address_ = "unix:path=" + socket.string();
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
      std::map<std::string, std::string>{}, dir_.path() / "dbus.log");
  if (!wait_until([&] { return std::filesystem::exists(socket); }, 10s)) return;
  GError* err = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (err) g_error_free(err);
}

SessionBus::~SessionBus() {
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  watcher_.reset();
  daemon_.reset();
}

bool SessionBus::start_watcher() {
  if (!connection_) return false;
  watcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{"status-notifier-watcher"}, env(),
                                            dir_.path() / "watcher.log");
  return wait_until(
      [&] {
        return call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", g_variant_new("(s)", k_watcher), "(s)") != nullptr;
      },
      10s);
}

std::optional<std::string> SessionBus::find_item_path(const std::string& bus_name, const std::string& path) {
  auto r = call(connection_, bus_name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
  if (!r) return std::nullopt;
  const gchar* xml = nullptr;
  g_variant_get(r.get(), "(&s)", &xml);
  GError* err = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &err);
  if (err) g_error_free(err);
  if (!node) return std::nullopt;
  std::optional<std::string> found;
  if (g_dbus_node_info_lookup_interface(node, k_item_iface)) found = path;
  for (int i = 0; !found && node->nodes && node->nodes[i]; ++i) {
    const std::string child = (path == "/" ? "" : path) + "/" + node->nodes[i]->path;
    found = find_item_path(bus_name, child);
  }
  g_dbus_node_info_unref(node);
  return found;
}

std::optional<TrayItemRef> SessionBus::wait_for_item(std::chrono::milliseconds timeout) {
  std::optional<TrayItemRef> item;
  wait_until(
      [&] {
        auto v = get_property(connection_, k_watcher, "/StatusNotifierWatcher", k_watcher, "RegisteredStatusNotifierItems");
        if (!v || g_variant_n_children(v.get()) == 0) return false;
        const gchar* entry = nullptr;
        g_variant_get_child(v.get(), 0, "&s", &entry);
        // Either "bus-name/object/path" or the bus name alone, as watchers differ.
        std::string s = entry;
        const auto slash = s.find('/');
        const std::string name = s.substr(0, slash);
        auto path = slash == std::string::npos ? find_item_path(name, "/") : std::optional(s.substr(slash));
        if (!path) return false;
        item = TrayItemRef{name, *path};
        return true;
      },
      timeout);
  return item;
}

std::optional<std::string> SessionBus::item_property(const TrayItemRef& item, const std::string& name) {
  auto v = get_property(connection_, item.bus_name, item.object_path, k_item_iface, name);
  if (!v || !(g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return std::nullopt;
  return std::string(g_variant_get_string(v.get(), nullptr));
}

std::optional<std::string> SessionBus::menu_path(const TrayItemRef& item) { return item_property(item, "Menu"); }

std::vector<TrayMenuEntry> SessionBus::menu(const TrayItemRef& item) {
  std::vector<TrayMenuEntry> out;
  auto path = menu_path(item);
  if (!path) return out;
  const gchar* no_props[] = {nullptr};
  auto r = call(connection_, item.bus_name, *path, "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii^as)", 0, 1, no_props), "(u(ia{sv}av))");
  if (!r) return out;
  VariantPtr layout(g_variant_get_child_value(r.get(), 1));
  VariantPtr children(g_variant_get_child_value(layout.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    VariantPtr boxed(g_variant_get_child_value(children.get(), i));
    VariantPtr child(g_variant_get_variant(boxed.get()));
    TrayMenuEntry e;
    VariantPtr props;
    {
      GVariant* p = nullptr;
      g_variant_get(child.get(), "(i@a{sv}@av)", &e.id, &p, nullptr);
      props.reset(p);
    }
    const gchar* s = nullptr;
    if (g_variant_lookup(props.get(), "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props.get(), "type", "&s", &s)) e.type = s;
    out.push_back(e);
  }
  return out;
}

bool SessionBus::click(const TrayItemRef& item, std::int32_t id) {
  auto path = menu_path(item);
  if (!path) return false;
  return call(connection_, item.bus_name, *path, "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr) != nullptr;
}

}  // namespace tavrino::test
