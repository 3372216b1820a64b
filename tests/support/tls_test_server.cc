/*
 * Makes throwaway certificates by running openssl through the shell, and runs a Python TLS server
 * as a child process on two pipes. A reader thread splits the child's output into lines and queues
 * them under a mutex; the constructor takes the first line as the port, and later lines go to
 * nextLine and takeLines. Commands travel the other way, through the child's standard input, and
 * closing that pipe is what ends the server.
 */
#include "support/tls_test_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "support/piped_child.h"

namespace vornix::testing {
namespace fs = std::filesystem;

bool tlsTestServerSpeaksHttp2() { return VORNIX_TLS_TEST_H2 != 0; }

const char* const kNoHttp2TestServer =
    "no Python 3 with the h2 module was found when the build was configured (Debian's "
    "python3-h2, which scripts/deps.sh installs; configure again after installing it)";

namespace {

// Runs a shell command of the setup; throws with its output when it fails.
void run(const std::string& command) {
  // Error output joins standard output, so openssl's messages end up in the exception.
  const std::string quiet = command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(quiet.c_str(), "r"), pclose);
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  // release() hands the stream over, so the exit status can be read here and the deleter does not
  // close it a second time.
  if (pclose(pipe.release()) != 0) throw std::runtime_error(command + "\n" + output);
}

}  // namespace

TestCertificates::TestCertificates(const std::vector<Leaf>& leaves) {
  // A writable array, because mkdtemp replaces the X's in place with the name it made.
  char pattern[] = "/tmp/vornix-tls-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const std::string d = dir_.string() + "/";
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
  run("openssl req -x509 " + key + "-keyout " + d + "ca.key -out " + d +
      "ca.pem -subj /CN=vornix-test-ca -days 2");
  // One key and one signing request serve every leaf, so key() fits each certificate; leaves
  // differ only in their alternative name and validity.
  run("openssl req " + key + "-keyout " + d + "leaf.key -out " + d +
      "leaf.csr -subj /CN=vornix-test");
  for (const Leaf& leaf : leaves) {
    const std::string ext = d + leaf.name + ".ext";
    run("printf 'subjectAltName=" + leaf.subjectAltName + "\\n' > " + ext);
    run("openssl x509 -req -in " + d + "leaf.csr -CA " + d + "ca.pem -CAkey " + d +
        "ca.key -CAcreateserial -days " + std::to_string(leaf.days) + " -extfile " + ext +
        " -out " + d + leaf.name + ".pem");
  }
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would terminate the tests.
  fs::remove_all(dir_, ignored);
}

std::string TestCertificates::ca() const { return (dir_ / "ca.pem").string(); }
std::string TestCertificates::key() const { return (dir_ / "leaf.key").string(); }
std::string TestCertificates::leaf(std::string_view name) const {
  return (dir_ / (std::string(name) + ".pem")).string();
}

TlsTestServer::TlsTestServer(const std::string& certificate, const std::string& key,
                             const std::vector<std::string>& options) {
  std::vector<std::string> args = {VORNIX_TLS_TEST_PYTHON, VORNIX_TLS_TEST_SERVER, certificate,
                                   key};
  args.insert(args.end(), options.begin(), options.end());
  try {
    const PipedChild child = spawnPiped(std::move(args));
    pid_ = child.pid;
    toServer_ = child.toChild;
    fromServer_ = child.fromChild;
  } catch (const std::runtime_error&) {
    return;  // port() stays 0: the server did not come up
  }
  // Must run before the wait below, since nextLine only sees what this thread has queued. If the
  // child exits early, the end of its output cuts the 20 seconds short.
  reader_ = std::thread([this] { readOutput(); });
  // No port line means the server could not start.
  if (const std::optional<std::string> line = nextLine(std::chrono::seconds(20))) {
    port_ = std::atoi(line->c_str());
  }
}

TlsTestServer::~TlsTestServer() {
  // The order matters: closing the input makes the server end, waitpid reaps it, the reader then
  // meets end of file and can be joined, and only then is the descriptor it reads from closed.
  if (toServer_ >= 0) close(toServer_);
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  if (reader_.joinable()) reader_.join();
  if (fromServer_ >= 0) close(fromServer_);
}

std::string TlsTestServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void TlsTestServer::readOutput() {
  char chunk[512];
  for (;;) {
    // Read without the lock, so callers can take lines while this thread waits for output.
    const ssize_t got = read(fromServer_, chunk, sizeof chunk);
    std::lock_guard lock(mutex_);
    if (got <= 0) {
      ended_ = true;
      arrived_.notify_all();
      return;
    }
    partial_.append(chunk, static_cast<std::size_t>(got));
    // A read can end mid-line: "a\nb" queues "a" and keeps "b" until its newline comes.
    for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
    arrived_.notify_all();
  }
}

std::optional<std::string> TlsTestServer::nextLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait also succeeds when the output has ended, so the queue is checked again. Lines queued
  // before the end are still handed out; after them the answer is nullopt at once.
  if (!arrived_.wait_for(lock, timeout, [this] { return !lines_.empty() || ended_; }) ||
      lines_.empty()) {
    return std::nullopt;
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::vector<std::string> TlsTestServer::takeLines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines(lines_.begin(), lines_.end());
  lines_.clear();
  return lines;
}

void TlsTestServer::command(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  if (toServer_ < 0 || write(toServer_, text.data(), text.size()) !=
                           static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("tls_test_server.py took no command");
  }
}

}  // namespace vornix::testing
