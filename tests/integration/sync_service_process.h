// The test sync service (tests/sync_service/sync_service.py) as a child process on 127.0.0.1,
// and its control API under /test/ reached through our own HTTP transport.
//
//   testing::SyncServiceProcess service;            // started; gone with the object
//   service.post("/test/data", {{"buckets", ...}});
//   SyncCredentials credentials{service.url(), "test-token"};
#pragma once

#include <sys/types.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <vector>

#include "vornix/host/http_transport.h"

namespace vornix::testing {

class SyncServiceProcess {
 public:
  // Starts the service and waits for its port; throws std::runtime_error when it does not come
  // up. Its stdin is a pipe of ours, so it also ends when the test process dies.
  explicit SyncServiceProcess(const std::vector<std::string>& arguments = {});
  ~SyncServiceProcess();
  SyncServiceProcess(const SyncServiceProcess&) = delete;
  SyncServiceProcess& operator=(const SyncServiceProcess&) = delete;

  std::string url() const;  // http://127.0.0.1:<port>
  int port() const { return port_; }

  // A control request; throws std::runtime_error unless the service answers 200.
  boost::json::value post(const std::string& path, const boost::json::value& body) const;
  boost::json::value get(const std::string& path) const;
  // The protocol requests the service logged (every path but /test/), oldest first.
  boost::json::array requests() const;
  // Their bodies of POST /sync/stream, oldest first.
  std::vector<boost::json::object> streamRequests() const;

 private:
  boost::json::value send(const std::string& method, const std::string& path,
                          const std::string& body) const;
  void terminate() noexcept;

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::unique_ptr<HttpTransport> transport_;
};

}  // namespace vornix::testing
