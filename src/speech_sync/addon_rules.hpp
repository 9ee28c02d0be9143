#pragma once
// The speech add-on's portable rules, shared by the update check, the download job and the
// archive import: the download manifest and the choice between it and the built-in one, the
// version comparison, which archive entries may be extracted, the folders of the installed
// add-on and its meta.json. Pure functions of their inputs (no network, no disk), callable from
// any thread; errors are returned as values.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::speech {

// ---- Manifest -------------------------------------------------------------------------------

// One downloadable package. `size_mb` is used for the progress when the server sends no length
// (0 when absent); an empty `sha256` means a model's archive is not checked, and the engine's is
// refused (verified_engine_digest).
struct ManifestEntry {
  std::string name;  // display name; models only
  std::string version;
  std::string url;   // the ZIP archive
  double size_mb = 0;
  std::string sha256;
  bool operator==(const ManifestEntry&) const = default;
};

struct AddonManifest {
  ManifestEntry engine;
  std::map<std::string, ManifestEntry> models;  // language code -> model
  bool operator==(const AddonManifest&) const = default;
};

// Strict: one JSON object without repeated keys; `engine` and `models` objects are required,
// each entry with string `version` and `url`; `name` and `sha256` must be strings and
// `size_mb` a number when present. Other keys (and `schema`) are ignored.
std::expected<AddonManifest, std::string> parse_addon_manifest(std::string_view text);

// The manifest used when the configured one cannot be had. The engine archive lives under
// `code_host` (a bare host name), the models under `model_base_url` ("https://host").
AddonManifest builtin_addon_manifest(std::string_view code_host, std::string_view model_base_url);
// The same with the hosts of the build settings.
AddonManifest builtin_addon_manifest();

// The manifest body is read into memory only up to this size.
inline constexpr std::size_t k_manifest_max_bytes = 524288;

// The trimmed address starts with "https://"; anything else is never fetched.
bool is_https_manifest_url(std::string_view url);

struct ChosenManifest {
  AddonManifest manifest;
  std::string source;  // "manifest" or "builtin"
  // Fetched from the maker's allow-listed hosts (redirects included): only such a manifest
  // vouches for native code.
  bool from_allowed_host = false;
  bool operator==(const ChosenManifest&) const = default;
};

// The choice made after the fetch: `body` is the downloaded text, nothing when the fetch failed
// (or was not made). The downloaded manifest wins only for an HTTPS address and a body within
// the size cap that parses and has an engine url and at least one model; otherwise `builtin`.
// The reason is never shown, so none is returned.
ChosenManifest choose_manifest(std::string_view url, std::optional<std::string_view> body,
                               const AddonManifest& builtin);

// Whether the trimmed manifest address is https on one of `allowed_hosts` (the self-update's
// list, config::update_allowed_hosts()).
bool is_allowed_manifest_url(std::string_view url, const std::vector<std::string>& allowed_hosts);

// ---- Engine verification --------------------------------------------------------------------

// The engine is a library the program loads and runs, so unlike a model (data, which keeps the
// plain rule above) it is installed only with a SHA-256 digest vouched for by the maker.
inline constexpr std::string_view k_engine_unverified_error =
    "Speech engine cannot be verified (no SHA-256 digest from the maker's manifest); nothing was installed or loaded.";

// The digest (64 lower-case hex digits) the engine archive must have, or
// k_engine_unverified_error: the manifest must be a downloaded one (the built-in one ships no
// digests) from an allowed host, and give the engine a well-formed digest.
std::expected<std::string, std::string> verified_engine_digest(const ChosenManifest& chosen);

// ---- Versions -------------------------------------------------------------------------------

// The version's runs of ASCII digits, each one number; a run too large for 32 bits is skipped.
std::vector<std::uint32_t> version_numbers(std::string_view version);

// Whether `remote` is newer than `local`: false when either is empty after trimming or local is
// "local"; otherwise the number lists compared element by element, missing ones counting as 0.
bool is_newer(std::string_view local, std::string_view remote);

// ---- Archive entries ------------------------------------------------------------------------

enum class EntryKind : std::uint8_t { file, directory, symlink, other };

