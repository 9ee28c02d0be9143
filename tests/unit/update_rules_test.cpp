/*
 * Checks the rules by which an update is found, judged and accepted, mostly as tables of input and
 * exact expected result. The manifest text is parsed into entries, and choose_update takes this
 * program's entry, compares its version, resolves its address and normalises its digest. The
 * earlier tests cover those steps one by one and the choice test covers them joined. The later
 * ones cover the downloaded file: its header, its name in an archive, its hash and the time a
 * download may take. No test uses the network; the only file read is the test's own executable.
 */
#include "updater/update_rules.hpp"

#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tavrino::updater {
namespace {

// Hosts match as whole names. A subdomain such as dl.github.com is refused because it is not
// listed, although its parent is.
const std::vector<std::string> k_hosts = {"www.maker.test", "github.com", "objects.githubusercontent.com",
                                          "release-assets.githubusercontent.com"};
// Has no trailing slash, so the tests can append a path or a slash to it and know the exact
// result.
const std::string k_base = "https://www.maker.test";
// 64 lower-case hex digits, the form normalize_digest returns. The digest tests cut or extend it
// to get wrong lengths.
const std::string k_digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

TEST(UpdateVersion, NewerThanTheRunningBuild) {
  struct Case {
    const char* version;
    // 0 is also what the manifest parser fills in when an entry has no build code, so those rows
    // are decided by the version text.
    std::uint32_t build;
    bool newer;
  };
  // A piece that cannot be read becomes 0 without spoiling the rest: "3.+2" is read as 3.0, which
  // is below 3.1. In the same way 3.1.4294967296 falls back to 3.1.0, equal to the running
  // version, while 4294967295 still fits and wins.
  const Case cases[] = {
      {"3.1.1", 0, true},
      {"v3.1.0", 0, false},      // equal once the v is dropped
      {"3.1", 0, false},         // a missing piece counts as 0
      {"3.1.0.1", 0, true},
      {"3.2-beta", 0, false},    // "2-beta" is no number: 3.0
      {"1.0", 311, true},        // the build code alone decides
      {"1.0", 310, false},
      {"4.0", 310, true},
      {"  vV3.1.1 ", 0, true},   // trimmed, every leading v dropped
      {"3.0.99", 0, false},
      {"3.1.4294967296", 0, false},  // beyond 32 bits: 0
      {"3.1.4294967295", 0, true},
      {"3.+2", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " build " + std::to_string(c.build));
    EXPECT_EQ(is_newer(c.version, c.build), c.newer);
  }
}

// The scheme must be lower-case https, but the host may be in any case and comes back in lower
// case. Without a port the result has 443, and without a path it has "/".
TEST(UpdateAddress, CheckUpdateUrl) {
  struct Case {
    const char* url;
    // Whole results are compared, errors included, so changing the wording of a message breaks
    // these rows.
    std::expected<UpdateUrl, std::string> expected;
  };
  const Case cases[] = {
      {"https://github.com", UpdateUrl{"github.com", 443, "/"}},
      {"https://GitHub.COM/a/b?c=1", UpdateUrl{"github.com", 443, "/a/b?c=1"}},
      {"https://www.maker.test:8443/x", UpdateUrl{"www.maker.test", 8443, "/x"}},
      {"https://www.maker.test:65536/x", std::unexpected("Invalid port in URL: 65536")},
      {"https://www.maker.test:/x", std::unexpected("Invalid port in URL: ")},
      {"https://www.maker.test:44x/x", std::unexpected("Invalid port in URL: 44x")},
      {"http://github.com/x", std::unexpected("Only HTTPS update URLs are allowed: http://github.com/x")},
      {"HTTPS://github.com/x", std::unexpected("Only HTTPS update URLs are allowed: HTTPS://github.com/x")},
      {"https://evil.test/x", std::unexpected("Update host not allowed: evil.test")},
      {"https://dl.github.com/x", std::unexpected("Update host not allowed: dl.github.com")},
      {"https://github.com.evil.test/x", std::unexpected("Update host not allowed: github.com.evil.test")},
      {"https://user@github.com/x", std::unexpected("Update host not allowed: user@github.com")},
      {"https://github.com?x=/y", std::unexpected("Update host not allowed: github.com?x=")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_update_url(c.url, k_hosts), c.expected);
  }
}

// An address without a scheme is joined to the base with exactly one slash, however many it starts
// with. A full https address must pass the host list and comes back unchanged, an explicit port
// included; plain http has its own error.
TEST(UpdateAddress, ResolvesTheDownloadAddress) {
  struct Case {
    const char* apk_url;
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"/downloads/x.bin", k_base + "/downloads/x.bin"},
      {"downloads/x.bin", k_base + "/downloads/x.bin"},
      {"///downloads/x.bin", k_base + "/downloads/x.bin"},
      {"https://github.com/o/r/releases/download/v3.2/tavrino", "https://github.com/o/r/releases/download/v3.2/tavrino"},
      {"https://github.com:8443/x", "https://github.com:8443/x"},
      {"http://github.com/x", std::unexpected("Insecure HTTP update URL rejected")},
      {"https://evil.test/x", std::unexpected("Update host not allowed: evil.test")},
      {"https://cdn.github.com/x", std::unexpected("Update host not allowed: cdn.github.com")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apk_url);
    EXPECT_EQ(resolve_download_url(c.apk_url, k_base, k_hosts), c.expected);
    // A base given with a trailing slash resolves the same.
    EXPECT_EQ(resolve_download_url(c.apk_url, k_base + "/", k_hosts), c.expected);
  }
}

