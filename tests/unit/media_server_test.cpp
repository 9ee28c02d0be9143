/*
 * Tests serving media files over HTTP at two levels. Direct calls check query decoding and the
 * status, headers and file span that serve_media puts in a MediaAnswer. The rest talk to a running
 * MediaListener over loopback, through libcurl for ordinary requests and through raw sockets where
 * the exact bytes, the moment of closing or an unread body matter. MediaListenerTest shares one
 * listener and one patterned file among its tests, while tests that fill up, stall or shut down a
 * listener start their own. The last tests use a sparse file of 1 GiB and the process's own read
 * counter to show how much of it was read.
 */
#include "media_listener/media_server.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavrino::media_listener {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Owns a fresh directory and deletes it with everything in it when it goes out of scope. Copying
// is disabled because two owners would delete the same directory.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six trailing X characters in place, so the template has to be a
    // writable string, and that same string then holds the real path.
    std::string tmpl = (fs::temp_directory_path() / "tavrino-media-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// The stream is a temporary that is destroyed at the end of the statement, so the data is flushed
// and the file closed before a caller serves or resizes it.
void write_file(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Keeps order and duplicates, so a test can check the sequence in which headers were sent.
std::vector<std::string> names(const Headers& h) {
  std::vector<std::string> out;
  for (const auto& [n, v] : h) out.push_back(n);
  return out;
}

// Compares names with their case and returns the first match. The marker for an absent header
// cannot be confused with a header whose value is empty.
std::string value_of(const Headers& h, std::string_view name) {
  for (const auto& [n, v] : h)
    if (n == name) return v;
  return "<missing>";
}

// The body an answer stands for, read from its span of the file.
std::string body_of(const MediaAnswer& a) {
  std::string out(static_cast<std::size_t>(a.body_length), '\0');
  if (a.body_length == 0) return out;
  // Reads at the answer's offset without moving the file position. A short read shrinks the result
  // and a failed one empties it, so either shows up as a mismatch in the caller's comparison.
  const ssize_t r = ::pread(a.file.get(), out.data(), out.size(), static_cast<off_t>(a.body_offset));
  out.resize(r < 0 ? 0 : static_cast<std::size_t>(r));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Direct calls: decoding and file rules.

TEST(MediaDecode, QueryValues) {
  // UTF-8 form of U+FFFD, the replacement character.
  const std::string fffd = "\xEF\xBF\xBD";
  // Incomplete or non-hex escapes stay as written, and a plus sign stays a plus. Decoded bytes are
  // then checked as UTF-8: E2 82 is a valid beginning cut short and gives one replacement, whereas
  // ED cannot be followed by A0, so each of the three bytes is replaced on its own.
  const std::pair<std::string_view, std::string> cases[] = {
      {"C%3A%5Cx%2By.webm", "C:\\x+y.webm"},
      {"a%2", "a%2"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%4", "%4"},
      {"a+b", "a+b"},
      {"%41%6a", "Aj"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", fffd},
      {"a%FFb", "a" + fffd + "b"},
      {"%E2%82", fffd},                    // truncated sequence: one replacement
      {"%C3(", fffd + "("},                // lead byte without its continuation
      {"%ED%A0%80", fffd + fffd + fffd},   // encoded surrogate
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_query_value(in), want) << in;
}

TEST(MediaDecode, PathFromQuery) {
  // The key has to be exactly "path", in lower case, and its first occurrence wins. The value runs
  // to the next ampersand, so a further equals sign belongs to it. A missing key and a key without
  // a value both give an empty string.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"path=%2Ftmp%2Fa.mp4", "/tmp/a.mp4"},
      {"t=1&path=a.mp4", "a.mp4"},
      {"path=first.mp4&path=second.mp4", "first.mp4"},
      {"pathx=a.mp4", ""},
      {"pathx=a.mp4&path=b.mp4", "b.mp4"},
      {"Path=a.mp4", ""},
      {"path=a=b.mp4", "a=b.mp4"},
      {"path", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(media_path_from_query(in), want) << in;
}

TEST(MediaDecode, PercentEncodeRoundTrips) {
  // Slashes are escaped too, and a two-byte character becomes two escapes; only letters, digits
  // and the four marks at the end stay as they are.
  EXPECT_EQ(percent_encode("a b/\xC3\xA9-._~"), "a%20b%2F%C3%A9-._~");
  // These paths hold characters with a meaning in URLs. An ampersand left unescaped would end the
  // value early, and the parameter added after the path checks that decoding stops in the right
  // place.
  for (const std::string_view p : {"/home/u/My Videos/a+b&c=d%.mp4", "/t/\xC3\xBC?#.mkv"})
    EXPECT_EQ(media_path_from_query("path=" + percent_encode(p) + "&t=5"), p);
}

TEST(MediaServe, FileRules) {
  TempDir dir;
  const std::string data = "media-bytes";
  for (const char* name : {"a.MP4", "a.mov", "a.gif", "a.webm", "a.mkv", "noext"}) write_file(dir.path / name, data);
  // A directory with an accepted extension: the name alone must not be enough for a 200.
  fs::create_directory(dir.path / "x.mp4");
  struct Case {
    std::string name;
    int status;
    std::string type;
  };
  // The extension decides both acceptance and type, whatever its case. a.mov and noext exist on
  // disk and still give 404, and an mkv file is announced as video/mp4.
  const Case cases[] = {
      {"a.MP4", 200, "video/mp4"}, {"a.gif", 200, "image/gif"},  {"a.webm", 200, "video/webm"},
      {"a.mkv", 200, "video/mp4"}, {"a.mov", 404, ""},           {"x.mp4", 404, ""},
      {"none.mp4", 404, ""},       {"noext", 404, ""},           {"", 404, ""},
  };
  for (const Case& c : cases) {
    // The empty name has to reach serve_media as an empty path; joined to the directory it would
    // name the directory instead.
    const std::string path = c.name.empty() ? "" : (dir.path / c.name).string();
    const MediaAnswer r = serve_media(path, std::nullopt);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      // Comparing the whole list also fixes the order and rules out extra headers. 11 is the
      // length of "media-bytes".
      EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.type}, {"Accept-Ranges", "bytes"}, {"Content-Length", "11"}}))
          << c.name;
      EXPECT_EQ(body_of(r), data) << c.name;
    } else {
      EXPECT_TRUE(r.headers.empty()) << c.name;
      EXPECT_FALSE(r.file) << c.name;
      EXPECT_EQ(r.body_length, 0u) << c.name;
    }
  }
}

TEST(MediaServe, UnreadableFileIs500) {
  TempDir dir;
  const fs::path p = dir.path / "locked.mp4";
  write_file(p, "x");
  // With no permission bits the file still exists and has an accepted extension, so the failure
  // comes from opening it, which is a 500 and not a 404.
  ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  // Root reads files whatever their mode: then the file is asked for as nobody, who may reach
  // the folder but not read the file.
  const bool root = ::geteuid() == 0;
  if (root) {
    // mkdtemp creates the directory with mode 0700. Others need the search bit to get as far as
    // the file, and it has to be set before the user changes, since only the owner or root may do
    // so.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0711), 0);
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const MediaAnswer r = serve_media(p.string(), "bytes=0-");
  if (root) {
    // Root has to be restored before anything else happens, because the directory belongs to root
    // and its cleanup at the end of the test would fail as another user.
    ASSERT_EQ(::seteuid(0), 0);
  }
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_FALSE(r.file);
  EXPECT_EQ(r.body_length, 0u);
}

TEST(MediaServe, PathHoldingNulIsRefused) {
  // The extension check sees the text after the NUL, a file call would stop at it.
  TempDir dir;
  // Both files exist, so a path cut off at the NUL would reach a real file and the answer would
  // not be 404.
  write_file(dir.path / "secret.txt", "not media");
  write_file(dir.path / "a.mp4", "media");
  const std::string d = dir.path.string();
  // The s suffix keeps the embedded NUL, as the literal's length is known; a plain C string would
  // end there. The size is printed on failure because the path itself holds a NUL.
  for (const std::string& path : {d + "/secret.txt\0.mp4"s, d + "/a.mp4\0.mp4"s, d + "/a.mp4\0"s, "\0"s + d + "/a.mp4"})
    EXPECT_EQ(serve_media(path, std::nullopt).status, 404) << path.size();
}

TEST(MediaServe, RangeHeaderRules) {
  TempDir dir;
  const std::string path = (dir.path / "digits.webm").string();
  write_file(path, "0123456789");
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // 206 only
    std::string body;
  };
  // Spaces around the numbers are ignored, and a start that is not plain digits counts as 0, so
  // "+3-4" gives bytes 0 to 4. A missing end means the rest of the file, and an end past it is
  // clamped: 0-99 of 10 bytes becomes 0-9. A differently cased unit, or a control or non-ASCII
  // character, makes the header unusable, and the whole file is sent with 200.
  const Case cases[] = {
      {"bytes= 2 - 4 ", 206, "bytes 2-4/10", "234"},
      {"bytes=abc-3", 206, "bytes 0-3/10", "0123"},
      {"bytes=7", 206, "bytes 7-9/10", "789"},
      {"bytes=0-99", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=4-4", 206, "bytes 4-4/10", "4"},
      {"bytes=18446744073709551616-1", 206, "bytes 0-1/10", "01"},  // too large to parse: start 0
      {"bytes=+3-4", 206, "bytes 0-4/10", "01234"},
      {"Bytes=0-1", 200, "", "0123456789"},
      {"bytes=0-1\x7F", 200, "", "0123456789"},
      {"bytes=0-\xC3\xA9", 200, "", "0123456789"},
      {"", 200, "", "0123456789"},
  };
  for (const Case& c : cases) {
    const MediaAnswer r = serve_media(path, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(body_of(r), c.body) << c.range;
    if (c.status == 206) {
      // A partial answer has Content-Range between Accept-Ranges and Content-Length, and its
      // length is that of the slice, not of the file.
      EXPECT_EQ(r.headers, (Headers{{"Content-Type", "video/webm"},
                                    {"Accept-Ranges", "bytes"},
                                    {"Content-Range", c.content_range},
                                    {"Content-Length", std::to_string(c.body.size())}}))
          << c.range;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The real listener, over loopback with libcurl.

struct Reply {
  // What one fetch brought back. new_connections is the number of connections libcurl had to open
  // for it, so 0 means that an earlier one was reused.
  long status = 0;
  Headers headers;
  std::string body;
  long new_connections = 0;
};

// Wraps one curl handle for its whole lifetime, because the handle is what keeps connections open
// between fetches.
class Client {
 public:
  Client() : curl_(curl_easy_init(), &curl_easy_cleanup) {}

  Reply fetch(const std::string& url, std::string_view method = "GET", const char* range = nullptr) {
    CURL* c = curl_.get();
    // Clears the options of the previous fetch, including its pointers to a header list and a
    // Reply that no longer exist, but keeps the open connections. A new handle here would make
    // every fetch connect again.
    curl_easy_reset(c);
    Reply reply;
    // curl does not copy the header list, so it has to stay alive until the transfer is done.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> extra(nullptr, &curl_slist_free_all);
    if (range != nullptr)
      extra.reset(curl_slist_append(nullptr, (std::string("Range: ") + range).c_str()));
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, extra.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    // Ignores proxy settings from the environment, so that loopback requests go straight to the
    // listener.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Tells curl not to wait for a body, although the answer's Content-Length announces one.
    if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (method == "POST") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    }
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs. curl passes 1 as the size, so n is the byte count; returning any
    // other number would abort the transfer.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) {
      static_cast<Reply*>(ud)->body.append(p, n);
      return n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* ud) {
      // curl hands over one complete header line per call. The status line and the blank line at
      // the end also arrive here and are not stored.
      std::string_view line(p, n);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      const auto colon = line.find(':');
      if (!line.starts_with("HTTP/") && colon != std::string_view::npos) {
        std::string_view v = line.substr(colon + 1);
        while (v.starts_with(' ')) v.remove_prefix(1);
        static_cast<Reply*>(ud)->headers.emplace_back(line.substr(0, colon), v);
      }
      return n;
    });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
    const CURLcode rc = curl_easy_perform(c);
    // A failed transfer is recorded without stopping the test, and the caller still gets whatever
    // had arrived.
    EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " " << url;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &reply.new_connections);
    return reply;
  }

 private:
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl_;
};

// Well above 2,097,152 bytes, the length given to a range without a usable end, so a capped answer
// can be told from one that runs to the end of the file.
constexpr std::size_t kBigSize = 10'000'000;

// Position-dependent so that a response from the wrong offset shows.
char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 2654435761u) >> 24); }

