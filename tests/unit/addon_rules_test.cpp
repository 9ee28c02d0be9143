// The speech add-on's rules: the manifest and its fallback, versions, which archive entries may
// be extracted, the add-on's folders and meta.json.
#include <gtest/gtest.h>

#include <string>

#include "speech_sync/addon_rules.hpp"

namespace tavrino::speech {
namespace {

// One copy for all tests, with made-up hosts that keep the expected addresses fixed. The first
// host has no scheme, the second has one and a trailing slash, and both must give well-formed
// https addresses.
const AddonManifest& builtin() {
  static const AddonManifest m = builtin_addon_manifest("code.example", "https://models.example/");
  return m;
}

// The engine is 0.3.46 where the built-in one is 0.3.45, so the choice test can tell them apart by
// version. The "de" model has only a version and an address, and "extra" has no place in
// ManifestEntry.
constexpr const char* k_good_manifest = R"({
  "schema": 2,
  "engine": {"version": "0.3.46", "url": "https://h/e.zip", "size_mb": 17.5, "sha256": "AB12", "extra": 1},
  "models": {
    "vi": {"name": "Viet", "version": "0.5", "url": "https://h/vi.zip", "size_mb": 30},
    "de": {"version": "1", "url": "https://h/de.zip"}
  }
})";

// Absent optional values read as empty text or 0, and an unknown key is passed over. The digest is
// kept as written: "AB12" is neither lower-cased nor refused for its length here, as
// verified_engine_digest does that.
TEST(AddonManifest, ParsesEntries) {
  auto m = parse_addon_manifest(k_good_manifest);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->engine, (ManifestEntry{"", "0.3.46", "https://h/e.zip", 17.5, "AB12"}));
  ASSERT_EQ(m->models.size(), 2u);
  EXPECT_EQ(m->models.at("vi"), (ManifestEntry{"Viet", "0.5", "https://h/vi.zip", 30, ""}));
  EXPECT_EQ(m->models.at("de"), (ManifestEntry{"", "1", "https://h/de.zip", 0, ""}));
}

// An optional field may be absent, but one that is present must have the right type: a size_mb of
// "16" or a null sha256 refuses the whole manifest, and so does one bad model beside a good
// engine. A repeated key is refused instead of letting the first or last value win.
TEST(AddonManifest, StrictParseRefuses) {
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"not json", "engine"},
      {"array", "[]"},
      {"no engine", R"({"models": {}})"},
      {"no models", R"({"engine": {"version": "1", "url": "u"}})"},
      {"models not object", R"({"engine": {"version": "1", "url": "u"}, "models": []})"},
      {"engine without url", R"({"engine": {"version": "1"}, "models": {}})"},
      {"engine without version", R"({"engine": {"url": "u"}, "models": {}})"},
      {"version a number", R"({"engine": {"version": 1, "url": "u"}, "models": {}})"},
      {"size_mb a string", R"({"engine": {"version": "1", "url": "u", "size_mb": "16"}, "models": {}})"},
      {"sha256 null", R"({"engine": {"version": "1", "url": "u", "sha256": null}, "models": {}})"},
      {"model name a number",
       R"({"engine": {"version": "1", "url": "u"}, "models": {"vi": {"name": 3, "version": "1", "url": "u"}}})"},
      {"model without url", R"({"engine": {"version": "1", "url": "u"}, "models": {"vi": {"version": "1"}}})"},
      {"model not object", R"({"engine": {"version": "1", "url": "u"}, "models": {"vi": "x"}})"},
      {"key twice", R"({"engine": {"version": "1", "url": "u", "url": "v"}, "models": {}})"},
      {"trailing text", R"({"engine": {"version": "1", "url": "u"}, "models": {}} x)"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_addon_manifest(c.text)) << c.what;
}

