/*
 * Feeds JSON text to parse_ui_command and checks which texts become a command and what the command
 * then holds. One table has a sample for each action, from which the first test builds the object
 * form and the array form and then drops fields one at a time. A second table lists texts with a
 * plain accept or refuse verdict, and a third pairs texts with checks on the values read. The
 * tests share only constant data, so they can run in any order. What must stay in step is the
 * sample table and the Action enum.
 */
#include "main/ui_command.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace tavrino::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The documented command set in its documented order, each with valid sample fields in their
// listed order (the array form depends on that order).
struct Sample {
  // Serves twice: as the text expected from action_name and as the action put into both command
  // forms.
  std::string_view name;
  // A JSON object in text form, without the action key. "{}" means the command takes no fields, so
  // the missing-field loop has nothing to do for it.
  std::string_view fields;
};

// Row i must describe the action whose enum value is i: "ready" is 0, "refresh_devices" 1,
// "refresh_library" 2. A new action therefore needs its row at the same position as its
// enumerator, not just somewhere in the table.
constexpr Sample k_samples[] = {
    {"ready", "{}"},
    {"refresh_devices", "{}"},
    {"refresh_library", "{}"},
    {"pick_region", "{}"},
    {"pick_output_dir", "{}"},
    {"update_config", R"({"patch":{"theme":"dark"}})"},
    {"copy_files", R"({"paths":["/a.mp4","/b.mp4"]})"},
    {"delete_files", R"({"paths":["/a.mp4"]})"},
    {"start_record", R"({"window_hwnd":12345})"},
    {"pause_resume", "{}"},
    {"stop_record", "{}"},
    {"window_drag", "{}"},
    {"window_minimize", "{}"},
    {"window_close", "{}"},
    {"resize_window", R"({"width":800,"height":600})"},
    {"toggle_schedule", R"({"enabled":true,"time_hhmm":"07:30"})"},
    {"open_folder", R"({"path":"/tmp"})"},
    {"open_url", R"({"url":"https://example.com/"})"},
    {"play_external", R"({"path":"/a.mp4"})"},
    {"open_editor", R"({"path":"/a.mp4"})"},
    {"close_editor", "{}"},
    {"editor_trim", R"({"path":"/a.mp4","start":1.5,"end":10})"},
    {"editor_auto_zoom", R"({"path":"/a.mp4","zoom_scale":1.8,"draw_clicks":false})"},
    {"editor_export_gif", R"({"path":"/a.mp4","start":0,"end":2.25})"},
    {"check_update", "{}"},
    {"apply_update", "{}"},
    {"tp_toggle", R"({"enabled":false})"},
    {"tp_open_tab", "{}"},
    {"tp_bar_ready", "{}"},
    {"tp_canvas_ready", "{}"},
    {"tp_bar_drag", "{}"},
    {"tp_toggle_play", "{}"},
    {"tp_reset", "{}"},
    {"tp_reached_end", "{}"},
    {"tp_set_speed", R"({"value":120})"},
    {"tp_set_opacity", R"({"value":80})"},
    {"tp_toggle_lock", "{}"},
    {"tp_cycle_mode", "{}"},
    {"tp_open_editor", "{}"},
    {"tp_resize", R"({"width":400,"height":300})"},
    {"tp_close", "{}"},
    {"tp_save_script", R"({"patch":{"text":"Hello"},"show_overlay":true})"},
    {"tp_import_txt", "{}"},
    {"addon_check_updates", R"({"manifest_url":"https://example.com/m.json"})"},
    {"addon_download", R"({"manifest_url":"https://example.com/m.json","force":true})"},
    {"addon_cancel_download", "{}"},
    {"addon_install_zip", "{}"},
    {"addon_uninstall", "{}"},
    {"editor_cancel", "{}"},
    {"tp_move_to_monitor", R"({"value":1})"},
    {"cancel_update", "{}"},
};
// Stops the build when an action is added without a sample, and keeps k_samples[i] in bounds in
// the loop below. It checks the count only; a row in the wrong place shows up at run time in the
// action_name check.
static_assert(std::size(k_samples) == k_action_count);

TEST(UiCommand, EveryActionInDocumentedOrderParsesInBothForms) {
  for (std::size_t i = 0; i < k_action_count; ++i) {
    const Sample& s = k_samples[i];
    SCOPED_TRACE(std::string(s.name));
    const auto expected = static_cast<Action>(i);
    EXPECT_EQ(action_name(expected), s.name);

    // ordered_json keeps the fields as written. Plain json sorts keys by name, which would turn
    // editor_trim's path, start, end into end, path, start and give a wrong array form.
    const ordered_json fields = ordered_json::parse(s.fields);
    ordered_json object = fields;
    // Appended after the fields, so in every sample that has fields the parser must find the
    // action behind them.
    object["action"] = s.name;
    // The array starts with the name, and the field values follow without their keys: editor_trim
    // becomes ["editor_trim","/a.mp4",1.5,10].
    ordered_json array = ordered_json::array({s.name});
    for (const auto& v : fields) array.push_back(v);

    for (const ordered_json& form : {object, array}) {
      const auto cmd = parse_ui_command(form.dump());
      // Fatal, because the next line dereferences cmd. One failure here ends the whole test, so
      // later actions are then not tried.
      ASSERT_TRUE(cmd.has_value()) << form.dump();
      EXPECT_EQ(cmd->action, expected);
    }
    // Every field but the window handle is required.
    for (const auto& [key, value] : fields.items()) {
      if (key == "window_hwnd") continue;
      // Each round starts from a fresh copy, so exactly one field is absent: resize_window is
      // tried without width, then without height. Only the object form is shortened here; short
      // arrays are covered by the table in the next test.
      ordered_json missing = object;
      missing.erase(key);
      EXPECT_FALSE(parse_ui_command(missing.dump())) << missing.dump();
    }
  }
}

struct Case {
  std::string_view text;
  // Says only whether parsing yields a command; the values read are checked in ReadsFieldValues.
  bool valid;
};

// Limits are tested on both sides: 4294967295 fits a uint32 field and 4294967296 does not. Integer
// fields refuse 42.0 although its value is whole, while a floating-point field takes -2e3 and 10
// alike.
TEST(UiCommand, AcceptsOnlyWellFormedCommands) {
  // Some leniency is deliberate and must survive changes: unlisted keys and surplus array elements
  // are ignored, and patch may be null. A repeated key is refused even inside an ignored value, so
  // duplicates have to be caught while the text is parsed, before the object is built and one of
  // the two is lost.
  const Case cases[] = {
      // Framing: exactly one JSON value, white space around it allowed.
      {"  \n\t{\"action\":\"ready\"}\r\n ", true},
      {R"({"action":"ready"} x)", false},
      {R"({"action":"ready"}{})", false},
      {"", false},
      {"   ", false},
      {"action=ready", false},
      {R"({"action":"ready")", false},
      {R"("ready")", false},
      {"42", false},
      {"null", false},
      // The action key.
      {R"({"action":"ready","extra":[1,{"x":null}]})", true},
      {R"({"action":"pause_resume","unlisted":true})", true},
      {R"({"width":1,"action":"resize_window","height":2})", true},
      {R"({"action":"Pause_Resume"})", false},
      {R"({"action":"fly_away"})", false},
      {R"({"action":"ready ","x":1})", false},
      {R"({"patch":{}})", false},
      {R"({"action":5})", false},
      {R"({"action":null})", false},
      {R"({"action":["ready"]})", false},
      {R"({"action":"ready","action":"ready"})", false},
      // Keys given twice, anywhere in the text.
      {R"({"action":"open_folder","path":"/a","path":"/b"})", false},
      {R"({"action":"update_config","patch":{"a":{"b":1,"b":2}}})", false},
      {R"({"action":"ready","ignored":{"k":1,"k":1}})", false},
      // Field types.
      {R"({"action":"editor_trim","path":"/a","start":1.5})", false},
      {R"({"action":"editor_trim","path":"/a","start":"1.5","end":10})", false},
      {R"({"action":"editor_trim","path":7,"start":1.5,"end":10})", false},
      {R"({"action":"editor_trim","path":"/a","start":-2e3,"end":1E300})", true},
      {R"({"action":"toggle_schedule","enabled":1,"time_hhmm":"07:30"})", false},
      {R"({"action":"editor_auto_zoom","path":"/a","zoom_scale":2,"draw_clicks":"true"})", false},
      {R"({"action":"update_config","patch":null})", true},
      {R"({"action":"copy_files","paths":[]})", true},
      {R"({"action":"copy_files","paths":["/a",1]})", false},
      {R"({"action":"copy_files","paths":"/a"})", false},
      {R"({"action":"copy_files","paths":[null]})", false},
      // uint32.
      {R"({"action":"tp_set_speed","value":500})", true},
      {R"({"action":"tp_set_speed","value":0})", true},
      {R"({"action":"tp_set_speed","value":4294967295})", true},
      {R"({"action":"tp_set_speed","value":4294967296})", false},
      {R"({"action":"tp_set_speed","value":42.5})", false},
      {R"({"action":"tp_set_speed","value":42.0})", false},
      {R"({"action":"tp_set_speed","value":-1})", false},
      {R"({"action":"tp_set_speed","value":"500"})", false},
      // int32.
      {R"({"action":"resize_window","width":-2147483648,"height":2147483647})", true},
      {R"({"action":"resize_window","width":2147483648,"height":1})", false},
      {R"({"action":"resize_window","width":1,"height":-2147483649})", false},
      {R"({"action":"resize_window","width":1})", false},
      // Optional signed 64-bit window handle.
      {R"({"action":"start_record"})", true},
      {R"({"action":"start_record","window_hwnd":null})", true},
      {R"({"action":"start_record","window_hwnd":0})", true},
      {R"({"action":"start_record","window_hwnd":-9223372036854775808})", true},
      {R"({"action":"start_record","window_hwnd":9223372036854775807})", true},
      {R"({"action":"start_record","window_hwnd":9223372036854775808})", false},
      {R"({"action":"start_record","window_hwnd":1.5})", false},
      {R"({"action":"start_record","window_hwnd":"1"})", false},
      {R"({"action":"start_record","window_hwnd":false})", false},
      // Array form.
      {R"(["open_folder","/tmp/x"])", true},
      {R"(["open_folder","/tmp/x","ignored"])", true},
      {R"(["ready",1,2])", true},
      {R"(["editor_trim","/a",1])", false},
      {R"(["open_folder",5])", false},
      {R"(["start_record"])", true},
      {R"(["start_record",null])", true},
      {R"(["start_record",1.5])", false},
      {R"(["Open_Folder","/tmp/x"])", false},
      {R"([{"action":"ready"}])", false},
      {"[]", false},
  };
  // Non-fatal, so one run reports every wrong row, each with its text.
  for (const Case& c : cases) EXPECT_EQ(parse_ui_command(c.text).has_value(), c.valid) << c.text;
}

// Pairs a text that must parse with the check to run on the resulting command.
struct ReadBack {
  std::string_view text;
  // A plain function pointer, so the lambdas in the table must not capture anything. Each check
  // looks only at the fields it names and says nothing about the others.
  void (*check)(const UiCmd&);
};

// Zero and absent must stay apart for the window handle: 0 gives an optional holding 0, while null
// and a missing key both give an empty optional.
TEST(UiCommand, ReadsFieldValues) {
  const ReadBack cases[] = {
      {R"({"action":"editor_trim","path":"/v/a.mp4","start":1.5,"end":10})",
       [](const UiCmd& c) {
         EXPECT_EQ(c.action, Action::editor_trim);
         EXPECT_EQ(c.path, "/v/a.mp4");
         // Exact comparison is fine, since 1.5 has an exact binary form.
         EXPECT_EQ(c.start, 1.5);
         // The text has the integer 10, which must be converted and not refused for lacking a
         // decimal point.
         EXPECT_EQ(c.end, 10.0);
       }},
      {R"({"action":"start_record","window_hwnd":0})",
       [](const UiCmd& c) { EXPECT_EQ(c.window_hwnd, std::optional<std::int64_t>(0)); }},
      {R"({"action":"start_record","window_hwnd":-9223372036854775808})",
       [](const UiCmd& c) { EXPECT_EQ(c.window_hwnd, std::numeric_limits<std::int64_t>::min()); }},
      {R"({"action":"start_record"})", [](const UiCmd& c) { EXPECT_FALSE(c.window_hwnd); }},
      {R"({"action":"start_record","window_hwnd":null})", [](const UiCmd& c) { EXPECT_FALSE(c.window_hwnd); }},
      {R"(["start_record",77])", [](const UiCmd& c) { EXPECT_EQ(c.window_hwnd, std::optional<std::int64_t>(77)); }},
      {R"({"action":"tp_set_speed","value":4294967295})",
       [](const UiCmd& c) { EXPECT_EQ(c.value, std::numeric_limits<std::uint32_t>::max()); }},
      {R"({"action":"resize_window","width":-2147483648,"height":2147483647})",
       [](const UiCmd& c) {
         // The lowest and highest int32 values together would expose a detour through a narrower
         // or unsigned type.
         EXPECT_EQ(c.width, std::numeric_limits<std::int32_t>::min());
         EXPECT_EQ(c.height, std::numeric_limits<std::int32_t>::max());
       }},
      {R"({"action":"update_config","patch":{"theme":"dark","fps":[30,60.5]}})",
       [](const UiCmd& c) { EXPECT_EQ(c.patch, json::parse(R"({"theme":"dark","fps":[30,60.5]})")); }},
      {R"({"action":"copy_files","paths":["/a b.mp4","/ü.mp4"]})",
       [](const UiCmd& c) { EXPECT_EQ(c.paths, (std::vector<std::string>{"/a b.mp4", "/ü.mp4"})); }},
      {R"(["tp_save_script",{"text":"Hi"},true])",
       [](const UiCmd& c) {
         // Compared as parsed JSON, so spacing and key order in the patch do not matter.
         EXPECT_EQ(c.patch, json::parse(R"({"text":"Hi"})"));
         // Read from the third array element: the name is element 0, patch 1 and show_overlay 2.
         EXPECT_TRUE(c.show_overlay);
       }},
      {R"(["toggle_schedule",true,"23:59"])",
       [](const UiCmd& c) {
         EXPECT_TRUE(c.enabled);
         EXPECT_EQ(c.time_hhmm, "23:59");
       }},
      {R"({"force":true,"manifest_url":"https://h/m.json","action":"addon_download"})",
       [](const UiCmd& c) {
         // The keys come in reverse order with the action last, so the object form has to match
         // fields by name, not by position.
         EXPECT_EQ(c.manifest_url, "https://h/m.json");
         EXPECT_TRUE(c.force);
       }},
  };
  for (const ReadBack& c : cases) {
    // The checks run inside lambdas and do not print the text themselves; the trace tells which
    // row failed.
    SCOPED_TRACE(std::string(c.text));
    const auto cmd = parse_ui_command(c.text);
    // Must stop here on failure, since check receives *cmd.
    ASSERT_TRUE(cmd.has_value());
    c.check(*cmd);
  }
}

TEST(UiCommand, ArrayFormMatchesObjectForm) {
  const auto from_array = parse_ui_command(R"(["open_folder", "/tmp/x"])");
  const auto from_object = parse_ui_command(R"({"action":"open_folder","path":"/tmp/x"})");
  // Both results are dereferenced below, so both must hold a command first.
  ASSERT_TRUE(from_array && from_object);
  // Comparing with the literal as well as with the other form catches the case where both forms
  // are wrong in the same way.
  EXPECT_EQ(from_array->action, Action::open_folder);
  EXPECT_EQ(from_array->action, from_object->action);
  EXPECT_EQ(from_array->path, "/tmp/x");
  EXPECT_EQ(from_array->path, from_object->path);
}

}  // namespace
}  // namespace tavrino::app
