#pragma once
// Unpacking an add-on archive with libzip, all or nothing.
//
// Contract:
//  - Blocking, callable from any thread; every handle is owned by the call.
//  - The archive's whole directory is read and judged (check_archive) before anything is
//    written: one unsafe name, link, special file or a declared total beyond the limit refuses
//    the archive and `dest` stays untouched.
//  - While extracting, the bytes actually written are counted, since declared sizes can lie:
//    an entry that yields more than its declared size, or a running total beyond the limit,
//    stops the extraction.
//  - Only plain folders and files (mode 0755 / 0644) are made, all inside `dest`; on an error
//    whatever was written stays in `dest` for the caller to remove.
//  - Errors: "Open zip: {error}", "Invalid zip: {error}", "Zip entry {i}: {error}", the entry
//    checks' texts, "mkdir: {error}", "mkdir parent: {error}", "create file: {error}",
//    "extract copy: {error}", "Archive expands beyond the size limit".
#include <expected>
#include <filesystem>
#include <string>

namespace tavrino::speech {

// `dest` must exist (a fresh, empty folder).
std::expected<void, std::string> extract_zip(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace tavrino::speech
