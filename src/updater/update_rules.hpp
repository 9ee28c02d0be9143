#pragma once
// The self-updater's pure rules: which addresses may be fetched, how a manifest is read, when an
// entry is newer than the running program, and what a downloaded file must look like. No I/O.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrino::updater {

inline constexpr std::string_view kAppEntryId = "tavrino";
inline constexpr std::string_view kUserAgent = "Tavrino-Updater/3.0";
inline constexpr std::size_t kManifestMaxBytes = 1'048'576;
inline constexpr std::size_t kDownloadMaxBytes = 67'108'864;
inline constexpr std::size_t kDownloadMinBytes = 4096;
inline constexpr std::size_t kExtractedMaxBytes = 67'108'864;

// One entry of the manifest's `apps` list.
struct RemoteAppEntry {
  std::string id;
  std::string name;
  std::string version;
  std::uint32_t build_code = 0;
  std::string whats_new;
  std::string apk_url;
  std::string apk_file_name;
  std::string apk_size_label;
  std::string sha256;
  bool operator==(const RemoteAppEntry&) const = default;
};

// A newer build the manifest offers, with its address resolved and checked and its digest
// normalised.
struct AvailableUpdate {
  std::string version;
  std::string whats_new;
  std::string file_name;
  std::string size_label;
  std::uint32_t build_code = 0;
  std::string url;     // absolute https address on an allowed host
  std::string sha256;  // 64 lower-case hex digits
  bool operator==(const AvailableUpdate&) const = default;
};

struct UpdateUrl {
  std::string host;  // trimmed, lower case
  std::uint16_t port = 443;
  std::string path;  // from the first "/" after the host, query included; "/" when absent
  bool operator==(const UpdateUrl&) const = default;
};

// "https://" (exact) + host [":" port] [path], the host one of `allowed_hosts` exactly.
// Errors: "Only HTTPS update URLs are allowed: {address}", "Invalid port in URL: {text}",
// "Update host not allowed: {host}".
std::expected<UpdateUrl, std::string> check_update_url(std::string_view address,
                                                       const std::vector<std::string>& allowed_hosts);

// The manifest address for `base_url` (no trailing slash) at `unix_ms`.
std::string manifest_url(std::string_view base_url, std::int64_t unix_ms);

// The whole manifest, every entry checked; errors read "Invalid apps.json: {why}".
std::expected<std::vector<RemoteAppEntry>, std::string> parse_manifest(std::string_view body);

// "v3.1.0" -> {3, 1, 0}: trimmed, leading v/V dropped, split at "."; a piece that is not an
// unsigned 32-bit number reads as 0.
std::vector<std::uint32_t> version_numbers(std::string_view version);
// Newer than the running build: a build code above it, else a larger version.
bool is_newer(std::string_view version, std::uint32_t build_code);

// An absolute https address as it is, a relative one under `base_url`; then check_update_url.
// Error besides check_update_url's: "Insecure HTTP update URL rejected".
std::expected<std::string, std::string> resolve_download_url(std::string_view apk_url, std::string_view base_url,
                                                             const std::vector<std::string>& allowed_hosts);

// Trimmed and lower-cased, when that is exactly 64 hex digits.
std::optional<std::string> normalize_digest(std::string_view sha256);

// The first entry of this application decides: nothing newer, an update, or the first rule it
// breaks ("Insecure HTTP update URL rejected", check_update_url's texts, "Update manifest
// missing valid SHA-256 digest").
std::expected<std::optional<AvailableUpdate>, std::string> choose_update(const std::vector<RemoteAppEntry>& entries,
                                                                         std::string_view base_url,
                                                                         const std::vector<std::string>& allowed_hosts);

// Downloaded bytes: a ZIP archive ("PK\x03\x04"), or an ELF executable this machine can run
// (the header's class, byte order, version and machine match, and it is an executable or a
// position-independent one).
bool is_zip(std::string_view bytes);
bool is_native_executable(std::string_view bytes);

// A ZIP entry holding the program: its last "/"-separated part, lower-cased, is "tavrino".
bool is_program_entry(std::string_view entry_name);

std::string sha256_hex(std::string_view bytes);

// How long a download may take: at least `floor`, and as long as the announced size needs at
// `min_bytes_per_second`, so that a server trickling bytes cannot hold it open for ever.
struct DownloadPace {
  std::chrono::milliseconds floor{60'000};
  std::uint64_t min_bytes_per_second = 32 * 1024;
  bool operator==(const DownloadPace&) const = default;
};
// `announced_bytes` is the server's length (capped at kDownloadMaxBytes, beyond which the
// download is refused anyway); without one the cap counts.
std::chrono::milliseconds download_time_limit(std::optional<std::uint64_t> announced_bytes,
                                              const DownloadPace& pace = {});

}  // namespace tavrino::updater
