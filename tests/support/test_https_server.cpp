#include "support/test_https_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavrino::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Routes are read once at startup, while a body file is read again for each request. A path is
// looked up whole first and then without its query, so "/a?x=1" can have its own route or fall
// back to "/a". The request is logged before anything is sent. Headers go out before a held body
// waits, so a client sees the status at once. stall_after ends the response early, and the chunk
// options do not apply to it. The port file is renamed into place, so a reader cannot find it half
// written.
constexpr const char* kServerScript = R"PY(
import json, os, select, ssl, sys, threading, time
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

workdir, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
parent = os.getppid()
with open(os.path.join(workdir, "routes.json")) as f:
    routes = json.load(f)
log_lock = threading.Lock()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def serve(self, with_body):
        with log_lock, open(os.path.join(workdir, "requests.log"), "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": dict(self.headers.items())}) + "\n")
        route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0])
        if route is None:
            status, headers, body, opts = 404, [], b"not found", {}
        else:
            with open(route["body_file"], "rb") as f:
                body = f.read()
            status, headers, opts = route["status"], route["headers"], route["options"]
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if not opts.get("omit_content_length"):
            self.send_header("Content-Length", str(opts.get("declared_length", len(body))))
        self.send_header("Connection", "close")
        self.end_headers()
        if not with_body:
            return
        if opts.get("held"):
            released = os.path.join(workdir, "released")
            until = time.monotonic() + 60
            while not os.path.exists(released) and time.monotonic() < until:
                time.sleep(0.01)
        if "stall_after" in opts:
            self.wfile.write(body[:opts["stall_after"]])
            # Silent until the client hangs up (its socket turns readable), at most a minute.
            select.select([self.connection], [], [], 60)
            return
        step = opts.get("chunk_bytes") or max(len(body), 1)
        for start in range(0, len(body), step):
            if opts.get("chunk_pause_ms"):
                time.sleep(opts["chunk_pause_ms"] / 1000)
            self.wfile.write(body[start:start + step])
        if opts.get("omit_content_length"):
            # A TLS close_notify tells the client the body is complete, not cut.
            try:
                self.connection.unwrap()
            except (OSError, ValueError):
                pass

    def do_GET(self):
        self.serve(True)

    def do_HEAD(self):
        self.serve(False)

    def log_message(self, *args):
        pass

class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early or reject the certificate are expected

server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
# The handshake runs in the request thread, so a client that stalls it blocks nobody else.
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

def watch_parent():
    # Never outlive the test process, even when it dies without stopping the server.
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)

threading.Thread(target=watch_parent, daemon=True).start()
with open(os.path.join(workdir, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(workdir, "port.tmp"), os.path.join(workdir, "port"))
server.serve_forever()
)PY";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Starts a command found through PATH and returns without waiting; the caller must reap the pid.
// Standard input is empty, and both output streams go to the log.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& args, const fs::path& log,
                                        const fs::path& cwd) {
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which must live until posix_spawnp returns. The cast
  // is needed because that call takes non-const char pointers.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_APPEND lets several commands share one log, as run() does with commands.log. The actions
  // take effect in the order added, so the log is opened before the change of folder, and fd 2 is
  // copied from fd 1 only once that points at the log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc is what gets reported and not errno.
  if (rc != 0) return std::unexpected("cannot start " + args[0] + ": " + std::to_string(rc));
  return pid;
}

// Runs one command to its end. args needs at least two entries, because the failure message names
// args[1]. That message holds the whole log, with the output of earlier commands in the same
// folder.
std::expected<void, std::string> run(const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path log = cwd / "commands.log";
  auto pid = spawn(args, log, cwd);
  if (!pid) return std::unexpected(pid.error());
  int status = 0;
  // A signal can interrupt the wait before the child has ended; only that case is tried again.
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(args[0] + " " + args[1] + " failed:\n" + read_all(log));
  return {};
}

// One authority and one server certificate (localhost and 127.0.0.1) per test run.
class Certificates {
 public:
  // The first caller makes the files while other threads wait in call_once. A failure is kept as
  // well: later calls return the same error and do not run openssl again. The pointer stays valid
  // until static objects are destroyed at exit.
  static std::expected<const Certificates*, std::string> get() {
    static std::once_flag once;
    static std::unique_ptr<Certificates> made;
    static std::string error;
    std::call_once(once, [] {
      auto c = std::make_unique<Certificates>();
      if (auto ok = c->make(); !ok)
        error = ok.error();
      else
        made = std::move(c);
    });
    if (!made) return std::unexpected(error);
    return made.get();
  }
  ~Certificates() {
    std::error_code ignored;
    // Also clears up after a make() that failed halfway, since dir is set before the first file is
    // written.
    fs::remove_all(dir, ignored);
  }

  fs::path dir, ca, cert, key;