// Outer white space is trimmed first, then the rest must be 64 hex digits and is put in lower
// case.
TEST(UpdateDigest, Normalised) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::string given;
    std::optional<std::string> expected;
  };
  // The row ending in " 0" has 62 digits plus two characters, so its length is right and only the
  // inner space makes it fail. The others miss by one digit either way or hold a "g".
  const Case cases[] = {
      {k_digest, k_digest},
      {"  " + upper + "\t\n", k_digest},
      {k_digest.substr(1), std::nullopt},
      {k_digest + "0", std::nullopt},
      {k_digest.substr(1) + "g", std::nullopt},
      {k_digest.substr(2) + " 0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(normalize_digest(c.given), c.expected);
  }
}

// Only id, name and version are needed; a missing build code becomes 0 and missing texts become
// empty. Unknown keys are ignored both in an entry and beside the list. The digest "AB" passes
// here because its form is judged only when an update is chosen.
TEST(UpdateManifest, ParsesEntriesWithTheirDefaults) {
  const auto parsed = parse_manifest(R"({"apps": [
      {"id": "other", "name": "O", "version": "9"},
      {"id": "tavrino", "name": "Tavrino", "version": "3.2.0", "buildCode": 4294967295, "whatsNew": "w",
       "apkUrl": "/d/t", "apkFileName": "t", "apkSizeLabel": "20 MB", "sha256": "AB", "extra": [1]}],
      "more": null}
  )");
  // The message is evaluated only when the assertion fails, so error() is not called on a result
  // that holds a value.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const std::vector<RemoteAppEntry> expected = {
      {"other", "O", "9", 0, "", "", "", "", ""},
      {"tavrino", "Tavrino", "3.2.0", 4294967295u, "w", "/d/t", "t", "20 MB", "AB"},
  };
  EXPECT_EQ(*parsed, expected);
  // A manifest without "apps" is an empty list, not an error.
  EXPECT_EQ(parse_manifest("{}"), std::vector<RemoteAppEntry>{});
}

// One bad entry refuses the whole manifest, even when a good entry for this program stands before
// it. An optional field may be absent but not of the wrong type: a null sha256 is an error, not an
// empty text.
TEST(UpdateManifest, RefusesAnyBrokenEntry) {
  const char* cases[] = {
      R"({"apps": [{"name": "T", "version": "1"}]})",
      R"({"apps": [{"id": "x", "version": "1"}]})",
      R"({"apps": [{"id": "x", "name": "T"}]})",
      R"({"apps": [{"id": 5, "name": "T", "version": "1"}]})",
      R"({"apps": [{"id": "x", "name": "T", "version": 3.1}]})",
      R"({"apps": [{"id": "x", "name": "T", "version": "1", "buildCode": "311"}]})",
      R"({"apps": [{"id": "x", "name": "T", "version": "1", "buildCode": -1}]})",
      R"({"apps": [{"id": "x", "name": "T", "version": "1", "buildCode": 4294967296}]})",
      R"({"apps": [{"id": "x", "name": "T", "version": "1", "buildCode": 311.0}]})",
      R"({"apps": [{"id": "x", "name": "T", "version": "1", "sha256": null}]})",
      R"({"apps": [{"id": "x", "name": "T", "version": "1", "apkUrl": ["a"]}]})",
      R"({"apps": [{"id": "tavrino", "name": "T", "version": "9"}, "x"]})",
      R"({"apps": {"id": "x"}})",
      R"([])",
      R"({"apps": []} x)",
      R"({"apps": [], "apps": []})",
      R"({"apps": [)",
      "",
  };
  for (const char* body : cases) {
    SCOPED_TRACE(body);
    const auto parsed = parse_manifest(body);
    // Fatal, because error() may be read only when there is no value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_TRUE(parsed.error().starts_with("Invalid apps.json: ")) << parsed.error();
    // Some detail must follow the prefix, so a bare "Invalid apps.json: " is not enough.
    EXPECT_GT(parsed.error().size(), std::string_view("Invalid apps.json: ").size());
  }
}

