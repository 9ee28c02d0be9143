#include "updater/update_rules.hpp"

#include <elf.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <memory>

#include "config/app_version.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace tavrino::updater {

namespace {

constexpr std::string_view k_https = "https://";

// Digits only, and within 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  std::uint32_t v = 0;
  if (s.empty()) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::expected<RemoteAppEntry, std::string> read_entry(const nlohmann::json& item, std::size_t index) {
  const std::string where = "apps[" + std::to_string(index) + "]";
  if (!item.is_object()) return std::unexpected(where + " is not an object");
  RemoteAppEntry e;
  // A listed key of the wrong type spoils the manifest; a missing optional one takes its default.
  const auto text = [&](const char* key, std::string& out, bool required) -> std::expected<void, std::string> {
    const auto it = item.find(key);
    if (it == item.end()) {
      if (required) return std::unexpected(where + "." + key + " is missing");
      return {};
    }
    if (!it->is_string()) return std::unexpected(where + "." + key + " must be a string");
    out = it->get<std::string>();
    return {};
  };
  for (auto ok : {text("id", e.id, true), text("name", e.name, true), text("version", e.version, true),
                  text("whatsNew", e.whats_new, false), text("apkUrl", e.apk_url, false),
                  text("apkFileName", e.apk_file_name, false), text("apkSizeLabel", e.apk_size_label, false),
                  text("sha256", e.sha256, false)}) {
    if (!ok) return std::unexpected(ok.error());
  }
  if (const auto it = item.find("buildCode"); it != item.end()) {
    const auto code = it->is_number_integer() ? util::json_uint32(*it) : std::nullopt;
    if (!code) return std::unexpected(where + ".buildCode must be an unsigned 32-bit integer");
    e.build_code = *code;
  }
  return e;
}

std::uint16_t host_u16(const unsigned char* p) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

#if defined(__x86_64__)
constexpr std::uint16_t k_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t k_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t k_machine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t k_machine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t k_machine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t k_machine = EM_PPC64;
#elif defined(__s390x__)
constexpr std::uint16_t k_machine = EM_S390;
#else
#error "unknown machine: add its ELF e_machine value"
#endif

}  // namespace

std::expected<UpdateUrl, std::string> check_update_url(std::string_view address,
                                                       const std::vector<std::string>& allowed_hosts) {
  if (!address.starts_with(k_https)) return std::unexpected("Only HTTPS update URLs are allowed: " + std::string(address));
  const std::string_view rest = address.substr(k_https.size());
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  UpdateUrl out;
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::string_view port_text = authority.substr(colon + 1);
    const auto port = read_u32(port_text);
    if (!port || *port > 65535) return std::unexpected("Invalid port in URL: " + std::string(port_text));
    out.port = static_cast<std::uint16_t>(*port);
  }
  out.host = util::ascii_lower(util::trim(host));
  for (const auto& allowed : allowed_hosts)
    if (out.host == allowed) return out;
  return std::unexpected("Update host not allowed: " + out.host);
}

std::string manifest_url(std::string_view base_url, std::int64_t unix_ms) {
  return std::string(base_url) + "/apps.json?t=" + std::to_string(unix_ms);
}

