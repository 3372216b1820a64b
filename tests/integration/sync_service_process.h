// The test sync service (tests/sync_service/sync_service.py) as a child process of a test, for
// tests that run the `vornix` tool against it: started on a free port of 127.0.0.1 and ended with
// the object, or with the test process itself (its stdin is a pipe of ours; the service exits
// when that closes). The control API under /test/ sets its data, tokens and faults.
//
//   vornix::testing::SyncServiceProcess service({"token-a"});
//   service.post("/test/data", {{"buckets", {{"global", rows}}}});
//   runTool({"sync", db, "--endpoint", service.url(), "--once"});
//   boost::json::value requests = service.get("/test/requests");
//
// The paths of python3 and the service come from the build (VORNIX_PYTHON, VORNIX_SYNC_SERVICE).
#pragma once

#include <sys/types.h>

#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <vector>

namespace vornix {
class HttpTransport;
}

namespace vornix::testing {

class SyncServiceProcess {
 public:
  // Accepts `tokens` without expiry. Throws std::runtime_error when it does not start.
  explicit SyncServiceProcess(const std::vector<std::string>& tokens = {"test-token"});
  ~SyncServiceProcess();
  SyncServiceProcess(const SyncServiceProcess&) = delete;
  SyncServiceProcess& operator=(const SyncServiceProcess&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;

  // A control request: the JSON it answers, or std::runtime_error for a status other than 200.
  boost::json::value post(const std::string& path, const boost::json::value& body);
  boost::json::value get(const std::string& path);

 private:
  boost::json::value request(const std::string& method, const std::string& path,
                             const std::string& body);

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::unique_ptr<HttpTransport> transport_;
};

}  // namespace vornix::testing