// Builds an entry that is valid by default, so a row spoils only what it is about. The build code
// is fixed at 0, which leaves the decision to the version.
RemoteAppEntry entry(std::string id, std::string version, std::string url = "/d/t", std::string sha = k_digest) {
  return {std::move(id), "Tavrino", std::move(version), 0, "new things", std::move(url), "tavrino", "20 MB",
          std::move(sha)};
}

// The id must match exactly, case included, so "Tavrino" is skipped. After the first match no
// later entry is tried, even if that one is not newer and a later one is.
TEST(UpdateChoice, TheFirstEntryOfThisProgramDecides) {
  using Outcome = std::expected<std::optional<AvailableUpdate>, std::string>;
  const AvailableUpdate update_320{"3.2.0", "new things", "tavrino", "20 MB", 0, k_base + "/d/t", k_digest};
  struct Case {
    const char* name;
    std::vector<RemoteAppEntry> entries;
    // Three outcomes: an update, nothing to do (an empty optional), or an error for a newer entry
    // that cannot be used.
    Outcome expected;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"other ids skipped", {entry("Tavrino", "9.0"), entry("tavrino2", "9.0"), entry("tavrino", "3.2.0")}, update_320},
      {"only the first counts", {entry("tavrino", "3.1.0"), entry("tavrino", "3.2.0")}, std::nullopt},
      {"digest normalised", {entry("tavrino", "3.2.0", "/d/t", " " + std::string(64, 'A') + " ")},
       AvailableUpdate{"3.2.0", "new things", "tavrino", "20 MB", 0, k_base + "/d/t", std::string(64, 'a')}},
      {"address before digest", {entry("tavrino", "3.2.0", "http://github.com/t", "")},
       std::unexpected("Insecure HTTP update URL rejected")},
      {"foreign host", {entry("tavrino", "3.2.0", "https://evil.test/t")},
       std::unexpected("Update host not allowed: evil.test")},
      {"no digest", {entry("tavrino", "3.2.0", "/d/t", "")},
       std::unexpected("Update manifest missing valid SHA-256 digest")},
      {"older needs nothing valid", {entry("tavrino", "3.0", "http://x", "")}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_update(c.entries, k_base, k_hosts), c.expected);
  }
}

TEST(UpdateManifest, AddressCarriesTheTime) {
  // The number is larger than 32 bits can hold, so a narrowing on the way into the address would
  // show.
  EXPECT_EQ(manifest_url("https://www.maker.test", 1700000000123), "https://www.maker.test/apps.json?t=1700000000123");
}

// Returns up to the first 4096 bytes of the running test program, or an empty string if it cannot
// be opened.
std::string own_executable_head() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer sets the stream's fail state but still counts what it read;
  // cutting to that count removes the zero padding.
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