std::expected<std::vector<RemoteAppEntry>, std::string> parse_manifest(std::string_view body) {
  const auto invalid = [](const std::string& why) { return std::unexpected("Invalid apps.json: " + why); };
  auto json = util::parse_strict_json(body);
  if (!json) return invalid(json.error());
  if (!json->is_object()) return invalid("the manifest is not an object");
  std::vector<RemoteAppEntry> entries;
  const auto apps = json->find("apps");
  if (apps == json->end()) return entries;
  if (!apps->is_array()) return invalid("apps must be an array");
  entries.reserve(apps->size());
  for (std::size_t i = 0; i < apps->size(); ++i) {
    auto entry = read_entry((*apps)[i], i);
    if (!entry) return invalid(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

std::vector<std::uint32_t> version_numbers(std::string_view version) {
  version = util::trim(version);
  while (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.remove_prefix(1);
  std::vector<std::uint32_t> numbers;
  for (;;) {
    const auto dot = version.find('.');
    numbers.push_back(read_u32(version.substr(0, dot)).value_or(0));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

bool is_newer(std::string_view version, std::uint32_t build_code) {
  if (build_code > config::kAppBuild) return true;
  const auto offered = version_numbers(version);
  const auto running = version_numbers(config::kAppVersion);
  for (std::size_t i = 0; i < std::max(offered.size(), running.size()); ++i) {
    const std::uint32_t a = i < offered.size() ? offered[i] : 0;
    const std::uint32_t b = i < running.size() ? running[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

std::expected<std::string, std::string> resolve_download_url(std::string_view apk_url, std::string_view base_url,
                                                             const std::vector<std::string>& allowed_hosts) {
  std::string url;
  if (apk_url.starts_with(k_https)) {
    url = std::string(apk_url);
  } else if (apk_url.starts_with("http://")) {
    return std::unexpected(std::string("Insecure HTTP update URL rejected"));
  } else {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    while (apk_url.starts_with('/')) apk_url.remove_prefix(1);
    url = std::string(base_url) + "/" + std::string(apk_url);
  }
  if (auto ok = check_update_url(url, allowed_hosts); !ok) return std::unexpected(ok.error());
  return url;
}

std::optional<std::string> normalize_digest(std::string_view sha256) {
  std::string digest = util::ascii_lower(util::trim(sha256));
  if (digest.size() != 64) return std::nullopt;
  for (char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return digest;
}

std::expected<std::optional<AvailableUpdate>, std::string> choose_update(const std::vector<RemoteAppEntry>& entries,
                                                                         std::string_view base_url,
                                                                         const std::vector<std::string>& allowed_hosts) {
  const auto entry = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.id == kAppEntryId; });
  if (entry == entries.end() || !is_newer(entry->version, entry->build_code)) return std::nullopt;
  auto url = resolve_download_url(entry->apk_url, base_url, allowed_hosts);
  if (!url) return std::unexpected(url.error());
  auto digest = normalize_digest(entry->sha256);
  if (!digest) return std::unexpected(std::string("Update manifest missing valid SHA-256 digest"));
  return AvailableUpdate{entry->version,    entry->whats_new, entry->apk_file_name, entry->apk_size_label,
                         entry->build_code, std::move(*url),  std::move(*digest)};
}

bool is_zip(std::string_view bytes) { return bytes.starts_with(std::string_view("PK\x03\x04", 4)); }

bool is_native_executable(std::string_view bytes) {
  constexpr bool k_64bit = sizeof(void*) == 8;
  const std::size_t header_size = k_64bit ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
  if (bytes.size() < header_size || !bytes.starts_with(ELFMAG)) return false;
  const auto* h = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (h[EI_CLASS] != (k_64bit ? ELFCLASS64 : ELFCLASS32) || h[EI_DATA] != order || h[EI_VERSION] != EV_CURRENT)
    return false;
  // e_type and e_machine follow the 16-byte ident in both classes.
  const std::uint16_t type = host_u16(h + EI_NIDENT);
  const std::uint16_t machine = host_u16(h + EI_NIDENT + 2);
  return (type == ET_EXEC || type == ET_DYN) && machine == k_machine;
}

bool is_program_entry(std::string_view entry_name) {
  const auto slash = entry_name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entry_name : entry_name.substr(slash + 1);
  return util::ascii_lower(last) == kAppEntryId;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(k_hex[digest[i] >> 4]);
    out.push_back(k_hex[digest[i] & 0xf]);
  }
  return out;
}

std::chrono::milliseconds download_time_limit(std::optional<std::uint64_t> announced_bytes, const DownloadPace& pace) {
  const std::uint64_t bytes = std::min<std::uint64_t>(announced_bytes.value_or(kDownloadMaxBytes), kDownloadMaxBytes);
  const std::uint64_t rate = std::max<std::uint64_t>(pace.min_bytes_per_second, 1);
  const auto needed = std::chrono::milliseconds(static_cast<std::int64_t>(bytes * 1000 / rate));
  return std::max(pace.floor, needed);
}

}  // namespace tavrino::updater
