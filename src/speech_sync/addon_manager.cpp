#include "speech_sync/addon_manager.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "config/endpoints.hpp"
#include "speech_sync/zip_install.hpp"
#include "util/durable_file.hpp"
#include "util/https_client.hpp"
#include "util/private_temp.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace tavrino::speech {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* k_user_agent = "Tavrino-Updater/3.1";
constexpr util::HttpsTimeouts k_manifest_timeouts{6000ms, 8000ms, 12000ms, 20000ms};
constexpr util::HttpsTimeouts k_download_timeouts{8000ms, 12000ms, 15000ms, 45000ms};
constexpr std::uint64_t k_max_download_bytes = 180ull * 1048576;
constexpr double k_mb = 1048576.0;

std::string fs_error_text(const std::error_code& ec) {
  return util::error_code_text(ec.message(), static_cast<std::uint32_t>(ec.value()));
}

std::expected<util::PrivateFolder, std::string> private_folder(std::string_view purpose) {
  return util::PrivateFolder::make(util::temp_folder(), util::private_temp_template(::getpid(), purpose));
}

// ---- Finding the parts in an extracted tree -------------------------------------------------

// The folder holding the first regular file called `name`, depth first in listing order.
std::optional<fs::path> folder_of_first(const fs::path& top, std::string_view name) {
  std::error_code ec;
  fs::recursive_directory_iterator it(top, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->path().filename() == name && it->symlink_status(fe).type() == fs::file_type::regular)
      return it->path().parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_model_root(const fs::path& folder) {
  if (auto conf = folder_of_first(folder, "model.conf"); conf && conf->filename() == "conf") return conf->parent_path();
  if (auto am = folder_of_first(folder, "final.mdl"); am && am->filename() == "am") return am->parent_path();
  return std::nullopt;
}

// The language of a model found loose in an archive, from its folder's and the archive's names.
std::string guess_model_lang(const fs::path& model_root, const fs::path& archive, std::string_view given) {
  const std::string text = util::ascii_lower(model_root.filename().string() + "_" + archive.filename().string());
  const auto has = [&](std::string_view s) { return text.find(s) != std::string::npos; };
  if (has("en-us") || has("-en-") || has("_en")) return "en";
  if (has("-vn") || has("viet")) return "vi";
  if (has("_vi")) return "vi";
  return std::string(given);
}

// ---- Installing one part --------------------------------------------------------------------

std::expected<void, std::string> copy_tree(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::directory_iterator it(src, ec), end;
  if (ec) return std::unexpected("readdir src: " + fs_error_text(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected("readdir src: " + fs_error_text(ec));
    const fs::path to = dst / it->path().filename();
    const auto type = it->symlink_status(ec).type();
    if (ec) return std::unexpected("readdir src: " + fs_error_text(ec));
    if (type == fs::file_type::directory) {
      if (!fs::create_directory(to, ec) || ec) return std::unexpected("mkdir dst: " + fs_error_text(ec));
      if (auto ok = copy_tree(it->path(), to); !ok) return ok;
    } else if (type == fs::file_type::regular) {
      if (!fs::copy_file(it->path(), to, ec) || ec) return std::unexpected("copy file: " + fs_error_text(ec));
    }
    // The extractor makes nothing else.
  }
  if (ec) return std::unexpected("readdir src: " + fs_error_text(ec));
  return {};
}

// Puts `new_folder` where `dst` is, in one step: exchanged with the old folder when there is
// one, so that a reader sees either the old part or the new one.
std::expected<void, std::string> move_into_place(const fs::path& new_folder, const fs::path& dst) {
  std::error_code ec;
  const bool had_old = fs::exists(fs::symlink_status(dst, ec));
  if (!had_old) {
    fs::rename(new_folder, dst, ec);
    if (ec) return std::unexpected("rename dst: " + fs_error_text(ec));
    return {};
  }
  if (::renameat2(AT_FDCWD, new_folder.c_str(), AT_FDCWD, dst.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(new_folder, ec);  // now the old part; a leftover is harmless
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
    return std::unexpected("rename dst: " + util::errno_text(errno));
  // A file system without exchange: set the old folder aside for the moment of the rename.
  fs::path aside = new_folder;
  aside += ".old";
  fs::rename(dst, aside, ec);
  if (ec) return std::unexpected("rename dst: " + fs_error_text(ec));
  fs::rename(new_folder, dst, ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(aside, dst, ignored);
    return std::unexpected("rename dst: " + fs_error_text(ec));
  }
  fs::remove_all(aside, ec);
  return {};
}

// The copy rule: `dst` becomes a copy of `src` as a whole, or stays as it was.
std::expected<void, std::string> replace_folder(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec) return std::unexpected("mkdir dst: " + fs_error_text(ec));
  // Named after this process, so that a leftover of a killed one is known as stale at the next start.
  auto fresh = util::PrivateFolder::make(dst.parent_path(), util::staging_template(dst.filename().string(), ::getpid()));
  if (!fresh) return std::unexpected("mkdir dst: " + fresh.error());
  if (::chmod(fresh->path().c_str(), 0755) != 0) return std::unexpected("mkdir dst: " + util::errno_text(errno));
  // Gone once renamed; a half copy is removed on failure.
  if (auto ok = copy_tree(src, fresh->path()); !ok) return ok;
  return move_into_place(fresh->path(), dst);
}

AddonMeta read_meta(const fs::path& root) {
  std::ifstream in(meta_path(root), std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_addon_meta(text.str());
}

void write_meta(const fs::path& root, const AddonMeta& meta) {
  std::error_code ignored;
  fs::create_directories(root, ignored);
  (void)util::replace_file(meta_path(root), addon_meta_text(meta));  // errors ignored
}

// ---- Downloading one archive ----------------------------------------------------------------

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex(const unsigned char* bytes, unsigned n) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += k_digits[bytes[i] >> 4];
    out += k_digits[bytes[i] & 15];
  }
  return out;
}

std::expected<void, std::string> download_archive(const ManifestEntry& entry, const fs::path& file,
                                                  std::string_view stage,
                                                  const std::function<void(const AddonProgress&)>& progress,
                                                  const std::atomic<bool>& cancel) {
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 unavailable"));

  util::UniqueFd out;
  double total_mb = std::max(entry.size_mb, 1.0);
  std::uint64_t received = 0;
  int last_pct = -1;

  const auto on_head = [&](const util::HttpsHead& head) -> std::expected<void, std::string> {
    if (head.status != 200) return std::unexpected("Download returned HTTP " + std::to_string(head.status));
    if (head.content_length && *head.content_length > k_max_download_bytes)
      return std::unexpected(std::string("Archive exceeds size limit"));
    if (head.content_length && *head.content_length > 0) total_mb = static_cast<double>(*head.content_length) / k_mb;
    out = util::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) return std::unexpected("Create temp archive: " + util::errno_text(errno));
    return {};
  };
  const auto on_data = [&](std::span<const char> block) -> std::expected<void, std::string> {
    if (block.size() > k_max_download_bytes - received) return std::unexpected(std::string("Archive exceeds size limit"));
    for (std::size_t done = 0; done < block.size();) {
      const ssize_t w = ::write(out.get(), block.data() + done, block.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected("Write failed: " + util::errno_text(errno));
      done += static_cast<std::size_t>(w);
    }
    EVP_DigestUpdate(digest.get(), block.data(), block.size());
    received += block.size();
    const double cur_mb = static_cast<double>(received) / k_mb;
    const int pct = static_cast<int>(std::clamp(cur_mb / total_mb * 100.0, 0.0, 99.0));
    if (pct != last_pct) {
      last_pct = pct;
      if (progress) progress(AddonProgress{std::string(stage), pct, cur_mb, total_mb});
    }
    return {};
  };

  const util::HttpsRequest request{entry.url, k_user_agent, k_download_timeouts, config::test_ca_file(), &cancel};
  if (auto done = util::https_get_stream(request, on_head, on_data); !done) return std::unexpected(done.error());
  if (out.close() != 0) return std::unexpected("Write failed: " + util::errno_text(errno));

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned md_len = 0;
  if (EVP_DigestFinal_ex(digest.get(), md, &md_len) != 1) return std::unexpected(std::string("SHA-256 unavailable"));
  const std::string expected = util::ascii_lower(util::trim(entry.sha256));
  const std::string actual = hex(md, md_len);
  if (!expected.empty() && expected != actual) return std::unexpected("Checksum mismatch: " + actual);
  return {};
}

}  // namespace

ChosenManifest fetch_manifest(std::string_view url, const std::atomic<bool>* stop) {
  const AddonManifest builtin = builtin_addon_manifest();
  if (!is_https_manifest_url(url)) return choose_manifest(url, std::nullopt, builtin);
  const std::vector<std::string> allowed = config::update_allowed_hosts();
  bool left_allowed_hosts = false;  // a redirect is followed, but then the manifest vouches for no code
  util::HttpsRequest request{std::string(util::trim(url)), k_user_agent, k_manifest_timeouts,
                             config::test_ca_file(), stop};
  request.check_redirect = [&](const std::string& target) -> std::expected<void, std::string> {
    if (!is_allowed_manifest_url(target, allowed)) left_allowed_hosts = true;
    return {};
  };
  auto response = util::https_get(request, k_manifest_max_bytes);
  if (!response || response->status != 200) return choose_manifest(url, std::nullopt, builtin);
  ChosenManifest chosen = choose_manifest(url, response->body, builtin);
  chosen.from_allowed_host =
      chosen.source == "manifest" && is_allowed_manifest_url(url, allowed) && !left_allowed_hosts;
  return chosen;
}

AddonUpdateCheck check_addon_updates(const fs::path& root, std::string_view lang, std::string_view manifest_url,
                                     const std::atomic<bool>* stop) {
  const AddonStatus status = addon_status(root, lang);
  const ChosenManifest chosen = fetch_manifest(manifest_url, stop);
  AddonUpdateCheck check;
  check.source = chosen.source;
  check.engine_version = chosen.manifest.engine.version;
  if (auto it = chosen.manifest.models.find(status.lang); it != chosen.manifest.models.end())
    check.model_version = it->second.version;
  const bool engine_outdated = !status.engine_ready || is_newer(status.engine_version, check.engine_version);
  const bool model_outdated = !status.model_ready || is_newer(status.model_version, check.model_version);
  check.has_update = (engine_outdated || model_outdated) && status.ready;
  check.needs_install = !status.ready;
  return check;
}

nlohmann::ordered_json addon_progress_json(const AddonProgress& p) {
  nlohmann::ordered_json j;
  j["stage"] = p.stage;
  j["pct"] = p.pct;
  j["cur"] = p.cur_mb;
  j["tot"] = p.tot_mb;
  return j;
}

namespace {

// `with_engine` false: an engine in the archive is left out (a model's archive is data, checked
// by nothing that vouches for code).
std::expected<InstalledArchive, std::string> install_archive(const fs::path& root, const fs::path& archive,
                                                             std::string_view lang, std::string_view engine_version,
                                                             std::string_view model_version, bool with_engine) {
  const std::string norm_lang = normalize_speech_lang(lang);
  auto unzip = private_folder("unzip");
  if (!unzip) return std::unexpected("mkdir extract: " + unzip.error());
  const fs::path* staging = &unzip->path();
  if (auto ok = extract_zip(archive, *staging); !ok) return std::unexpected(ok.error());

  // Each part is recorded as soon as it is in place, so meta.json never lags the disk when a
  // later part fails.
  AddonMeta meta = read_meta(root);
  InstalledArchive result;
  const auto install_model = [&](const fs::path& model_root, const std::string& name) -> std::expected<void, std::string> {
    auto dst = model_dir(root, name);
    if (!dst) return std::unexpected(dst.error());
    if (auto ok = replace_folder(model_root, *dst); !ok) return ok;
    record_model_install(meta, name, model_version);
    write_meta(root, meta);
    result.items.push_back("model:" + name);
    return {};
  };

  if (auto engine = with_engine ? folder_of_first(*staging, k_engine_library_name) : std::nullopt) {
    if (auto ok = replace_folder(*engine, engine_dir(root)); !ok) return std::unexpected(ok.error());
    record_engine_install(meta, engine_version);
    write_meta(root, meta);
    result.items.push_back("engine");
  }

  std::error_code ec;
  const fs::path models = *staging / "models";
  if (fs::symlink_status(models, ec).type() == fs::file_type::directory) {
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(models, ec), end; !ec && it != end; it.increment(ec))
      if (it->symlink_status(ec).type() == fs::file_type::directory) folders.push_back(it->path());
    for (const fs::path& folder : folders) {
      if (auto model_root = find_model_root(folder)) {
        if (auto ok = install_model(*model_root, folder.filename().string()); !ok) return std::unexpected(ok.error());
      }
    }
  } else if (auto model_root = find_model_root(*staging)) {
    if (auto ok = install_model(*model_root, guess_model_lang(*model_root, archive, norm_lang)); !ok)
      return std::unexpected(ok.error());
  }

  if (result.items.empty())
    return std::unexpected("Archive does not contain " + std::string(k_engine_library_name) +
                           " or a valid Vosk model.");
  result.status = addon_status(root, norm_lang);
  return result;
}

}  // namespace