// A bad address or body is not an error for the caller: in each refused row choose_manifest
// returns the built-in manifest with the source "builtin". Address rows use a good body and body
// rows a good address, so one cause is at work at a time.
TEST(AddonManifest, ChoiceFallsBackToBuiltin) {
  // Spaces after JSON are legal, so only the length sets these bodies apart from the good one.
  // This one exceeds the cap by the manifest's own length; at_cap fills it exactly and must still
  // be accepted.
  const std::string big = std::string(k_good_manifest) + std::string(k_manifest_max_bytes, ' ');
  const std::string at_cap = std::string(k_good_manifest) +
                             std::string(k_manifest_max_bytes - std::string(k_good_manifest).size(), ' ');
  const struct {
    const char* what;
    const char* url;
    // A view, so big and at_cap have to outlive the table. nullopt stands for a failed download,
    // as distinct from an empty one.
    std::optional<std::string_view> body;
    bool from_manifest;
  } cases[] = {
      {"good", "https://maker.example/a.json", k_good_manifest, true},
      {"address trimmed", "  https://maker.example/a.json\n", k_good_manifest, true},
      {"body at the cap", "https://maker.example/a.json", at_cap, true},
      {"body over the cap", "https://maker.example/a.json", big, false},
      {"fetch failed", "https://maker.example/a.json", std::nullopt, false},
      {"empty address", "", k_good_manifest, false},
      {"plain http", "http://maker.example/a.json", k_good_manifest, false},
      {"file address", "file:///tmp/a.json", k_good_manifest, false},
      {"empty body", "https://maker.example/a.json", "", false},
      {"bad json", "https://maker.example/a.json", "{", false},
      {"no models", "https://maker.example/a.json",
       R"({"engine": {"version": "1", "url": "https://h/e.zip"}, "models": {}})", false},
      {"empty engine url", "https://maker.example/a.json",
       R"({"engine": {"version": "1", "url": ""}, "models": {"vi": {"version": "1", "url": "x"}}})", false},
  };
  for (const auto& c : cases) {
    const ChosenManifest got = choose_manifest(c.url, c.body, builtin());
    if (c.from_manifest) {
      EXPECT_EQ(got.source, "manifest") << c.what;
      EXPECT_EQ(got.manifest.engine.version, "0.3.46") << c.what;
    } else {
      // Comparing the whole value also proves that nothing of the refused manifest is mixed in.
      EXPECT_EQ(got, (ChosenManifest{builtin(), "builtin"})) << c.what;
    }
  }
}

TEST(AddonManifest, Builtin) {
  const AddonManifest& m = builtin();
  EXPECT_EQ(m.engine, (ManifestEntry{"", "0.3.45",
                                     "https://code.example/alphacep/vosk-api/releases/download/v0.3.45/"
                                     "vosk-linux-x86_64-0.3.45.zip",
                                     16, ""}));
  ASSERT_EQ(m.models.size(), 2u);
  EXPECT_EQ(m.models.at("vi"), (ManifestEntry{"Tiếng Việt (Vosk Small 0.4)", "0.4",
                                              "https://models.example/vosk/models/vosk-model-small-vn-0.4.zip", 32, ""}));
  EXPECT_EQ(m.models.at("en"),
            (ManifestEntry{"English (Vosk Small US 0.15)", "0.15",
                           "https://models.example/vosk/models/vosk-model-small-en-us-0.15.zip", 40, ""}));
  // The build's own hosts give HTTPS addresses with the same paths.
  const AddonManifest built = builtin_addon_manifest();
  EXPECT_TRUE(built.engine.url.starts_with("https://")) << built.engine.url;
  EXPECT_TRUE(built.engine.url.ends_with("/alphacep/vosk-api/releases/download/v0.3.45/vosk-linux-x86_64-0.3.45.zip"));
  EXPECT_EQ(built.engine.url.find(";"), std::string::npos);
  EXPECT_TRUE(built.models.at("en").url.starts_with("https://"));
  EXPECT_TRUE(built.models.at("en").url.ends_with("/vosk/models/vosk-model-small-en-us-0.15.zip"));
  // The ends_with check above would accept a doubled slash, since "//vosk/..." still ends in
  // "/vosk/...". This one catches a host's trailing slash joined to the slash of the path.
  EXPECT_EQ(built.models.at("en").url.find("//vosk"), std::string::npos);
}

TEST(AddonVersion, IsNewer) {
  const struct {
    const char* local;
    const char* remote;
    bool newer;
  } cases[] = {
      {"0.3.44", "0.3.45", true},
      {"0.3.45", "0.3.45", false},
      {"0.3.45", "0.3.45.0", false},
      {"0.3.45.0", "0.3.45", false},
      {"0.3.45", "0.3.45.1", true},
      {"0.3.46", "0.3.45", false},
      {"0.9", "0.10", true},  // numbers, not text
      {"local", "9.9", false},
      {"  local ", "9.9", false},
      {"", "1", false},
      {" ", "1", false},
      {"1", "", false},
      {"0.4", "v0.5-beta", true},  // other characters only separate runs
      {"0.15", "0_15", false},
      {"abc", "0.0.1", true},       // no numbers at all counts as 0
      {"1.99999999999.2", "1.3", true},  // the huge run is skipped: 1.2 against 1.3
      {"4294967295", "4294967296.1", false},  // the max fits; one more is dropped, leaving 1
      {"007", "7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.local, c.remote), c.newer) << c.local << " vs " << c.remote;
}

// Unix type bits outrank the name, so a symlink called "a/link/" is still a symlink. Without type
// bits a trailing slash makes the entry a directory, and without that it is a file.
TEST(AddonArchive, EntryKindFromDirectory) {
  constexpr std::uint8_t dos = 0, unix_ = 3;
  // The Unix mode sits in the upper 16 bits of a zip entry's external attributes: 0040755 is
  // 0x41ED and becomes 0x41ED0000.
  const auto mode = [](std::uint32_t m) { return m << 16; };
  const struct {
    std::uint8_t opsys;
    std::uint32_t attributes;
    const char* name;
    EntryKind kind;
  } cases[] = {
      {unix_, mode(0100644), "a/b.txt", EntryKind::file},
      {unix_, mode(0040755), "a", EntryKind::directory},
      {unix_, mode(0120777), "a/link", EntryKind::symlink},
      {unix_, mode(0120777), "a/link/", EntryKind::symlink},  // the slash does not hide it
      {unix_, mode(0010644), "fifo", EntryKind::other},
      {unix_, mode(0020644), "dev", EntryKind::other},
      {unix_, mode(0140644), "sock", EntryKind::other},
      {unix_, 0, "a/", EntryKind::directory},  // no type bits: the name decides
      {unix_, 0, "a", EntryKind::file},
      {dos, 0x10, "a\\", EntryKind::directory},
      {dos, mode(0120777), "a", EntryKind::file},  // mode bits mean nothing from other systems
  };
  for (const auto& c : cases) EXPECT_EQ(zip_entry_kind(c.opsys, c.attributes, c.name), c.kind) << c.name;
}

// Names are split on both kinds of slash, and empty and "." parts are dropped, so "./a//b/./c"
// becomes "a/b/c". A trailing slash means a folder even when the kind says file. The two path
// errors differ by depth: "a/../../x" goes down one level, back to the root and then above it,
// while "a/../x" would end up inside and is still refused, as path traversal.
TEST(AddonArchive, EntrySafety) {
  const struct {
    const char* name;
    EntryKind kind;
    const char* relative;  // nullptr = refused
    bool is_directory;
    const char* error;
  } cases[] = {
      {"engine/libvosk.so", EntryKind::file, "engine/libvosk.so", false, ""},
      {"engine\\lib\\libvosk.so", EntryKind::file, "engine/lib/libvosk.so", false, ""},
      {"./a//b/./c", EntryKind::file, "a/b/c", false, ""},
      {"models/", EntryKind::file, "models", true, ""},
      {"models\\de\\", EntryKind::file, "models/de", true, ""},
      {"models", EntryKind::directory, "models", true, ""},
      {"./", EntryKind::directory, "", true, ""},
      {"a..b/c..", EntryKind::file, "a..b/c..", false, ""},  // dots inside names are fine
      {"...", EntryKind::file, "...", false, ""},
      {"", EntryKind::file, nullptr, false, "Unsafe zip path: "},
      {".", EntryKind::file, nullptr, false, "Unsafe zip path: ."},
      {"/etc/passwd", EntryKind::file, nullptr, false, "Unsafe zip path: /etc/passwd"},
      {"\\\\server\\share\\x", EntryKind::file, nullptr, false, "Unsafe zip path: \\\\server\\share\\x"},
      {"C:\\x.dll", EntryKind::file, nullptr, false, "Unsafe zip path: C:\\x.dll"},
      {"c:x", EntryKind::file, nullptr, false, "Unsafe zip path: c:x"},
      {"../x", EntryKind::file, nullptr, false, "Unsafe zip path: ../x"},
      {"a/../../x", EntryKind::file, nullptr, false, "Unsafe zip path: a/../../x"},
      {"a\\..\\..\\x", EntryKind::file, nullptr, false, "Unsafe zip path: a\\..\\..\\x"},
      {"..", EntryKind::directory, nullptr, false, "Unsafe zip path: .."},
      {"a/../x", EntryKind::file, nullptr, false, "Path traversal blocked: a/../x"},
      {"a/b/..", EntryKind::directory, nullptr, false, "Path traversal blocked: a/b/.."},
      {"a/link", EntryKind::symlink, nullptr, false, "Unsafe zip entry type: a/link"},
      {"a/fifo", EntryKind::other, nullptr, false, "Unsafe zip entry type: a/fifo"},
  };
  for (const auto& c : cases) {
    auto got = check_archive_entry(c.name, c.kind);
    // The pointer decides, not the text: "./" is accepted with an empty relative path, which is
    // the target folder itself.
    if (c.relative) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(got->relative.generic_string(), c.relative) << c.name;
      EXPECT_EQ(got->is_directory, c.is_directory) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.error) << c.name;
    }
  }
  // A NUL would cut the name short where the file system sees it.
  EXPECT_FALSE(check_archive_entry(std::string_view("a\0/../../x", 10), EntryKind::file));
}

// One bad entry refuses the whole archive even when it comes last, and the first error in entry
// order is the one reported. The size limit applies to the sum and is inclusive: limit - 1 plus 1
// passes, limit plus 1 does not. In the wrapping row a plain 64-bit sum of ~0ull and 2 would be 1.
TEST(AddonArchive, WholeArchiveRefused) {
  constexpr std::uint64_t limit = k_max_extracted_bytes;
  const struct {
    const char* what;
    std::vector<ArchiveEntry> entries;
    const char* error;  // nullptr = accepted
  } cases[] = {
      {"empty", {}, nullptr},
      {"model folder",
       {{"m/", EntryKind::directory, 0}, {"m/conf/model.conf", EntryKind::file, 100}, {"m/am/final.mdl", EntryKind::file, 5}},
       nullptr},
      {"one bad entry last", {{"m/a", EntryKind::file, 1}, {"../evil", EntryKind::file, 1}}, "Unsafe zip path: ../evil"},
      {"first error wins", {{"l", EntryKind::symlink, 0}, {"/x", EntryKind::file, 0}}, "Unsafe zip entry type: l"},
      {"exactly at the limit", {{"a", EntryKind::file, limit - 1}, {"b", EntryKind::file, 1}}, nullptr},
      {"one byte over", {{"a", EntryKind::file, limit}, {"b", EntryKind::file, 1}}, "Archive expands beyond the size limit"},
      // Declared sizes that wrap around 64 bits must not sum to something small.
      {"wrapping sizes", {{"a", EntryKind::file, ~0ull}, {"b", EntryKind::file, 2}}, "Archive expands beyond the size limit"},
  };
  for (const auto& c : cases) {
    auto got = check_archive(c.entries);
    if (c.error) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      // An accepted archive gives one result per entry in the same order, folders included, so
      // results and entries can be paired by index.
      ASSERT_EQ(got->size(), c.entries.size()) << c.what;
      for (std::size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i].size, c.entries[i].size) << c.what;
    }
  }
  EXPECT_TRUE(within_extracted_limit(limit, 0));
  EXPECT_FALSE(within_extracted_limit(limit, 1));
  // A total already past the limit must fail even with nothing to add. Working out the room left
  // as limit minus total would wrap to a huge number here, so the total has to be checked first.
  EXPECT_FALSE(within_extracted_limit(limit + 5, 0));
  // 1 plus ~0ull wraps to 0, so a check that adds before comparing would accept this.
  EXPECT_FALSE(within_extracted_limit(1, ~0ull));
}

