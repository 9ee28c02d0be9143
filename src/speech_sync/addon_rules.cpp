#include "speech_sync/addon_rules.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "endpoints_build.hpp"
#include "updater/update_rules.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace tavrino::speech {

namespace {

using nlohmann::json;

std::expected<std::string, std::string> string_member(const json& obj, const char* where, const char* key,
                                                      bool required) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) return std::unexpected(std::string(where) + ": missing `" + key + "`");
    return std::string();
  }
  if (!it->is_string()) return std::unexpected(std::string(where) + ": `" + key + "` is not a string");
  return it->get<std::string>();
}

std::expected<ManifestEntry, std::string> parse_entry(const json& v, const std::string& where, bool is_model) {
  if (!v.is_object()) return std::unexpected(where + " is not an object");
  ManifestEntry e;
  auto version = string_member(v, where.c_str(), "version", true);
  if (!version) return std::unexpected(version.error());
  auto url = string_member(v, where.c_str(), "url", true);
  if (!url) return std::unexpected(url.error());
  auto sha = string_member(v, where.c_str(), "sha256", false);
  if (!sha) return std::unexpected(sha.error());
  if (is_model) {
    auto name = string_member(v, where.c_str(), "name", false);
    if (!name) return std::unexpected(name.error());
    e.name = std::move(*name);
  }
  if (auto it = v.find("size_mb"); it != v.end()) {
    if (!it->is_number()) return std::unexpected(where + ": `size_mb` is not a number");
    e.size_mb = it->get<double>();
  }
  e.version = std::move(*version);
  e.url = std::move(*url);
  e.sha256 = std::move(*sha);
  return e;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string strip_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// ---- Manifest -------------------------------------------------------------------------------

std::expected<AddonManifest, std::string> parse_addon_manifest(std::string_view text) {
  auto doc = util::parse_strict_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected(std::string("manifest is not an object"));
  AddonManifest m;
  auto engine = doc->find("engine");
  if (engine == doc->end()) return std::unexpected(std::string("manifest: missing `engine`"));
  auto parsed_engine = parse_entry(*engine, "engine", false);
  if (!parsed_engine) return std::unexpected(parsed_engine.error());
  m.engine = std::move(*parsed_engine);
  auto models = doc->find("models");
  if (models == doc->end()) return std::unexpected(std::string("manifest: missing `models`"));
  if (!models->is_object()) return std::unexpected(std::string("models is not an object"));
  for (const auto& [lang, value] : models->items()) {
    auto model = parse_entry(value, "models." + lang, true);
    if (!model) return std::unexpected(model.error());
    m.models.emplace(lang, std::move(*model));
  }
  return m;
}

AddonManifest builtin_addon_manifest(std::string_view code_host, std::string_view model_base_url) {
  const std::string models = strip_trailing_slashes(model_base_url) + "/vosk/models/";
  AddonManifest m;
  m.engine = {"", "0.3.45",
              "https://" + std::string(code_host) +
                  "/alphacep/vosk-api/releases/download/v0.3.45/vosk-linux-x86_64-0.3.45.zip",
              16, ""};
  m.models["vi"] = {"Tiếng Việt (Vosk Small 0.4)", "0.4", models + "vosk-model-small-vn-0.4.zip", 32, ""};
  m.models["en"] = {"English (Vosk Small US 0.15)", "0.15", models + "vosk-model-small-en-us-0.15.zip", 40, ""};
  return m;
}

AddonManifest builtin_addon_manifest() {
  // The code-hosting setting lists the main host first, then the download hosts.
  std::string_view hosts = TAVRINO_BUILD_CODE_HOSTS;
  std::string_view main_host = util::trim(hosts.substr(0, hosts.find(';')));
  return builtin_addon_manifest(main_host, TAVRINO_BUILD_VOSK_MODEL_BASE_URL);
}

bool is_https_manifest_url(std::string_view url) { return util::trim(url).starts_with("https://"); }

ChosenManifest choose_manifest(std::string_view url, std::optional<std::string_view> body,
                               const AddonManifest& builtin) {
  if (is_https_manifest_url(url) && body && body->size() <= k_manifest_max_bytes) {
    if (auto m = parse_addon_manifest(*body); m && !m->engine.url.empty() && !m->models.empty()) {
      return {std::move(*m), "manifest"};
    }
  }
  return {builtin, "builtin"};
}

bool is_allowed_manifest_url(std::string_view url, const std::vector<std::string>& allowed_hosts) {
  return updater::check_update_url(util::trim(url), allowed_hosts).has_value();
}

// ---- Engine verification --------------------------------------------------------------------

std::expected<std::string, std::string> verified_engine_digest(const ChosenManifest& chosen) {
  if (chosen.source != "manifest" || !chosen.from_allowed_host)
    return std::unexpected(std::string(k_engine_unverified_error));
  auto digest = updater::normalize_digest(chosen.manifest.engine.sha256);
  if (!digest) return std::unexpected(std::string(k_engine_unverified_error));
  return *digest;
}

// ---- Versions -------------------------------------------------------------------------------

std::vector<std::uint32_t> version_numbers(std::string_view version) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  while (i < version.size()) {
    if (version[i] < '0' || version[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    bool too_large = false;
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(version[i] - '0');
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        too_large = true;
        value = 0;  // keep scanning the run; it is dropped as a whole
      }
    }
    if (!too_large) out.push_back(static_cast<std::uint32_t>(value));
  }
  return out;
}

