/*
 * Runs one blocking HTTPS GET through a curl easy handle and turns the outcome into a head or an
 * error text. The address is parsed and rebuilt first, then https_get_stream registers callbacks
 * that all share one Transfer on its stack. Header and connection callbacks move the transfer's
 * phase along, body blocks go to the caller's handlers, and the tick callback ends transfers that
 * are cancelled, silent or over their time limit. A callback that stops the transfer must record
 * its text in the shared failure field, because that text takes precedence over curl's result
 * code. https_get is the same path with a handler that collects the body up to a limit.
 */
#include "util/https_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>

#include "util/curl_handle.hpp"
#include "util/text.hpp"

namespace tavrino::util {

namespace {

using Clock = std::chrono::steady_clock;


// Empty input is refused as well, so a text that passes holds nothing std::stoi would reject as
// non-numeric, nor a sign or blank it would accept.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Rebuilt from the parsed parts, so curl works with the same host and port that parse_https_url
// accepted. The brackets it removed return here, since a colon in the host can otherwise be taken
// for the port's: host ::1, port 8443 and path /a give [::1]:8443/a after the scheme.
std::string curl_url(const HttpsUrl& u) {
  const bool ipv6 = u.host.find(':') != std::string::npos;
  return "https://" + (ipv6 ? "[" + u.host + "]" : u.host) + ":" + std::to_string(u.port) + u.path;
}

// Everything the callbacks share during one transfer.
struct Transfer {
  Transfer(const HttpsRequest& r, const HttpsHeadHandler& head_handler, const HttpsDataHandler& data_handler, CURL* h)
      : request(r), on_head(head_handler), on_data(data_handler), handle(h) {}

  // The request and both handlers are held by reference, so they must outlive the transfer;
  // https_get_stream's caller keeps them alive during the blocking call.
  const HttpsRequest& request;
  const HttpsHeadHandler& on_head;
  const HttpsDataHandler& on_data;
  CURL* handle = nullptr;

  std::optional<HttpsHead> head;      // set before the first body byte goes out
  std::optional<std::string> failure;  // why a callback stopped the transfer

  // The silence watchdog: which wait we are in and since when nothing moved.
  enum class Phase { connecting, awaiting_answer, receiving } phase = Phase::connecting;
  // Moved forward by headers, body blocks, a new connection and a changed byte count; on_tick
  // measures silence from here.
  Clock::time_point quiet_since = Clock::now();
  curl_off_t last_received = 0;
  const Clock::time_point started = Clock::now();
  std::chrono::milliseconds time_limit{0};  // from the head, when the caller sets one

  // Relaxed order is enough because the flag announces no other data.
  bool cancelled() const { return request.cancel && request.cancel->load(std::memory_order_relaxed); }

  HttpsHead read_head() const {
    HttpsHead h;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &h.status);
    // curl reports -1 when the length is unknown, as with a chunked answer; content_length then
    // stays empty, which differs from an announced 0.
    curl_off_t length = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      h.content_length = static_cast<std::uint64_t>(length);
    return h;
  }

