#pragma once
// Script in the page of a running Tavrino, through WebKit's remote inspector
// (WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:PORT), as a user's page would run it: no test hook in
// the program. Needs node 20 (--experimental-websocket) on PATH.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrino::test {

// A loopback TCP port that was free a moment ago, outside the range the kernel hands to outgoing
// connections (0 when none could be had).
int free_tcp_port();

// Evaluates `setup` once, then `poll` every 100 ms until it yields a non-empty string, which is
// returned; nothing (with a test failure naming the reason) when the time runs out. `scratch`
// is a folder for the script's output. `page_url` picks another page than the main one by its
// address ("tavrino-tpbar://localhost/").
std::optional<std::string> run_in_page(int port, const std::filesystem::path& scratch, const std::string& setup,
                                       const std::string& poll,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(40),
                                       const std::string& page_url = "");

}  // namespace tavrino::test