bool is_newer(std::string_view local, std::string_view remote) {
  local = util::trim(local);
  remote = util::trim(remote);
  if (local.empty() || remote.empty() || local == "local") return false;
  const auto a = version_numbers(local);
  const auto b = version_numbers(remote);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint32_t x = i < a.size() ? a[i] : 0;
    const std::uint32_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

// ---- Archive entries ------------------------------------------------------------------------

EntryKind zip_entry_kind(std::uint8_t opsys, std::uint32_t external_attributes, std::string_view name) {
  constexpr std::uint8_t k_opsys_unix = 3;
  if (opsys == k_opsys_unix) {
    switch ((external_attributes >> 16) & 0170000u) {
      case 0:
        break;  // no type recorded
      case 0100000u:
        return EntryKind::file;
      case 0040000u:
        return EntryKind::directory;
      case 0120000u:
        return EntryKind::symlink;
      default:
        return EntryKind::other;  // fifo, device, socket
    }
  }
  return !name.empty() && is_separator(name.back()) ? EntryKind::directory : EntryKind::file;
}

std::expected<SafeEntry, std::string> check_archive_entry(std::string_view name, EntryKind kind) {
  const auto unsafe = [&] { return std::unexpected("Unsafe zip path: " + std::string(name)); };
  if (name.empty() || name.find('\0') != std::string_view::npos) return unsafe();
  if (is_separator(name.front())) return unsafe();
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) return unsafe();

  std::filesystem::path relative;
  int depth = 0;
  bool dot_dot = false;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = pos;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view part = name.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      dot_dot = true;
      if (--depth < 0) return unsafe();
      continue;
    }
    ++depth;
    relative /= std::string(part);
  }
  if (dot_dot) return std::unexpected("Path traversal blocked: " + std::string(name));
  if (kind == EntryKind::symlink || kind == EntryKind::other) {
    return std::unexpected("Unsafe zip entry type: " + std::string(name));
  }
  const bool is_directory = kind == EntryKind::directory || is_separator(name.back());
  if (!is_directory && relative.empty()) return unsafe();
  return SafeEntry{std::move(relative), is_directory, 0};
}

bool within_extracted_limit(std::uint64_t so_far, std::uint64_t more) {
  return so_far <= k_max_extracted_bytes && more <= k_max_extracted_bytes - so_far;
}

std::expected<std::vector<SafeEntry>, std::string> check_archive(std::span<const ArchiveEntry> entries) {
  std::vector<SafeEntry> out;
  out.reserve(entries.size());
  std::uint64_t total = 0;
  for (const ArchiveEntry& e : entries) {
    auto safe = check_archive_entry(e.name, e.kind);
    if (!safe) return std::unexpected(safe.error());
    if (!within_extracted_limit(total, e.size)) return std::unexpected(std::string(k_extracted_size_error));
    total += e.size;
    safe->size = e.size;
    out.push_back(std::move(*safe));
  }
  return out;
}

// ---- Folders --------------------------------------------------------------------------------

std::filesystem::path data_home_from(std::optional<std::string_view> xdg_data_home,
                                     std::optional<std::string_view> home) {
  if (xdg_data_home && !xdg_data_home->empty()) return std::filesystem::path(*xdg_data_home);
  if (home && !home->empty()) return std::filesystem::path(*home) / ".local" / "share";
  return ".";
}

std::filesystem::path addon_root(const std::filesystem::path& data_home) {
  return data_home / "Tavrino" / "addons" / "speech_follow";
}

std::filesystem::path engine_dir(const std::filesystem::path& root) { return root / "engine"; }

std::filesystem::path engine_library(const std::filesystem::path& root) {
  return engine_dir(root) / std::string(k_engine_library_name);
}

std::filesystem::path meta_path(const std::filesystem::path& root) { return root / "meta.json"; }

std::expected<std::filesystem::path, std::string> model_dir(const std::filesystem::path& root,
                                                            std::string_view name) {
  constexpr std::string_view k_not_in_names("/\\\0", 3);
  if (name.empty() || name == "." || name == ".." || name.find_first_of(k_not_in_names) != std::string_view::npos) {
    return std::unexpected("Invalid model name: " + std::string(name));
  }
  return root / "models" / std::string(name);
}

std::array<std::filesystem::path, 2> model_ready_markers(const std::filesystem::path& model_folder) {
  return {model_folder / "conf" / "model.conf", model_folder / "am" / "final.mdl"};
}

// ---- meta.json ------------------------------------------------------------------------------

AddonMeta parse_addon_meta(std::string_view text) {
  AddonMeta meta;
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_object()) return meta;
  if (auto it = doc.find("engine_version"); it != doc.end() && it->is_string()) {
    meta.engine_version = it->get<std::string>();
  }
  if (auto models = doc.find("models"); models != doc.end() && models->is_object()) {
    for (const auto& [name, entry] : models->items()) {
      if (!entry.is_object()) continue;
      auto v = entry.find("version");
      meta.models[name].version = v != entry.end() && v->is_string() ? v->get<std::string>() : "";
    }
  }
  return meta;
}

std::string addon_meta_text(const AddonMeta& meta) {
  json models = json::object();
  for (const auto& [name, entry] : meta.models) models[name] = {{"version", entry.version}};
  const json doc = {{"engine_version", meta.engine_version}, {"models", std::move(models)}};
  // Model names come from archive folder names, which need not be UTF-8.
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

void record_engine_install(AddonMeta& meta, std::string_view version) {
  meta.engine_version = version.empty() ? "local" : std::string(version);
}

void record_model_install(AddonMeta& meta, std::string_view name, std::string_view version) {
  meta.models[std::string(name)].version = version.empty() ? "local" : std::string(version);
}

}  // namespace tavrino::speech
