// tls_test_server.py (beside this file) as a child process, for tests over real TLS on 127.0.0.1,
// and the certificates it presents, which openssl makes for the run.
//
//   testing::TestCertificates certificates({{"good", "IP:127.0.0.1", 2}});
//   testing::TlsTestServer server(certificates.leaf("good"), certificates.key(), {"--h2"});
//   CurlTransportOptions options;
//   options.caBundle = certificates.ca();  // verification stays on; the test CA is trusted
//   ... https://127.0.0.1:<server.port()>/items ...
//   EXPECT_EQ(server.nextLine(), "HTTP/2 GET /items identity");
//
// Thread safety: TestCertificates is immutable once made. A TlsTestServer's members may be called
// from any thread; a thread of its own reads the server's output as it comes, so a server that
// records many requests never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vornix::testing {

// Whether the build found a Python with the h2 module (Debian's python3-h2) to run the server's
// HTTP/2 (--h2); where it did not, the HTTP/2 tests skip, saying why (kNoHttp2TestServer).
bool tlsTestServerSpeaksHttp2();
extern const char* const kNoHttp2TestServer;

class TestCertificates {
 public:
  struct Leaf {
    std::string name;
    std::string subjectAltName;  // as openssl takes it: "IP:127.0.0.1", "DNS:other.example"
    int days = 2;                // -1 ends its validity a day before it begins: expired
  };
  // A CA and a leaf a name that it signed, all on one P-256 key, in a new temporary folder;
  // throws std::runtime_error with openssl's output when a step fails.
  explicit TestCertificates(const std::vector<Leaf>& leaves);
  ~TestCertificates();  // removes the folder
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string ca() const;                        // the CA's PEM file, for caBundle
  std::string key() const;                       // the leaves' key
  std::string leaf(std::string_view name) const;  // a leaf's certificate

 private:
  std::filesystem::path dir_;
};

class TlsTestServer {
 public:
  // Starts the server with `options` (--h2, --forward-to PORT) and waits for its port; port() is
  // 0 when it did not come up. It ends with the object (its standard input closes).
  TlsTestServer(const std::string& certificate, const std::string& key,
                const std::vector<std::string>& options);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const noexcept { return port_; }
  std::string url() const;  // https://127.0.0.1:<port>

  // The server's next record line ("PROTOCOL METHOD PATH CODING", or "cut PROTOCOL PATH");
  // nullopt when none comes within `timeout`.
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every record line not taken yet, as of now.
  std::vector<std::string> takeLines();
  // One command line to the server's standard input ("cut 2").
  void command(std::string_view line);

 private:
  void readOutput();

  pid_t pid_ = -1;
  int toServer_ = -1;
  int fromServer_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> lines_;
  std::string partial_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace vornix::testing