  // Runs the head step once, however often it is called: on_body calls it for each block and
  // https_get_stream once more after the transfer. curl does not deliver the bodies of redirects
  // it follows, so the head read here is the final answer's.
  bool start_body() {
    if (head) return true;
    head = read_head();
    // The limit is fixed here but counted from the transfer's start, so time spent connecting and
    // on redirects is already used up.
    if (request.time_limit) time_limit = request.time_limit(*head);
    if (auto ok = on_head(*head); !ok) {
      failure = ok.error();
      return false;
    }
    return true;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->cancelled()) {
    t->failure = "Download cancelled";
    return 0;  // a short count aborts with CURLE_WRITE_ERROR
  }
  // The handler may have refused the head; failure is set by then, and returning 0 for a non-empty
  // block makes curl stop.
  if (!t->start_body()) return 0;
  t->quiet_since = Clock::now();
  if (auto ok = t->on_data(std::span<const char>(data, n)); !ok) {
    t->failure = ok.error();
    return 0;
  }
  return n;
}

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings that the URL interface hands out belong to the caller and must be released with
// curl_free.
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute address a Location header leads to, resolved the way curl resolves it.
std::optional<std::string> redirect_target(CURL* h, std::string_view location) {
  // This string stays owned by the easy handle and must not be freed, unlike the one fetched into
  // out below.
  char* current = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) return std::nullopt;
  std::unique_ptr<CURLU, UrlCleanup> u(::curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return std::nullopt;
  const std::string relative(location);
  // Setting a relative address on a handle that already holds an absolute one resolves it against
  // that one: with the current path /a/b, a Location of c leads to /a/c.
  if (curl_url_set(u.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  // The temporary owner frees curl's string at the end of the statement, after the copy has been
  // made.
  return std::string(std::unique_ptr<char, CurlFree>(out).get());
}

// A redirect the caller refuses stops the transfer before curl follows it.
bool redirect_allowed(Transfer& t, std::string_view line) {
  constexpr std::string_view k_name = "location:";
  if (!t.request.check_redirect || !starts_with_ci(line, k_name)) return true;
  // The status line precedes the headers, so the code is already known at this point.
  long status = 0;
  curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
  if (!is_followed_redirect(status)) return true;
  const std::string_view location = trim(line.substr(k_name.size()));
  if (location.empty()) return true;
  const auto target = redirect_target(t.handle, location);
  // A target that cannot be resolved cannot be put to the caller, so the transfer ends instead of
  // going on unasked.
  if (!target) {
    t.failure = t.request.texts.no_answer;
    return false;
  }
  if (auto ok = t.request.check_redirect(*target); !ok) {
    t.failure = ok.error();
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The first header line ends the wait for an answer. From now on silence is measured against the
  // receive limit alone, until a further request sets the phase back in on_connected.
  t->phase = Transfer::Phase::receiving;
  t->quiet_since = Clock::now();
  if (!redirect_allowed(*t, std::string_view(data, size * count))) return 0;
  return size * count;
}

// Once per connection (and per redirect), after the TLS handshake, before the request is sent.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->phase = Transfer::Phase::awaiting_answer;
  t->quiet_since = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// curl calls this at least about once a second, also while nothing arrives; non-zero aborts.
int on_tick(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->cancelled()) {
    t->failure = "Download cancelled";
    return 1;
  }
  const auto now = Clock::now();
  // Compared for inequality, not growth, so a counter that starts over also counts as movement.
  if (received != t->last_received) {
    t->last_received = received;
    t->quiet_since = now;
  }
  // Zero until the head is in, and zero when the caller wants no limit; before that only the
  // silence checks and curl's own limits apply.
  if (t->time_limit > std::chrono::milliseconds(0) && now - t->started > t->time_limit) {
    t->failure = t->request.texts.too_slow;
    return 1;
  }
  const auto& limits = t->request.timeouts;
  const auto quiet = now - t->quiet_since;
  switch (t->phase) {
    case Transfer::Phase::connecting:
      break;  // curl's connect time-out
    case Transfer::Phase::awaiting_answer:
      // Sending and waiting share one allowance: with send 15 s and receive 30 s, the answer may
      // stay out for 45 s. A sum of zero turns the check off.
      if (limits.send + limits.receive > std::chrono::milliseconds(0) && quiet > limits.send + limits.receive) {
        t->failure = t->request.texts.no_answer;
        return 1;
      }
      break;
    case Transfer::Phase::receiving:
      if (limits.receive > std::chrono::milliseconds(0) && quiet > limits.receive) {
        // The head is stored only with the first body block, so a stall between header lines still
        // counts as no answer.
        t->failure = t->head ? t->request.texts.connection_lost : t->request.texts.no_answer;
        return 1;
      }
      break;
  }
  return 0;
}

// Trusts the extra authority besides the system's: curl's CAINFO would replace them instead.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  // OpenSSL returns 1 for success. A bundle that cannot be loaded ends the handshake, and
  // error_for words that as a failed connection.
  return SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(ssl_ctx), file->c_str(), nullptr) == 1
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

// After a redirect the host that failed may not be the one requested, so curl's effective address
// is tried first and the requested host is the fallback.
std::string failing_host(CURL* h, const HttpsUrl& requested) {
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    if (auto u = parse_https_url(effective)) return u->host;
  }
  return requested.host;
}

// Reached only when no callback left a text of its own. Codes without a case are told apart by
// whether the body had begun.
std::string error_for(CURLcode rc, const Transfer& t, const HttpsUrl& url) {
  const HttpsErrorTexts& texts = t.request.texts;
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // A redirect to another scheme; curl has already moved its effective address there.
      char* target = nullptr;
      if (curl_easy_getinfo(t.handle, CURLINFO_EFFECTIVE_URL, &target) == CURLE_OK && target &&
          !std::string_view(target).starts_with("https://"))
        return "Only HTTPS URLs supported: " + std::string(target);
      return t.request.texts.no_answer;
    }
    // These all mean that no usable connection came about, whether through the name lookup, the
    // proxy, TLS or the certificate, so the text names the host.
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_PROXY:
      return texts.cannot_connect + failing_host(t.handle, url);
    case CURLE_OPERATION_TIMEDOUT:
      // curl uses one code for its connect time-out and its low-speed limit; the phase tells which
      // of them struck.
      if (t.phase == Transfer::Phase::connecting) return texts.cannot_connect + failing_host(t.handle, url);
      if (t.request.low_speed_bytes > 0) return texts.too_slow;  // no other time-out of curl's is set
      break;
    case CURLE_SEND_ERROR:
      return texts.send_failed;
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_READ_ERROR:
      return texts.read_failed;
    default:
      break;
  }
  return t.head ? texts.connection_lost : texts.no_answer;
}

}  // namespace