 private:
  std::expected<void, std::string> make() {
    std::string pattern = (fs::temp_directory_path() / "tavrino-ca-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
    dir = pattern;
    ca = dir / "ca.pem";
    cert = dir / "server.pem";
    key = dir / "server.key";
    write_all(dir / "ca.cnf",
              "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ext\n"
              "[dn]\nCN = Tavrino Test CA\n"
              "[ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier = hash\n");
    write_all(dir / "server.cnf", "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = localhost\n");
    write_all(dir / "server_ext.cnf",
              "basicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = serverAuth\n"
              "subjectAltName = DNS:localhost,IP:127.0.0.1\nauthorityKeyIdentifier = keyid\n");
    // The order matters: the first step makes the authority's key and certificate, the second the
    // server's key and request, and the third signs that request with the authority. File names
    // are relative because run() starts each command in dir. -nodes leaves the keys without a
    // passphrase, so no step and no server start has to ask for one.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-config", "ca.cnf", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "3"},
        {"openssl", "req", "-new", "-config", "server.cnf", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr"},
        {"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", "server.pem", "-days", "3", "-extfile", "server_ext.cnf"},
    };
    for (const auto& step : steps)
      if (auto ok = run(step, dir); !ok) return ok;
    // The script is written once here, and each server started later runs this same copy.
    write_all(dir / "server.py", kServerScript);
    return {};
  }
};

}  // namespace

std::expected<std::unique_ptr<TestHttpsServer>, std::string> TestHttpsServer::start(Routes routes) {
  auto certs = Certificates::get();
  if (!certs) return std::unexpected(certs.error());

  auto server = std::make_unique<TestHttpsServer>(Key{});
  std::string pattern = (fs::temp_directory_path() / "tavrino-https-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("mkdtemp failed"));
  // From here on the destructor removes the folder, whichever way start() ends.
  server->dir_ = pattern;

  nlohmann::json table = nlohmann::json::object();
  int n = 0;
  for (const auto& [path, response] : routes) {
    // Bodies get numbered names, body0 first, because a route path contains slashes and cannot
    // serve as a file name.
    const fs::path body_file = server->dir_ / ("body" + std::to_string(n++));
    write_all(body_file, response.body);
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : response.headers) headers.push_back({name, value});
    nlohmann::json options = nlohmann::json::object();
    // Options are written only when set, since the script takes a missing key as normal behaviour.
    // stall_after is tested for presence, not value, so 0 still counts: the headers go out and
    // then no body byte. A chunk_bytes of 0 is left out, and the body goes in one piece.
    if (response.omit_content_length) options["omit_content_length"] = true;
    if (response.declared_length) options["declared_length"] = *response.declared_length;
    if (response.chunk_bytes > 0) options["chunk_bytes"] = response.chunk_bytes;
    if (response.chunk_pause_ms > 0) options["chunk_pause_ms"] = response.chunk_pause_ms;
    if (response.stall_after) options["stall_after"] = *response.stall_after;
    if (response.held) options["held"] = true;
    table[path] = {{"status", response.status},
                   {"body_file", body_file.string()},
                   {"headers", headers},
                   {"options", options}};
  }
  // This must be complete before the script starts, because it loads the table only once.
  write_all(server->dir_ / "routes.json", table.dump());

  const fs::path log = server->dir_ / "server.log";
  // The order of the arguments must match sys.argv in the script: work folder, certificate, key.
  auto pid = spawn({"python3", ((*certs)->dir / "server.py").string(), server->dir_.string(), (*certs)->cert.string(),
                    (*certs)->key.string()},
                   log, server->dir_);
  if (!pid) return std::unexpected(pid.error());
  server->pid_ = *pid;

  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The port file appears once the server's socket is bound, so a port that can be read means
    // clients can connect.
    if (std::ifstream port_file(server->dir_ / "port"); port_file && (port_file >> server->port_)) return server;
    int status = 0;
    if (::waitpid(server->pid_, &status, WNOHANG) == server->pid_) {
      // The child has been reaped and its pid may be reused, so the destructor must not signal it.
      server->pid_ = -1;
      return std::unexpected("test server exited:\n" + read_all(log));
    }
    std::this_thread::sleep_for(20ms);
  }
  // The log is read into the message before server is destroyed, which then stops the child and
  // deletes the folder.
  return std::unexpected("test server did not start:\n" + read_all(log));
}

TestHttpsServer::~TestHttpsServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    pid_t done = 0;
    // Polls for up to three seconds so that SIGTERM can work. done stays 0 while the child is
    // still running, and only then does SIGKILL follow, with a blocking wait to reap it.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string TestHttpsServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string TestHttpsServer::url(std::string_view path) const { return url() + std::string(path); }

// Works without a running server, as get() makes the certificates on first use. The result is
// empty if that failed.
std::string TestHttpsServer::ca_file() const {
  auto certs = Certificates::get();
  return certs ? (*certs)->ca.string() : std::string();
}

// Only the file's existence counts. It stays in place, so held responses requested later do not
// wait either.
void TestHttpsServer::release() const { write_all(dir_ / "released", ""); }

// Reads the log afresh on each call, in the order the requests were logged. Before the first
// request there is no file and the result is empty.
std::vector<RecordedRequest> TestHttpsServer::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream in(dir_ / "requests.log");
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_object()) continue;  // a line still being written
    RecordedRequest r;
    r.method = entry.value("method", "");
    r.path = entry.value("path", "");
    // The script stores headers in a dict, so a header sent twice under the same spelling appears
    // once, with its last value.
    if (auto h = entry.find("headers"); h != entry.end() && h->is_object())
      for (const auto& [name, value] : h->items())
        if (value.is_string()) r.headers[name] = value.get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tavrino::test
