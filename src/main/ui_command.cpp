/*
 * Turns one JSON text from a page into a typed UiCmd, or into nothing when its action or a listed
 * field does not fit. A constant table holds each command's name and fields, and each field
 * carries a pointer to the UiCmd member it fills. The object and the array form both look the name
 * up in that table, take the action from the row's position and convert the fields one by one into
 * a local command, which is returned only once they have all converted. The table's order must
 * therefore follow the Action enum.
 */
#include "main/ui_command.hpp"

#include <array>
#include <initializer_list>
#include <utility>
#include <variant>

#include "util/strict_json.hpp"

namespace tavrino::app {
namespace {

using nlohmann::json;

// Where a field lands in UiCmd; the member's type is the field's type, so the conversion is
// chosen by overload and the object and array forms share it.
using Target = std::variant<std::string UiCmd::*, bool UiCmd::*, double UiCmd::*, std::int32_t UiCmd::*,
                            std::uint32_t UiCmd::*, json UiCmd::*, std::vector<std::string> UiCmd::*,
                            std::optional<std::int64_t> UiCmd::*>;

struct Field {
  std::string_view key;
  Target target;
  // Allows the field to be left out, which leaves the UiCmd default in place; a value that is
  // present must still convert, or the whole command is refused.
  bool optional = false;
};

constexpr Field k_patch{"patch", &UiCmd::patch};
constexpr Field k_paths{"paths", &UiCmd::paths};
constexpr Field k_window_hwnd{"window_hwnd", &UiCmd::window_hwnd, true};
constexpr Field k_width{"width", &UiCmd::width};
constexpr Field k_height{"height", &UiCmd::height};
constexpr Field k_enabled{"enabled", &UiCmd::enabled};
constexpr Field k_time_hhmm{"time_hhmm", &UiCmd::time_hhmm};
constexpr Field k_path{"path", &UiCmd::path};
constexpr Field k_url{"url", &UiCmd::url};
constexpr Field k_start{"start", &UiCmd::start};
constexpr Field k_end{"end", &UiCmd::end};
constexpr Field k_zoom_scale{"zoom_scale", &UiCmd::zoom_scale};
constexpr Field k_draw_clicks{"draw_clicks", &UiCmd::draw_clicks};
constexpr Field k_value{"value", &UiCmd::value};
constexpr Field k_show_overlay{"show_overlay", &UiCmd::show_overlay};
constexpr Field k_manifest_url{"manifest_url", &UiCmd::manifest_url};
constexpr Field k_force{"force", &UiCmd::force};

// The widest command sets this. The table is built at compile time, so a row with a fourth field
// would write past the array and fail to compile until this is raised.
inline constexpr std::size_t k_max_fields = 3;

struct Command {
  std::string_view name;
  std::array<Field, k_max_fields> fields{};
  std::size_t field_count = 0;

