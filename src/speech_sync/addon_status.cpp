#include "speech_sync/addon_status.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "speech_sync/addon_rules.hpp"
#include "util/text.hpp"

namespace tavrino::speech {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

AddonMeta read_meta(const fs::path& root) {
  std::ifstream in(meta_path(root), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_addon_meta(text.str());
}

// Regular files only; links are not followed, so a link out of the folder counts for nothing.
std::uintmax_t total_file_bytes(const fs::path& root) {
  std::uintmax_t total = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->is_symlink(fe) || !it->is_regular_file(fe)) continue;
    const auto size = it->file_size(fe);
    if (!fe) total += size;
  }
  return total;
}

}  // namespace

std::string normalize_speech_lang(std::string_view lang) {
  return util::ascii_lower(util::trim(lang)) == "en" ? "en" : "vi";
}

fs::path addon_root() {
  fs::path root = speech::addon_root(data_home_from(env("XDG_DATA_HOME"), env("HOME")));
  std::error_code ec;
  fs::create_directories(root, ec);
  return root;
}

AddonStatus addon_status(const fs::path& root, std::string_view lang) {
  AddonStatus s;
  s.lang = normalize_speech_lang(lang);
  s.engine_ready = is_file(engine_library(root));
  if (auto dir = model_dir(root, s.lang)) {
    for (const fs::path& marker : model_ready_markers(*dir)) s.model_ready = s.model_ready || is_file(marker);
  }
  s.ready = s.engine_ready && s.model_ready;
  const AddonMeta meta = read_meta(root);
  s.engine_version = !meta.engine_version.empty() ? meta.engine_version : s.engine_ready ? "local" : "";
  auto model = meta.models.find(s.lang);
  if (model != meta.models.end() && !model->second.version.empty()) s.model_version = model->second.version;
  else if (s.model_ready) s.model_version = "local";
  s.size_mb = std::round(static_cast<double>(total_file_bytes(root)) / 1048576.0 * 10.0) / 10.0;
  return s;
}

nlohmann::ordered_json addon_status_json(const AddonStatus& s) {
  nlohmann::ordered_json j;
  j["lang"] = s.lang;
  j["engine_ready"] = s.engine_ready;
  j["model_ready"] = s.model_ready;
  j["ready"] = s.ready;
  j["engine_version"] = s.engine_version;
  j["model_version"] = s.model_version;
  // Whole megabytes as integers (16, not 16.0).
  if (s.size_mb == std::floor(s.size_mb) && std::abs(s.size_mb) < 1e15) j["size_mb"] = static_cast<std::int64_t>(s.size_mb);
  else j["size_mb"] = s.size_mb;
  return j;
}

}  // namespace tavrino::speech