TEST(UpdateFile, KnowsAnExecutableForThisMachine) {
  const std::string own = own_executable_head();
  // The literal is split because "E" is a hex digit and would otherwise be taken into the \x7f
  // escape. The check is fatal since every patched case starts from this header.
  ASSERT_TRUE(own.starts_with("\x7f" "ELF"));
  // Returns a changed copy and leaves own as it is, so the spoilt fields do not add up from row to
  // row. The offset is not checked and must lie within the header.
  const auto patched = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
    std::string s = own;
    for (unsigned char b : bytes) s[at++] = static_cast<char>(b);
    return s;
  };
  // The test binary's own header, then one field at a time spoilt (little-endian fields).
  struct Case {
    const char* name;
    std::string bytes;
    bool executable;
  };
  // Offset 16 holds the file type and 18 the machine. The test program itself may be
  // position-independent or fixed-address, depending on how it was linked, so the ET_EXEC row
  // makes sure the fixed kind is covered. The 40-byte row keeps all the fields tested here but
  // lacks the rest of the 64-byte header.
  const Case cases[] = {
      {"this machine's program", own, true},
      {"fixed-address executable", patched(16, {ET_EXEC, 0}), true},
      {"relocatable object", patched(16, {ET_REL, 0}), false},
      {"core dump", patched(16, {ET_CORE, 0}), false},
      {"another machine", patched(18, {EM_ARM, 0}), false},
      {"32-bit class", patched(EI_CLASS, {ELFCLASS32}), false},
      {"big-endian", patched(EI_DATA, {ELFDATA2MSB}), false},
      {"unknown version", patched(EI_VERSION, {0}), false},
      {"header cut short", own.substr(0, 40), false},
      {"Windows program", "MZ" + own.substr(2), false},
      {"text", std::string(5000, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_native_executable(c.bytes), c.executable);
  }
  EXPECT_TRUE(is_zip(std::string("PK\x03\x04rest", 8)));
  EXPECT_FALSE(is_zip(std::string("PK\x05\x06rest", 8)));  // an empty archive's end record
  // Shorter than the four-byte signature, so the length has to be checked before the bytes are
  // compared.
  EXPECT_FALSE(is_zip("PK"));
}

// The part after the last "/" must equal the name in full, in any case. "pkg/tavrino/" has an
// empty last part, as directories do, and a backslash does not separate, so "pkg\tavrino" is one
// long name.
TEST(UpdateFile, FindsTheProgramInAnArchiveByItsLastPart) {
  struct Case {
    const char* name;
    bool program;
  };
  const Case cases[] = {
      {"tavrino", true},   {"pkg/TAVRINO", true},   {"a/b/Tavrino", true},    {"pkg/tavrino/", false},
      {"tavrino.exe", false}, {"pkg\\tavrino", false}, {"tavrino/readme", false}, {"xtavrino", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_program_entry(c.name), c.program);
  }
}

// Known SHA-256 results, including the one for empty input. The output has the same lower-case
// form as normalize_digest, so the two can be compared as plain text.
TEST(UpdateFile, Sha256IsLowerCaseHex) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A trickling server cannot hold a download open for ever: the limit grows with the announced
// size at the minimum pace, never below the floor, and without a length the size cap counts.
TEST(UpdateDownloadTimeLimit, FollowsTheAnnouncedSize) {
  using std::chrono::milliseconds;
  const DownloadPace pace{};  // 60 s, 32 KiB/s
  struct Case {
    std::optional<std::uint64_t> bytes;
    DownloadPace pace;
    milliseconds limit;
  };
  // The limit is the size, capped at 64 MiB, divided by the rate, and at least the floor. 24 MiB
  // is 25165824 bytes; at 32768 B/s that takes 768 s. For 8192 bytes at 2^30 B/s the transfer
  // takes under a millisecond and the 1 s floor applies, while at 1 B/s it takes 8192 s.
  const Case cases[] = {
      {0, pace, milliseconds(60'000)},
      {4096, pace, milliseconds(60'000)},                          // small: the floor
      {60 * 32768, pace, milliseconds(60'000)},                    // exactly the floor's worth
      {24 * 1048576, pace, milliseconds(768'000)},                 // 24 MiB at 32 KiB/s
      {std::nullopt, pace, milliseconds(2'048'000)},               // no length: the 64 MiB cap
      {kDownloadMaxBytes * 4, pace, milliseconds(2'048'000)},      // refused anyway; never more
      {8192, DownloadPace{milliseconds(1'000), 1 << 30}, milliseconds(1'000)},
      {8192, DownloadPace{milliseconds(0), 0}, milliseconds(8'192'000)},  // a zero rate counts as 1 B/s
  };
  for (const auto& c : cases) {
    // Tests whether a size is present, not whether it is non-zero, so the first row is traced as
    // "0".
    SCOPED_TRACE(c.bytes ? std::to_string(*c.bytes) : "none");
    EXPECT_EQ(download_time_limit(c.bytes, c.pace), c.limit);
  }
}

}  // namespace
}  // namespace tavrino::updater
