// Placeholder until the add-on jobs land.
#include "speech_sync/addon_manager.hpp"

namespace tavrino::speech {

ChosenManifest fetch_manifest(std::string_view) { return {builtin_addon_manifest(), "builtin"}; }
AddonUpdateCheck check_addon_updates(const std::filesystem::path&, std::string_view, std::string_view) {
  return {"builtin", false, true, "", ""};
}
nlohmann::ordered_json addon_progress_json(const AddonProgress&) { return {}; }
std::expected<InstalledArchive, std::string> install_addon_archive(const std::filesystem::path&,
                                                                   const std::filesystem::path&, std::string_view,
                                                                   std::string_view, std::string_view) {
  return std::unexpected(std::string("not built"));
}
std::expected<AddonStatus, std::string> download_addon(const std::filesystem::path&, std::string_view, std::string_view,
                                                       bool, const std::function<void(const AddonProgress&)>&,
                                                       const std::atomic<bool>&) {
  return std::unexpected(std::string("not built"));
}
void uninstall_addon(const std::filesystem::path&) {}

}  // namespace tavrino::speech