// The scheme is matched in lower case only. An authority with port 8443 followed by /a?b#c gives
// port 8443 and path /a?b.
std::expected<HttpsUrl, std::string> parse_https_url(std::string_view url) {
  constexpr std::string_view k_scheme = "https://";
  if (!url.starts_with(k_scheme)) return std::unexpected("Only HTTPS URLs supported: " + std::string(url));
  std::string_view rest = url.substr(k_scheme.size());
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  path = path.substr(0, path.find('#'));  // fragments never go to the server

  HttpsUrl out;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("Empty HTTPS host"));
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected("Invalid port: " + std::string(after));
      port = after.substr(1);
      has_port = true;
    }
  } else {
    // Outside brackets the first colon starts the port, so an IPv6 literal without brackets fails:
    // ::1 leaves an empty host.
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (out.host.empty()) return std::unexpected(std::string("Empty HTTPS host"));
  if (has_port) {
    // The digit and length tests come first so that std::stoi can neither throw nor overflow. An
    // empty port after the colon, 0 and 70000 are refused, while 00443 passes as 443.
    if (!all_digits(port) || port.size() > 5 || std::stoi(std::string(port)) < 1 ||
        std::stoi(std::string(port)) > 65535)
      return std::unexpected("Invalid port: " + std::string(port));
    out.port = std::stoi(std::string(port));
  }
  // A query may follow the host directly: ?v=2 becomes /?v=2.
  out.path = path.empty() ? "/" : path.front() == '/' ? std::string(path) : "/" + std::string(path);
  return out;
}

std::expected<HttpsHead, std::string> https_get_stream(const HttpsRequest& request, const HttpsHeadHandler& on_head,
                                                       const HttpsDataHandler& on_data) {
  // A malformed address fails here, before curl is touched.
  auto url = parse_https_url(request.url);
  if (!url) return std::unexpected(url.error());
  init_curl_once();
  EasyHandle curl(curl_easy_init());
  if (!curl) return std::unexpected(request.texts.init_failed);
  CURL* h = curl.get();
  Transfer t{request, on_head, on_data, h};

  const std::string target = curl_url(*url);
  // curl has a single limit for lookup, connection and handshake, so the two are added: 8000 and
  // 10000 give 18000 ms. A sum of zero selects curl's own default, not an unlimited wait.
  const long connect_ms = static_cast<long>((request.timeouts.resolve + request.timeouts.connect).count());
  // The chain stops at the first option curl refuses, and the request is then not sent. The last
  // option matters to the watchdog: curl leaves progress reporting off by default, and on_tick
  // would not be called, so silence, the time limit and cancelling while idle would go unnoticed.
  bool setup = curl_easy_setopt(h, CURLOPT_URL, target.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&  // worker threads
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_PREREQDATA, &t) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_tick) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  if (setup && request.low_speed_bytes > 0) {
    setup = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count())) == CURLE_OK;
  }
  if (setup && !request.extra_ca_file.empty()) {
    // A store changed by the callback must not be cached for later handles.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    // Only some TLS backends offer this hook; without it the file goes to CAINFO, with the effect
    // described at add_extra_ca.
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca) == CURLE_OK) {
      // curl keeps this pointer and does not copy the string, so the request must stay unchanged
      // until the transfer ends.
      setup = curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &request.extra_ca_file) == CURLE_OK;
    } else {
      setup = curl_easy_setopt(h, CURLOPT_CAINFO, request.extra_ca_file.c_str()) == CURLE_OK;
    }
  }
  if (!setup) return std::unexpected(request.texts.setup_failed);
  // Proxy: curl's default reads https_proxy / no_proxy from the environment.

  const CURLcode rc = curl_easy_perform(h);
  // Tested before the result code: a stop by a callback looks to curl like a write error or an
  // abort, and error_for would word it as a lost connection or a missing answer.
  if (t.failure) return std::unexpected(*t.failure);
  if (rc != CURLE_OK) return std::unexpected(error_for(rc, t, *url));
  // on_body did not run if the body was empty, so the head handler is asked now; otherwise this
  // returns at once.
  if (!t.start_body()) return std::unexpected(*t.failure);  // an answer without a body
  return *t.head;
}

std::expected<HttpsResponse, std::string> https_get(const HttpsRequest& request, std::size_t max_bytes) {
  HttpsResponse response;
  const auto too_long = [] { return std::unexpected(std::string("Response exceeded max limit")); };
  auto head = https_get_stream(
      request,
      [&](const HttpsHead& h) -> std::expected<void, std::string> {
        // An announced length over the limit ends the transfer before any body is kept; a length
        // equal to the limit passes.
        if (h.content_length && *h.content_length > max_bytes) return too_long();
        return {};
      },
      [&](std::span<const char> block) -> std::expected<void, std::string> {
        // Needed as well because the length may be missing. The body never exceeds max_bytes, so
        // the subtraction cannot wrap: with a limit of 100 and 60 bytes held, a block of 40 fits
        // and one of 41 fails.
        if (block.size() > max_bytes - response.body.size()) return too_long();
        response.body.append(block.data(), block.size());
        return {};
      });
  // A body received in part is dropped with the response; the caller gets the error text alone.
  if (!head) return std::unexpected(head.error());
  response.status = head->status;
  return response;
}

}  // namespace tavrino::util