std::expected<InstalledArchive, std::string> install_addon_archive(const fs::path& root, const fs::path& archive,
                                                                   std::string_view lang,
                                                                   std::string_view engine_version,
                                                                   std::string_view model_version) {
  return install_archive(root, archive, lang, engine_version, model_version, true);
}

std::expected<AddonStatus, std::string> download_addon(const fs::path& root, std::string_view lang,
                                                       std::string_view manifest_url, bool force,
                                                       const std::function<void(const AddonProgress&)>& progress,
                                                       const std::atomic<bool>& cancel) {
  const std::string norm_lang = normalize_speech_lang(lang);
  const AddonStatus status = addon_status(root, norm_lang);
  const ChosenManifest chosen = fetch_manifest(manifest_url, &cancel);
  const auto model = chosen.manifest.models.find(norm_lang);
  if (model == chosen.manifest.models.end()) return std::unexpected("No manifest entry for language " + norm_lang);
  ManifestEntry engine = chosen.manifest.engine;

  const bool want_engine = force || !status.engine_ready || is_newer(status.engine_version, engine.version);
  const bool want_model = force || !status.model_ready || is_newer(status.model_version, model->second.version);
  // Refused before anything is fetched, so that nothing of the pack changes.
  if (want_engine) {
    auto digest = verified_engine_digest(chosen);
    if (!digest) return std::unexpected(digest.error());
    engine.sha256 = std::move(*digest);
  }

  auto work = private_folder("dl");
  if (!work) return std::unexpected("temp dir: " + work.error());

  const auto fetch_and_install = [&](const ManifestEntry& entry, const fs::path& file, const char* dl_stage,
                                     const char* extract_stage, bool is_engine) -> std::expected<void, std::string> {
    if (auto ok = download_archive(entry, file, dl_stage, progress, cancel); !ok) return ok;
    if (progress) progress(AddonProgress{extract_stage, 100, entry.size_mb, entry.size_mb});
    auto installed = install_archive(root, file, norm_lang, engine.version, model->second.version, is_engine);
    if (!installed) return std::unexpected(installed.error());
    return {};
  };
  if (want_engine) {
    if (auto ok = fetch_and_install(engine, work->path() / "vosk-engine.zip", "dl_engine", "extract_engine", true); !ok)
      return std::unexpected(ok.error());
  }
  if (want_model) {
    if (auto ok = fetch_and_install(model->second, work->path() / ("vosk-model-" + norm_lang + ".zip"), "dl_model",
                                    "extract_model", false);
        !ok)
      return std::unexpected(ok.error());
  }
  return addon_status(root, norm_lang);
}

void remove_stale_addon_leftovers(const fs::path& root) {
  (void)util::remove_stale_leftovers(root, util::staging_leftover_owner);
  (void)util::remove_stale_leftovers(root / "models", util::staging_leftover_owner);
}

void uninstall_addon(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace tavrino::speech
