#pragma once
// Per-test process state: a fresh temporary folder, environment variables set for one scope
// and restored afterwards, and standard error caught in a file for one scope.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrino::test {

// A new empty folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Changes environment variables; the destructor puts back what was there before, in reverse
// order, so setting one variable twice restores the original value.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes a whole file (creating its folder), for fixtures.
void write_text_file(const std::filesystem::path& path, std::string_view text);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Points fd 2 at a file for the scope, so that what the program's threads write there can be
// read back; restored at the end.
class StderrToFile {
 public:
  explicit StderrToFile(std::filesystem::path path);
  ~StderrToFile();
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  std::string text() const;

 private:
  std::filesystem::path path_;
  int saved_ = -1;
};

}  // namespace tavrino::test