// A raw TCP connection for requests curl will not send.
class RawSocket {
 public:
  explicit RawSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Kept instead of asserted, because one test expects the connection to fail once the listener
    // is gone.
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    // A receive that waits 30 seconds gives up, so a stuck peer cannot hang the test. The read
    // functions below stop in the same way on a close, an error and this timeout.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawSocket() { ::close(fd_); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool connected() const { return connected_; }
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
  // would end the test process. The assertion leaves only this function, not the calling test.
  void send_text(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
  // False once the peer has closed.
  bool try_send(std::string_view s) { return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
  // Up to and including the first occurrence of end (or all there is when the peer closes first).
  std::string read_through(std::string_view end) {
    // Takes one byte at a time so that nothing after the marker is consumed. The body that follows
    // a header stays in the socket for read_n or read_bytes.
    std::string out;
    char c;
    while (!out.ends_with(end) && ::recv(fd_, &c, 1, 0) == 1) out.push_back(c);
    return out;
  }
  // Up to n bytes, fewer when the peer closes first.
  std::size_t read_n(std::size_t n) {
    // Counts and discards, so that large bodies need no memory. Each receive is limited to what is
    // still wanted, which leaves later bytes in the socket.
    std::size_t got = 0;
    char buf[65536];
    for (ssize_t r; got < n && (r = ::recv(fd_, buf, std::min(sizeof buf, n - got), 0)) > 0;)
      got += static_cast<std::size_t>(r);
    return got;
  }
  // Exactly n bytes, fewer when the peer closes first.
  std::string read_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    for (ssize_t r; got < n && (r = ::recv(fd_, out.data() + got, n - got, 0)) > 0;) got += static_cast<std::size_t>(r);
    // Cuts off the unfilled rest, so that a short read fails a comparison by its length.
    out.resize(got);
    return out;
  }
  // Everything until the peer closes.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (ssize_t r; (r = ::recv(fd_, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(r));
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The static members are set up once for the whole suite. client_ is new for each test, since the
// framework builds a fresh fixture object every time, so no test starts with a connection kept
// from another.
class MediaListenerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    content_ = std::make_unique<std::string>(kBigSize, '\0');
    for (std::size_t i = 0; i < kBigSize; ++i) (*content_)[i] = pattern_byte(i);
    // The space in the name makes each request depend on correct escaping.
    const fs::path file = dir_->path / "big recording.mp4";
    write_file(file, *content_);
    auto started = MediaListener::start();
    ASSERT_TRUE(started) << started.error();
    listener_ = std::move(*started);
    // base_url() already ends with a slash. The extra parameter t has to be ignored when the path
    // is read.
    url_ = listener_->base_url() + "media?path=" + percent_encode(file.string()) + "&t=17";
  }
  static void TearDownTestSuite() {
    // The listener goes first, so that it is no longer serving the file when the directory is
    // deleted.
    listener_.reset();
    content_.reset();
    dir_.reset();
  }

  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<std::string> content_;
  static inline std::unique_ptr<MediaListener> listener_;
  static inline std::string url_;
  Client client_;
};

