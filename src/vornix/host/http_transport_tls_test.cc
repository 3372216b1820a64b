// The transport's certificate checks over real TLS connections on 127.0.0.1: a Python server
// (tests/support/tls_test_server.py) presents certificates that openssl makes for this run, one
// server per certificate.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vornix/host/http_transport.h"

extern char** environ;

namespace vornix {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "s3cr3t-t0ken";

// Runs a shell command of the setup, failing the test with its output when it fails.
void run(const std::string& command) {
  const std::string quiet = command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(quiet.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr) << command;
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  const int status = pclose(pipe.release());
  ASSERT_EQ(status, 0) << command << "\n" << output;
}

// One tls_test_server.py process; it ends when its standard input closes.
class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string script = VORNIX_TLS_TEST_SERVER;
    const std::string certPath = cert.string();
    const std::string keyPath = key.string();
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(certPath.c_str()),
                               const_cast<char*>(keyPath.c_str()), nullptr};
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toServer_ = in[1];
    if (spawned != 0) {
      pid_ = -1;
      close(out[0]);
      return;
    }
    // The first line is the port; an empty read means the server could not start.
    std::unique_ptr<FILE, int (*)(FILE*)> lines(fdopen(out[0], "r"), fclose);
    char line[32] = {};
    if (lines && std::fgets(line, sizeof line, lines.get()) != nullptr) port_ = std::atoi(line);
  }
  ~TlsServer() {
    if (toServer_ >= 0) close(toServer_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const noexcept { return port_; }

 private:
  pid_t pid_ = -1;
  int toServer_ = -1;
  int port_ = 0;
};

enum class Certificate { good, otherHost, expired };

class CurlTransportTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vornix-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string d = dir_.string() + "/";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes ";
    run("openssl req -x509 " + key + "-keyout " + d + "ca.key -out " + d +
        "ca.pem -subj /CN=vornix-test-ca -days 2");
    run("openssl req " + key + "-keyout " + d + "leaf.key -out " + d +
        "leaf.csr -subj /CN=vornix-test");
    // -days -1 ends the validity a day before it begins: expired from the start.
    const struct {
      const char* name;
      const char* san;
      const char* days;
    } leaves[] = {{"good", "IP:127.0.0.1", "2"},
                  {"other-host", "DNS:other.example", "2"},
                  {"expired", "IP:127.0.0.1", "-1"}};
    for (const auto& leaf : leaves) {
      const std::string ext = d + leaf.name + ".ext";
      run(std::string("printf 'subjectAltName=") + leaf.san + "\\n' > " + ext);
      run("openssl x509 -req -in " + d + "leaf.csr -CA " + d + "ca.pem -CAkey " + d +
          "ca.key -CAcreateserial -days " + leaf.days + " -extfile " + ext + " -out " + d +
          leaf.name + ".pem");
    }
    for (const auto& leaf : leaves) {
      servers_.push_back(std::make_unique<TlsServer>(dir_ / (std::string(leaf.name) + ".pem"),
                                                     dir_ / "leaf.key"));
      ASSERT_NE(servers_.back()->port(), 0) << "tls_test_server.py did not start";
    }
  }

  static void TearDownTestSuite() {
    servers_.clear();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  static std::string url(Certificate certificate) {
    return "https://127.0.0.1:" +
           std::to_string(servers_[static_cast<std::size_t>(certificate)]->port()) +
           "/items?token=" + std::string(kSecret);
  }
  static std::string caBundle() { return (dir_ / "ca.pem").string(); }

  static inline fs::path dir_;
  static inline std::vector<std::unique_ptr<TlsServer>> servers_;
};

TEST_F(CurlTransportTls, VerifiesTheServersCertificateAndHostName) {
  const struct {
    const char* name;
    Certificate certificate;
    bool trustTestCa;    // caBundle is the test CA; otherwise the system's store
    const char* refusal;  // empty: the body arrives
  } kCases[] = {
      {"trusted through caBundle", Certificate::good, true, ""},
      {"unknown to the system store", Certificate::good, false, "local issuer"},
      {"for another host name", Certificate::otherHost, true, "host name"},
      {"expired", Certificate::expired, true, "expired"},
  };
  ASSERT_EQ(servers_.size(), 3U) << "the suite's setup failed";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CurlTransportOptions options;
    if (c.trustTestCa) options.caBundle = caBundle();
    auto transport = makeCurlTransport(options);
    HttpRequest request;
    request.url = url(c.certificate);
    request.headers = {{"Authorization", "Bearer " + std::string(kSecret), true}};
    std::string refused;
    HttpTransport::Response response;
    try {
      response = transport->fetch(request, {});
    } catch (const HttpTransportError& e) {
      refused = e.what();
    }
    if (*c.refusal == '\0') {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.body, "hello over tls");
      continue;
    }
    ASSERT_NE(refused, "") << "the transfer was not refused";
    EXPECT_THAT(refused, HasSubstr("certificate could not be verified"));
    EXPECT_THAT(refused, HasSubstr(c.refusal));
    EXPECT_THAT(refused, HasSubstr("GET " + redactUrl(request.url)));
    EXPECT_THAT(refused, Not(HasSubstr(kSecret)));
  }
}

}  // namespace
}  // namespace vornix
