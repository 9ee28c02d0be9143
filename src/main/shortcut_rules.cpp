/*
 * Describes the recording hotkeys to the desktop's shortcut service and reads back what it bound.
 * The id strings tie both directions together: they go out through shortcuts_variant, and
 * hotkey_of maps one back to its number, so an id must stay the same in both uses.
 */
#include "main/shortcut_rules.hpp"

namespace tavrino::app {

std::vector<ShortcutSpec> recording_shortcuts(Language lang) {
  return {
      {"toggle-recording", std::string(host_text(HostText::shortcut_toggle_recording, lang)), "CTRL+SHIFT+F9", 1},
      {"pause-recording", std::string(host_text(HostText::shortcut_pause_recording, lang)), "CTRL+SHIFT+F8", 2},
      {"pick-region", std::string(host_text(HostText::shortcut_pick_region, lang)), "CTRL+SHIFT+F10", 3},
  };
}

GVariant* shortcuts_variant(const std::vector<ShortcutSpec>& shortcuts) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : shortcuts) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(s.trigger.c_str()));
    // Adding &props to the list ends that inner builder and takes its contents, so it needs no
    // clearing and is set up anew for each shortcut.
    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &props);
  }
  return g_variant_builder_end(&list);
}

int hotkey_of(const std::vector<ShortcutSpec>& shortcuts, std::string_view id) {
  for (const auto& s : shortcuts)
    if (s.id == id) return s.hotkey;
  return 0;
}

std::vector<std::pair<std::string, std::string>> bound_shortcuts(GVariant* results) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT)) return out;
  // A missing key or a value of another type gives null, which reads as nothing bound.
  GVariant* list = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (!list) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  // "&s" lends strings that belong to the variant, while "@a{sv}" hands over a reference to
  // release each round. The id and trigger are therefore copied into `out` before the unref calls.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &props)) {
    const gchar* trigger = nullptr;
    if (!g_variant_lookup(props, "trigger_description", "&s", &trigger)) trigger = "";
    out.emplace_back(id, trigger);
    g_variant_unref(props);
  }
  g_variant_unref(list);
  return out;
}

}  // namespace tavrino::app