TEST_F(MediaListenerTest, BaseUrlCarriesLoopbackPortAndToken) {
  const std::string& token = listener_->token();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(listener_->base_url(), "http://127.0.0.1:" + std::to_string(listener_->port()) + "/" + token + "/");
  // A second listener beside the running one gets its own port and its own token.
  auto other = MediaListener::start();
  ASSERT_TRUE(other) << other.error();
  EXPECT_NE((*other)->token(), token);
  EXPECT_NE((*other)->port(), listener_->port());
}

TEST_F(MediaListenerTest, ByteRanges) {
  struct Case {
    const char* range;
    std::size_t start;
    std::size_t length;
    std::string content_range;
  };
  // A start past the end falls back to the last byte. An end that is before the start or
  // unreadable gives 2,097,152 bytes, so from 100 the last byte is 100 + 2,097,152 - 1 =
  // 2,097,251. An open range is not capped and runs to the end. "-500" is read as a missing start,
  // taken as 0, and an end of 500, which makes 501 bytes.
  const Case cases[] = {
      {"bytes=0-", 0, 10'000'000, "bytes 0-9999999/10000000"},
      {"bytes=7000000-", 7'000'000, 3'000'000, "bytes 7000000-9999999/10000000"},
      {"bytes=9999990-", 9'999'990, 10, "bytes 9999990-9999999/10000000"},
      {"bytes=20000000-", 9'999'999, 1, "bytes 9999999-9999999/10000000"},
      {"bytes=100-50", 100, 2'097'152, "bytes 100-2097251/10000000"},
      {"bytes=100-x", 100, 2'097'152, "bytes 100-2097251/10000000"},
      {"bytes=-500", 0, 501, "bytes 0-500/10000000"},
      {"bytes=5000000-5000009", 5'000'000, 10, "bytes 5000000-5000009/10000000"},
  };
  for (const Case& c : cases) {
    const Reply r = client_.fetch(url_, "GET", c.range);
    EXPECT_EQ(r.status, 206) << c.range;
    std::vector<std::string> order = names(r.headers);
    // Only the first four headers have a fixed order here; connection headers may follow them.
    order.resize(std::min<std::size_t>(order.size(), 4));
    EXPECT_EQ(order, (std::vector<std::string>{"Content-Type", "Accept-Ranges", "Content-Range", "Content-Length"}))
        << c.range;
    EXPECT_EQ(value_of(r.headers, "Content-Type"), "video/mp4");
    EXPECT_EQ(value_of(r.headers, "Accept-Ranges"), "bytes");
    EXPECT_EQ(value_of(r.headers, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(value_of(r.headers, "Content-Length"), std::to_string(c.length)) << c.range;
    EXPECT_EQ(r.body.size(), c.length) << c.range;
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(r.body == content_->substr(c.start, c.length)) << c.range;
  }
}

// The requests a player makes on a file whose index is at its end, each answer checked against
// the bytes the file was made of: the start as an open range (left unread once the player has
// seen the header), the index, 3 MB and so more than one capped answer, to the file's end, then
// a closed range on the same connection.
TEST_F(MediaListenerTest, PlayerRequestSequence) {
  const std::string target = url_.substr(url_.find('/', 7));
  // Returns the header only. The body stays in the socket, and the caller has to read all of it
  // before sending another request there.
  const auto request = [&](RawSocket& s, const std::string& range) {
    s.send_text("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range + "\r\n\r\n");
    return s.read_through("\r\n\r\n");
  };
  // Computes the expected bytes from the pattern itself, independently of the stored copy and the
  // file.
  const auto model = [](std::uint64_t from, std::uint64_t n) {
    std::string out;
    for (std::uint64_t i = from; i < from + n; ++i) out.push_back(pattern_byte(i));
    return out;
  };
  {
    RawSocket s(listener_->port());
    const std::string head = request(s, "bytes=0-");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206 ")) << head;
    EXPECT_NE(head.find("\r\nContent-Range: bytes 0-9999999/10000000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 10000000\r\n"), std::string::npos) << head;
    EXPECT_TRUE(s.read_bytes(65536) == model(0, 65536));
  }  // the player goes elsewhere and drops this connection mid-body
  RawSocket s(listener_->port());
  struct Step {
    std::string range;
    std::uint64_t start, length;
  };
  // Both ends of a range are included: 1234567 to 1334566 is 100,000 bytes.
  const Step steps[] = {{"bytes=7000000-", 7'000'000, 3'000'000},
                        {"bytes=1234567-1334566", 1'234'567, 100'000},
                        {"bytes=9999990-", 9'999'990, 10}};
  for (const Step& step : steps) {
    const std::string head = request(s, step.range);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206 ")) << step.range << ": " << head;
    const std::string content_range = "bytes " + std::to_string(step.start) + "-" +
                                      std::to_string(step.start + step.length - 1) + "/10000000";
    EXPECT_NE(head.find("\r\nContent-Range: " + content_range + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(step.length) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << head;
    // Reading exactly the announced length leaves the socket at the start of the next answer. One
    // byte too many or too few from the listener would spoil the next step's header.
    EXPECT_TRUE(s.read_bytes(step.length) == model(step.start, step.length)) << step.range;
  }
}

TEST_F(MediaListenerTest, WholeFileWithoutUsableRange) {
  // A range in another unit counts as no range at all. The cast gives both list entries the same
  // type, which the loop needs.
  for (const char* range : {static_cast<const char*>(nullptr), "items=0-10"}) {
    const Reply r = client_.fetch(url_, "GET", range);
    EXPECT_EQ(r.status, 200);
    ASSERT_GE(r.headers.size(), 3u);
    EXPECT_EQ(Headers(r.headers.begin(), r.headers.begin() + 3),
              (Headers{{"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "10000000"}}));
    EXPECT_TRUE(r.body == *content_);
  }
}

TEST_F(MediaListenerTest, HeadAnswersHeadersOnly) {
  const Reply r = client_.fetch(url_, "HEAD", "bytes=0-");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(value_of(r.headers, "Content-Range"), "bytes 0-9999999/10000000");
  EXPECT_EQ(value_of(r.headers, "Content-Length"), "10000000");
  // Ten million bytes are announced and none may follow; a stray body byte would be taken for the
  // start of the next answer.
  EXPECT_TRUE(r.body.empty());
  // The connection is still in step: a GET on it answers normally.
  const Reply after = client_.fetch(url_, "GET", "bytes=9999990-");
  EXPECT_EQ(after.status, 206);
  EXPECT_EQ(after.body, content_->substr(9'999'990));
}

TEST_F(MediaListenerTest, RefusesForeignAddressesAndMethods) {
  const std::string root = "http://127.0.0.1:" + std::to_string(listener_->port());
  std::string wrong = listener_->token();
  // Changes one digit and keeps the length and alphabet, so only the comparison of the token's
  // value can reject it.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  const std::string query = url_.substr(url_.find('?'));
  // No token, a wrong token, the right token without "/media", and the right token behind another
  // segment. All get 403, not 404.
  const std::pair<std::string, long> cases[] = {
      {root + "/media" + query, 403},
      {root + "/" + wrong + "/media" + query, 403},
      {root + "/" + listener_->token() + query, 403},
      {root + "/x/" + listener_->token() + "/media" + query, 403},
  };
  for (const auto& [url, status] : cases) {
    const Reply r = client_.fetch(url);
    EXPECT_EQ(r.status, status) << url;
    EXPECT_TRUE(r.body.empty()) << url;
  }
  // The address is right here, so the refusal comes from the method alone.
  const Reply post = client_.fetch(url_, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_TRUE(post.body.empty());
}

TEST_F(MediaListenerTest, MissingFileAndNulPathsAre404OverHttp) {
  // The file exists, so the 404 below cannot come from its absence.
  write_file(dir_->path / "secret.txt", "not media");
  const std::string base = listener_->base_url() + "media?path=";
  const std::string secret = percent_encode((dir_->path / "secret.txt").string());
  for (const std::string& url : {base + percent_encode((dir_->path / "gone.mp4").string()), base + secret + "%00.mp4",
                                 base + secret + "%00.mp4&t=1", url_.substr(0, url_.find('&')) + "%00"}) {
    const Reply r = client_.fetch(url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_TRUE(r.body.empty()) << url;
  }
}

TEST_F(MediaListenerTest, RefusalsCloseTheConnection) {
  const std::string tok = listener_->token();
  // Starts one character before the token to include the leading slash.
  const std::string target = url_.substr(url_.find(tok) - 1);
  const std::string path = target.substr(target.find("/media"));  // without the token
  std::string wrong = tok;
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  struct Case {
    std::string request;
    std::string last_status;  // status line of the final answer
  };
  // Some requests lack a Host header, which is not what they are refused for. In the last case two
  // requests are sent at once, the first a HEAD, so no file bytes come between the two answers.
  const Case cases[] = {
      {"GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 403 "},
      {"GET /" + wrong + path + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403 "},
      {"HEAD " + path + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403 "},
      {"DELETE " + target + " HTTP/1.1\r\n\r\n", "HTTP/1.1 405 "},
      {"POST " + target + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
      // A connection that was served once is refused and closed all the same.
      {"HEAD " + target + " HTTP/1.1\r\n\r\nGET " + path + " HTTP/1.1\r\n\r\n", "HTTP/1.1 403 "},
  };
  for (const Case& c : cases) {
    RawSocket s(listener_->port());
    ASSERT_TRUE(s.connected());
    s.send_text(c.request);
    const std::string answer = s.read_all();
    // The last status line belongs to the refusal, also when an earlier request on the connection
    // was answered.
    const std::size_t last = answer.rfind("HTTP/1.1 ");
    ASSERT_NE(last, std::string::npos) << c.request;
    const std::string final_answer = answer.substr(last);
    EXPECT_TRUE(final_answer.starts_with(c.last_status)) << final_answer;
    EXPECT_NE(final_answer.find("\r\nConnection: close\r\n"), std::string::npos) << final_answer;
  }
}

TEST_F(MediaListenerTest, KeepsConnectionAlive) {
  const Reply first = client_.fetch(url_, "GET", "bytes=0-9");
  const Reply second = client_.fetch(url_, "GET", "bytes=10-19");
  // The first fetch of a fresh client has to connect; the second finds that connection still open.
  EXPECT_EQ(first.new_connections, 1);
  EXPECT_EQ(second.new_connections, 0);
  EXPECT_EQ(second.body, content_->substr(10, 10));
}

TEST_F(MediaListenerTest, MalformedRequestsAreRefusedAndClosed) {
  const std::string tok = listener_->token();
  // The later cases carry the valid token, so the form of the request decides. A line that is no
  // request, an unknown protocol version and a header without a colon give 400; a header of 20,000
  // characters gives 431.
  const std::pair<std::string, std::string> cases[] = {
      {"garbage\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /" + tok + "/media HTTP/2.0\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /" + tok + "/media HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /" + tok + "/media HTTP/1.1\r\nX-Big: " + std::string(20'000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
  };
  for (const auto& [request, status_line] : cases) {
    RawSocket s(listener_->port());
    ASSERT_TRUE(s.connected());
    s.send_text(request);
    const std::string answer = s.read_all();  // returns because the listener closes
    EXPECT_TRUE(answer.starts_with(status_line)) << answer.substr(0, 40);
  }
}

TEST(MediaListener, SilentClientsHoldNeitherOthersNorShutdown) {
  TempDir dir;
  const fs::path file = dir.path / "a.webm";
  write_file(file, "webm!");
  auto started = MediaListener::start();
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<MediaListener> listener = std::move(*started);
  std::vector<std::unique_ptr<RawSocket>> silent;
  // Three connections stay stuck in the request line while a normal client has to be served beside
  // them.
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<RawSocket>(listener->port()));
    silent.back()->send_text("GET /");  // never finished
  }
  Client client;
  const Reply r = client.fetch(listener->base_url() + "media?path=" + percent_encode(file.string()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "webm!");
  // Saved before the listener is destroyed, to check afterwards that nothing accepts connections
  // there.
  const std::uint16_t port = listener->port();
  listener.reset();
  for (auto& s : silent) EXPECT_EQ(s->read_all(), "");  // closed by the listener, no answer
  EXPECT_FALSE(RawSocket(port).connected());
}

TEST(MediaListener, ClientsWithoutTheTokenCannotLockThePageOut) {
  TempDir dir;
  const fs::path file = dir.path / "a.webm";
  write_file(file, "webm!");
  auto started = MediaListener::start();
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<MediaListener> listener = std::move(*started);
  // Silent ones, ones stuck in their first line and ones trickling a header that never ends:
  // more of them than the listener keeps waiting.
  std::vector<std::unique_ptr<RawSocket>> flood;
  // The remainder of i divided by 3 picks the behaviour, 20 connections each: 0 stays silent, 1
  // sends part of a line, 2 is fed by the thread below.
  for (int i = 0; i < 60; ++i) {
    flood.push_back(std::make_unique<RawSocket>(listener->port()));
    ASSERT_TRUE(flood.back()->connected());
    if (i % 3 == 1) flood.back()->send_text("GET /");
  }
  // Goes on sending while the main thread fetches and then reads, and drops a socket once a send
  // fails. It is declared after flood, so it is stopped and joined before the sockets are
  // destroyed.
  std::jthread trickle([&](const std::stop_token& stop) {
    std::vector<bool> open(flood.size(), true);
    while (!stop.stop_requested() && std::find(open.begin(), open.end(), true) != open.end()) {
      for (std::size_t i = 2; i < flood.size(); i += 3)
        if (open[i]) open[i] = flood[i]->try_send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  Client client;
  const Reply r = client.fetch(listener->base_url() + "media?path=" + percent_encode(file.string()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "webm!");
  // Each of them is closed by the listener in the end, with no answer.
  for (auto& s : flood) EXPECT_EQ(s->read_all(), "");
}

TEST(MediaListener, RefusesConnectionsBeyondTheCap) {
  TempDir dir;
  const fs::path file = dir.path / "a.webm";
  write_file(file, "webm!");
  auto started = MediaListener::start();
  ASSERT_TRUE(started) << started.error();
  const MediaListener& listener = **started;
  const std::string target = "/" + listener.token() + "/media?path=" + percent_encode(file.string());
  // HEAD brings no body, so once the header is read the connection is idle and nothing is left in
  // the socket.
  const std::string head = "HEAD " + target + " HTTP/1.1\r\n\r\n";
  // Sixteen connections that carried the token and stay open.
  std::vector<std::unique_ptr<RawSocket>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<RawSocket>(listener.port()));
    held.back()->send_text(head);
    // Waiting for each answer makes sure that the listener has accepted the token on this
    // connection before the next one opens.
    EXPECT_TRUE(held.back()->read_through("\r\n\r\n").starts_with("HTTP/1.1 200 "));
  }
  // The connection itself still succeeds; the refusal arrives as an HTTP answer, after which the
  // socket is closed.
  RawSocket extra(listener.port());
  ASSERT_TRUE(extra.connected());
  extra.send_text(head);
  EXPECT_TRUE(extra.read_all().starts_with("HTTP/1.1 503 "));
  // Their slots come free when they close.
  held.clear();
  long status = 0;
  Client client;
  // The listener notices the closed sockets at its own pace, so the request is repeated every 20
  // ms, for about ten seconds of waiting at most.
  for (int i = 0; i < 500 && status != 200; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = client.fetch(listener.base_url() + "media?path=" + percent_encode(file.string()), "HEAD").status;
  }
  EXPECT_EQ(status, 200);
}

// ---------------------------------------------------------------------------------------------
// A recording larger than memory should ever hold: a sparse file.

// Bytes this process has passed through read() and pread() (recv() is not counted), so that
// in these tests it is what the listener read from its files.
std::uint64_t bytes_read_by_process() {
  // Each line is a name with its colon, then a number. The count runs from the start of the
  // process, so callers compare two readings.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

constexpr std::uint64_t kHugeSize = std::uint64_t{1} << 30;

// dir has to stay declared before path, whose initializer uses it. Both exist by the time the
// constructor body creates the file.
struct HugeFile {
  TempDir dir;
  fs::path path = dir.path / "huge.mp4";
  HugeFile() {
    write_file(path, "");
    // Growing the file without writing leaves a hole that reads as zeros, so 1 GiB takes almost no
    // disk space.
    fs::resize_file(path, kHugeSize);
  }
};

TEST(MediaListener, BodiesAreStreamedAndHeadReadsNothing) {
  HugeFile huge;
  auto started = MediaListener::start();
  ASSERT_TRUE(started) << started.error();
  const MediaListener& listener = **started;
  const std::string target = "/" + listener.token() + "/media?path=" + percent_encode(huge.path.string());
  const std::string size = std::to_string(kHugeSize);
  struct Case {
    std::string method;
    std::string range;  // empty: none
    std::string status_line;
    std::string length_header;
  };
  // The HEAD cases come first, so late reads for an abandoned GET cannot count against their much
  // smaller limit. A closed range with a valid end is sent in full, however long it is.
  const Case cases[] = {
      {"HEAD", "", "HTTP/1.1 200 ", "Content-Length: " + size},
      {"HEAD", "bytes=0-" + std::to_string(kHugeSize - 1), "HTTP/1.1 206 ", "Content-Length: " + size},
      {"GET", "", "HTTP/1.1 200 ", "Content-Length: " + size},
      {"GET", "bytes=0-" + std::to_string(kHugeSize - 1), "HTTP/1.1 206 ", "Content-Length: " + size},
      {"GET", "bytes=1000-", "HTTP/1.1 206 ", "Content-Length: " + std::to_string(kHugeSize - 1000)},
  };
  for (const Case& c : cases) {
    RawSocket s(listener.port());
    // Taken before the request is sent, so that all reading done for it is counted.
    const std::uint64_t before = bytes_read_by_process();
    s.send_text(c.method + " " + target + " HTTP/1.1\r\n" + (c.range.empty() ? "" : "Range: " + c.range + "\r\n") +
                "\r\n");
    const std::string head = s.read_through("\r\n\r\n");
    EXPECT_TRUE(head.starts_with(c.status_line)) << c.method << " " << c.range << ": " << head;
    EXPECT_NE(head.find("\r\n" + c.length_header + "\r\n"), std::string::npos) << head;
    // A client that has taken the first megabyte of a body has not made the listener read
    // the rest of the file; HEAD reads nothing.
    if (c.method == "GET") {
      EXPECT_EQ(s.read_n(1 << 20), std::size_t{1} << 20);
    }
    const std::uint64_t read = bytes_read_by_process() - before;
    // The limits leave room for buffering: 64 KiB for HEAD, and 256 MiB for a GET whose client
    // took only 1 MiB.
    EXPECT_LT(read, c.method == "HEAD" ? 64u * 1024 : kHugeSize / 4) << c.method << " " << c.range;
  }
}

TEST(MediaListener, FileCutShortMidBodyEndsTheConnection) {
  HugeFile huge;
  auto started = MediaListener::start();
  ASSERT_TRUE(started) << started.error();
  const MediaListener& listener = **started;
  RawSocket s(listener.port());
  s.send_text("GET /" + listener.token() + "/media?path=" + percent_encode(huge.path.string()) + " HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(s.read_through("\r\n\r\n").starts_with("HTTP/1.1 200 "));
  EXPECT_EQ(s.read_n(1 << 20), std::size_t{1} << 20);
  // Cuts the file to 2 MiB after the client has taken 1 MiB of an announced 1 GiB. Data already on
  // its way may still arrive, so the check only asks for less than the announced rest.
  fs::resize_file(huge.path, 2 << 20);
  // Fewer bytes than announced, then the listener closes rather than waiting or padding.
  EXPECT_LT(s.read_n(kHugeSize), kHugeSize - (1 << 20));
}

TEST(MediaListener, ShutdownDoesNotWaitForTransfers) {
  HugeFile huge;
  auto started = MediaListener::start();
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<MediaListener> listener = std::move(*started);
  const std::uint64_t before = bytes_read_by_process();
  std::atomic<std::uint64_t> received{0};
  RawSocket s(listener->port());
  s.send_text("GET /" + listener->token() + "/media?path=" + percent_encode(huge.path.string()) + " HTTP/1.1\r\n\r\n");
  // Asks for twice the file's size, so the read ends only when the connection does or no data
  // comes for 30 seconds. The thread is declared after the socket and the counter it uses, so it
  // is joined before they go.
  std::jthread reader([&] { received = s.read_n(kHugeSize * 2); });
  // Shut down once the listener is busy reading the file for this client.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until at least 1 MiB has been read, which shows that the transfer is under way. The time
  // limit keeps a listener that never starts reading from hanging the test.
  while (bytes_read_by_process() - before < (1u << 20) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  listener.reset();
  // Shutting down ended the transfer instead of waiting for the file to be read to its end.
  EXPECT_LT(bytes_read_by_process() - before, kHugeSize / 2);
  // The result is stored when read_n returns, so it can be checked only after the join.
  reader.join();
  EXPECT_LT(received.load(), kHugeSize);
}

}  // namespace
}  // namespace tavrino::media_listener