// An empty first value counts as unset, and so does an empty home. With neither of them the result
// is ".", the current folder.
TEST(AddonFolders, RootAndInside) {
  const struct {
    std::optional<std::string_view> xdg, home;
    const char* data_home;
  } cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {"", "/home/u", "/home/u/.local/share"},
      {std::nullopt, "/home/u", "/home/u/.local/share"},
      {std::nullopt, "", "."},
      {std::nullopt, std::nullopt, "."},
  };
  for (const auto& c : cases) EXPECT_EQ(data_home_from(c.xdg, c.home).generic_string(), c.data_home);

  const std::filesystem::path root = addon_root("/home/u/.local/share");
  EXPECT_EQ(root.generic_string(), "/home/u/.local/share/Tavrino/addons/speech_follow");
  EXPECT_EQ(engine_dir(root), root / "engine");
  EXPECT_EQ(engine_library(root), root / "engine" / "libvosk.so");
  EXPECT_EQ(meta_path(root), root / "meta.json");
  const auto markers = model_ready_markers(root / "models" / "en");
  EXPECT_EQ(markers[0], root / "models" / "en" / "conf" / "model.conf");
  EXPECT_EQ(markers[1], root / "models" / "en" / "am" / "final.mdl");
}

// A model name has to be a single path component. "." and ".." are refused as whole names, yet
// "..x" is an ordinary one. A backslash is refused too, although Linux allows it in file names.
TEST(AddonFolders, ModelNameStaysInside) {
  const std::filesystem::path root = "/r";
  const struct {
    // A view, so that the last row can carry a NUL: with its length of 3 it is "a", NUL, "b",
    // where a plain literal would end at the NUL and pass as "a".
    std::string_view name;
    bool ok;
  } cases[] = {
      {"vi", true}, {"de", true}, {"pt-BR", true}, {"..x", true},
      {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"../x", false}, {"a\\b", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto got = model_dir(root, c.name);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (got) EXPECT_EQ(*got, root / "models" / std::string(c.name));
    else EXPECT_EQ(got.error(), "Invalid model name: " + std::string(c.name));
  }
}

// Unlike the manifest, a damaged meta file is no error: what cannot be used reads as missing. A
// model that is not an object ("vi") is dropped, while one whose version is a number or absent
// ("en", "fr") stays listed with an empty version.
TEST(AddonMetaFile, LenientRead) {
  const struct {
    const char* what;
    const char* text;
    AddonMeta meta;
  } cases[] = {
      {"missing", "", {}},
      {"garbage", "{not json", {}},
      {"array", "[1]", {}},
      {"full", R"({"engine_version": "0.3.45", "models": {"vi": {"version": "0.4"}, "de": {"version": "local"}}})",
       {"0.3.45", {{"vi", {"0.4"}}, {"de", {"local"}}}}},
      {"wrong types read as missing",
       R"({"engine_version": 3, "models": {"vi": "x", "en": {"version": 1}, "fr": {}}})",
       {"", {{"en", {""}}, {"fr", {""}}}}},
      {"models not object", R"({"engine_version": "1", "models": []})", {"1", {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_addon_meta(c.text), c.meta) << c.what;
}

TEST(AddonMetaFile, WriteAndReadBack) {
  AddonMeta meta;
  // An empty version is stored as "local", the word for which is_newer reports no update, so an
  // install without a known version is not offered a replacement.
  record_engine_install(meta, "");
  record_model_install(meta, "vi", "0.4");
  record_model_install(meta, "de", "");
  EXPECT_EQ(meta, (AddonMeta{"local", {{"vi", {"0.4"}}, {"de", {"local"}}}}));
  const std::string text = addon_meta_text(meta);
  // Models come out in key order, "de" before "vi", although "vi" was recorded first. The indent
  // is two spaces and there is no final newline; a change to either fails here.
  EXPECT_EQ(text,
            "{\n"
            "  \"engine_version\": \"local\",\n"
            "  \"models\": {\n"
            "    \"de\": {\n"
            "      \"version\": \"local\"\n"
            "    },\n"
            "    \"vi\": {\n"
            "      \"version\": \"0.4\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(parse_addon_meta(text), meta);
  record_engine_install(meta, "0.3.45");  // a later install replaces the version
  EXPECT_EQ(parse_addon_meta(addon_meta_text(meta)).engine_version, "0.3.45");

  // A folder name that is not UTF-8 still writes a readable file.
  AddonMeta odd;
  // The byte 0xff cannot occur in UTF-8, so the key may change on the way. The checks therefore
  // ask for one model with its version kept, not for the same name.
  record_model_install(odd, "m\xff", "1");
  const AddonMeta back = parse_addon_meta(addon_meta_text(odd));
  ASSERT_EQ(back.models.size(), 1u);
  EXPECT_EQ(back.models.begin()->second.version, "1");
  EXPECT_EQ(addon_meta_text(AddonMeta{}), "{\n  \"engine_version\": \"\",\n  \"models\": {}\n}");
}

// The engine is code: only a downloaded manifest from an allowed host with a well-formed digest
// vouches for it. The built-in manifest ships no digests.
TEST(AddonEngineVerification, NeedsADigestFromTheMakersManifest) {
  // 64 hex digits at 4 bits each make the 256 bits of a SHA-256 digest.
  const std::string digest(64, 'a');
  // Starts from the built-in manifest and varies only what decides the outcome: the source,
  // whether the host is allowed, and the digest. Each can then be wrong alone, as in the
  // "built-in" row, where only the source stands in the way.
  const auto chosen = [&](std::string source, bool allowed, std::string sha) {
    ChosenManifest c{builtin(), std::move(source), allowed};
    c.manifest.engine.sha256 = std::move(sha);
    return c;
  };
  struct Case {
    const char* name;
    ChosenManifest chosen;
    std::string result;  // the digest, or the error
  };
  const Case cases[] = {
      {"allowed, digest", chosen("manifest", true, digest), digest},
      {"digest trimmed and lower-cased", chosen("manifest", true, "  " + std::string(64, 'A') + " "), digest},
      {"allowed, no digest", chosen("manifest", true, ""), std::string(k_engine_unverified_error)},
      {"allowed, short digest", chosen("manifest", true, "AB12"), std::string(k_engine_unverified_error)},
      {"allowed, not hex", chosen("manifest", true, std::string(64, 'g')), std::string(k_engine_unverified_error)},
      {"other host", chosen("manifest", false, digest), std::string(k_engine_unverified_error)},
      {"built-in", chosen("builtin", true, digest), std::string(k_engine_unverified_error)},
      {"built-in as shipped", ChosenManifest{builtin_addon_manifest(), "builtin", false}, std::string(k_engine_unverified_error)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = verified_engine_digest(c.chosen);
    // Folding digest and error into one text makes a digest returned in place of a refusal fail
    // just as the reverse does.
    EXPECT_EQ(got ? *got : got.error(), c.result);
  }
  // With no digest of its own the built-in engine could not pass even if its source were accepted.
  EXPECT_TRUE(builtin_addon_manifest().engine.sha256.empty());
}

TEST(AddonEngineVerification, ManifestAddressMustBeOnAnAllowedHost) {
  const std::vector<std::string> hosts = {"www.maker.test", "github.com"};
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://www.maker.test/downloads/tavrino-speech-addon.json", true},
      {"  https://WWW.Maker.Test:8443/m.json ", true},
      {"https://github.com/x.json", true},
      {"http://www.maker.test/m.json", false},
      {"https://www.maker.test.evil.example/m.json", false},
      {"https://evil.example/www.maker.test/m.json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_allowed_manifest_url(c.url, hosts), c.allowed);
  }
}

}  // namespace
}  // namespace tavrino::speech
