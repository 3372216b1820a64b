// TEMPORARY: replaced by the libcurl transport.
#include "vornix/host/http_transport.h"

namespace vornix {

HttpTransport::Response HttpTransport::fetch(const HttpRequest& request, std::stop_token stop,
                                             std::size_t maxBody) {
  Response response;
  stream(
      request,
      [&](const HttpResponseHead& head) {
        response.status = head.status;
        response.contentType = head.contentType;
      },
      [&](std::string_view piece) {
        if (response.body.size() + piece.size() > maxBody) {
          throw HttpTransportError(request.method + " " + request.url + ": body too long");
        }
        response.body += piece;
      },
      stop);
  return response;
}

std::unique_ptr<HttpTransport> makeCurlTransport(CurlTransportOptions) {
  throw HttpTransportError("no HTTP transport built yet");
}

}  // namespace vornix