// The kind of a ZIP entry from its directory record: for entries made on Unix (`opsys` 3) the
// file type bits of the mode in the upper half of the external attributes decide (no type bits
// count as a plain entry); otherwise, and for plain entries, a name ending in "/" or "\" is a
// folder and anything else a file.
EntryKind zip_entry_kind(std::uint8_t opsys, std::uint32_t external_attributes, std::string_view name);

struct ArchiveEntry {
  std::string name;
  EntryKind kind = EntryKind::file;
  std::uint64_t size = 0;  // uncompressed, as the directory declares it
};

// Where an accepted entry goes, relative to the extraction folder.
struct SafeEntry {
  std::filesystem::path relative;  // normalised, never empty for a file, never climbing out
  bool is_directory = false;
  std::uint64_t size = 0;
  bool operator==(const SafeEntry&) const = default;
};

// One entry's name and type. Both "/" and "\" separate components. Refused with
// "Unsafe zip path: {name}": an empty name, a NUL byte, a leading root ("/", "\"), a drive
// prefix ("C:"), a ".." that climbs above the top, a file entry naming the top itself; with
// "Path traversal blocked: {name}": any other ".." component; with
// "Unsafe zip entry type: {name}": symbolic links and special files. A folder is a name ending
// in a separator or a directory entry.
std::expected<SafeEntry, std::string> check_archive_entry(std::string_view name, EntryKind kind);

// Extracted archives may hold at most this many bytes in all (a small model and the engine are
// well under 200 MB; a compressed bomb is not).
inline constexpr std::uint64_t k_max_extracted_bytes = 1024ull * 1024 * 1024;
inline constexpr std::string_view k_extracted_size_error = "Archive expands beyond the size limit";

// The whole archive, before anything is written: every entry must pass `check_archive_entry`
// and the declared sizes must stay within the limit, else the first error refuses it all.
std::expected<std::vector<SafeEntry>, std::string> check_archive(std::span<const ArchiveEntry> entries);

// For the extractor's running count of bytes actually written (declared sizes can lie):
// whether `more` bytes after `so_far` stay within the limit.
bool within_extracted_limit(std::uint64_t so_far, std::uint64_t more);

// ---- Folders --------------------------------------------------------------------------------

// The per-user data folder: $XDG_DATA_HOME when set and not empty, else $HOME/.local/share,
// else ".".
std::filesystem::path data_home_from(std::optional<std::string_view> xdg_data_home,
                                     std::optional<std::string_view> home);

// {data home}/Tavrino/addons/speech_follow. Creating it is the caller's part.
std::filesystem::path addon_root(const std::filesystem::path& data_home);
std::filesystem::path engine_dir(const std::filesystem::path& root);
std::filesystem::path engine_library(const std::filesystem::path& root);  // engine/libvosk.so
inline constexpr std::string_view k_engine_library_name = "libvosk.so";
std::filesystem::path meta_path(const std::filesystem::path& root);

// root/models/{name}. The name comes from archives and files, so it must be one plain folder
// name: not empty, not "." or "..", no separator or NUL ("Invalid model name: {name}").
std::expected<std::filesystem::path, std::string> model_dir(const std::filesystem::path& root,
                                                            std::string_view name);
// The files of which either marks a model folder as ready: conf/model.conf, am/final.mdl.
std::array<std::filesystem::path, 2> model_ready_markers(const std::filesystem::path& model_folder);

// ---- meta.json ------------------------------------------------------------------------------

struct ModelMetaEntry {
  std::string version;
  bool operator==(const ModelMetaEntry&) const = default;
};

struct AddonMeta {
  std::string engine_version;  // "local" for an engine imported without a version
  std::map<std::string, ModelMetaEntry> models;
  bool operator==(const AddonMeta&) const = default;
};

// Lenient: text that is not a JSON object reads as empty; a member of the wrong type reads as
// missing, one model entry at a time.
AddonMeta parse_addon_meta(std::string_view text);
// Pretty-printed with two-space indentation.
std::string addon_meta_text(const AddonMeta& meta);

// What an installation records: the given version, or "local" when it is empty.
void record_engine_install(AddonMeta& meta, std::string_view version);
void record_model_install(AddonMeta& meta, std::string_view name, std::string_view version);

}  // namespace tavrino::speech