  // Takes a braced list so that a row can name just its fields; the unused slots stay empty and
  // field_count keeps the parsers from reading them.
  constexpr Command(std::string_view n, std::initializer_list<Field> f = {}) : name(n), field_count(f.size()) {
    std::size_t i = 0;
    for (const Field& field : f) fields[i++] = field;
  }
};

// In the order of Action.
constexpr std::array<Command, k_action_count> k_commands{{
    {"ready"},
    {"refresh_devices"},
    {"refresh_library"},
    {"pick_region"},
    {"pick_output_dir"},
    {"update_config", {k_patch}},
    {"copy_files", {k_paths}},
    {"delete_files", {k_paths}},
    {"start_record", {k_window_hwnd}},
    {"pause_resume"},
    {"stop_record"},
    {"window_drag"},
    {"window_minimize"},
    {"window_close"},
    {"resize_window", {k_width, k_height}},
    {"toggle_schedule", {k_enabled, k_time_hhmm}},
    {"open_folder", {k_path}},
    {"open_url", {k_url}},
    {"play_external", {k_path}},
    {"open_editor", {k_path}},
    {"close_editor"},
    {"editor_trim", {k_path, k_start, k_end}},
    {"editor_auto_zoom", {k_path, k_zoom_scale, k_draw_clicks}},
    {"editor_export_gif", {k_path, k_start, k_end}},
    {"check_update"},
    {"apply_update"},
    {"tp_toggle", {k_enabled}},
    {"tp_open_tab"},
    {"tp_bar_ready"},
    {"tp_canvas_ready"},
    {"tp_bar_drag"},
    {"tp_toggle_play"},
    {"tp_reset"},
    {"tp_reached_end"},
    {"tp_set_speed", {k_value}},
    {"tp_set_opacity", {k_value}},
    {"tp_toggle_lock"},
    {"tp_cycle_mode"},
    {"tp_open_editor"},
    {"tp_resize", {k_width, k_height}},
    {"tp_close"},
    {"tp_save_script", {k_patch, k_show_overlay}},
    {"tp_import_txt"},
    {"addon_check_updates", {k_manifest_url}},
    {"addon_download", {k_manifest_url, k_force}},
    {"addon_cancel_download"},
    {"addon_install_zip"},
    {"addon_uninstall"},
    {"editor_cancel"},
    {"tp_move_to_monitor", {k_value}},
    {"cancel_update"},
}};

// Ties the last row to the last enumerator: an action added to or removed from only one of the two
// lists shifts one of them and stops the build. Order within the table still has to be kept by
// hand.
static_assert(k_commands[static_cast<std::size_t>(Action::cancel_update)].name == "cancel_update");

// Each conversion moves out of the parsed document, which is discarded afterwards.
bool convert(json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = std::move(v.get_ref<std::string&>());
  return true;
}

bool convert(json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

// Integers count as numbers here, so a start of 3 arrives as 3.0.
bool convert(json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool convert(json& v, std::int32_t& out) {
  auto i = util::json_int32(v);
  if (!i) return false;
  out = *i;
  return true;
}

bool convert(json& v, std::uint32_t& out) {
  auto u = util::json_uint32(v);
  if (!u) return false;
  out = *u;
  return true;
}

// Accepts any JSON value, null included, so the code that uses a patch has to check its shape
// itself.
bool convert(json& v, json& out) {
  out = std::move(v);
  return true;
}

bool convert(json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  // All elements are checked before the first is moved, so a mixed list such as ["a", 1] is
  // refused with the document still intact.
  for (const json& e : v)
    if (!e.is_string()) return false;
  out.clear();
  out.reserve(v.size());
  for (json& e : v) out.push_back(std::move(e.get_ref<std::string&>()));
  return true;
}

// An explicit null means none and succeeds, while a value that json_int64 turns down fails; the
// return value keeps the two apart, since both leave the optional empty.
bool convert(json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  out = util::json_int64(v);
  return out.has_value();
}

bool assign(UiCmd& cmd, const Field& field, json& v) {
  // The visitor is instantiated for each member pointer type, so the type of cmd.*member selects
  // the convert overload. A new field type needs both a Target alternative and an overload.
  return std::visit([&](auto member) { return convert(v, cmd.*member); }, field.target);
}

// The returned pointer refers to a row inside k_commands, which start_cmd relies on.
const Command* find_command(const json& name) {
  if (!name.is_string()) return nullptr;
  const auto& s = name.get_ref<const std::string&>();
  for (const Command& c : k_commands)
    if (c.name == s) return &c;
  return nullptr;
}

UiCmd start_cmd(const Command& c) {
  UiCmd cmd;
  // The row's distance from the start of the table is the action's number: update_config is the
  // sixth row, giving 5, the value of Action::update_config. A reference to a copied Command would
  // give a meaningless number.
  cmd.action = static_cast<Action>(&c - k_commands.data());
  return cmd;
}

std::optional<UiCmd> from_object(json& doc) {
  auto action = doc.find("action");
  if (action == doc.end()) return std::nullopt;
  const Command* c = find_command(*action);
  if (!c) return std::nullopt;
  UiCmd cmd = start_cmd(*c);
  for (std::size_t i = 0; i < c->field_count; ++i) {
    const Field& field = c->fields[i];
    auto it = doc.find(field.key);
    if (it == doc.end()) {
      if (field.optional) continue;
      return std::nullopt;
    }
    if (!assign(cmd, field, *it)) return std::nullopt;
  }
  return cmd;
}

// Fields by position after the name. A missing optional field is none; elements beyond the
// listed fields are ignored, as unknown keys are in the object form.
std::optional<UiCmd> from_array(json& doc) {
  // Needed before doc[0], which on an empty non-const array would be out of range.
  if (doc.empty()) return std::nullopt;
  const Command* c = find_command(doc[0]);
  if (!c) return std::nullopt;
  UiCmd cmd = start_cmd(*c);
  for (std::size_t i = 0; i < c->field_count; ++i) {
    const Field& field = c->fields[i];
    // Field i sits at element i + 1. For ["resize_window", 800] the width is read from element 1,
    // then the height finds 2 >= 2 and the command is refused; ["start_record"] passes because its
    // only field is optional.
    if (i + 1 >= doc.size()) {
      if (field.optional) continue;
      return std::nullopt;
    }
    if (!assign(cmd, field, doc[i + 1])) return std::nullopt;
  }
  return cmd;
}

}  // namespace

std::string_view action_name(Action a) {
  const auto i = static_cast<std::size_t>(a);
  // A number outside the table gives an empty view instead of reading past it.
  return i < k_commands.size() ? k_commands[i].name : std::string_view{};
}

std::optional<UiCmd> parse_ui_command(std::string_view text) {
  auto doc = util::parse_strict_json(text);
  if (!doc) return std::nullopt;
  if (doc->is_object()) return from_object(*doc);
  if (doc->is_array()) return from_array(*doc);
  return std::nullopt;
}

}  // namespace tavrino::app
