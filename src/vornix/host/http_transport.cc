/*
 * Runs HTTP requests over libcurl and hands each response to the caller's callbacks as it arrives.
 * A call borrows a transfer from a small idle pool, sets its options anew and drives it in a loop
 * that also watches for a stop request and for silence. The libcurl callbacks share one per-call
 * state, which keeps the head ahead of the body and carries a callback's exception out past
 * libcurl's C code. The buffered fetch is built on the streaming call, and request errors name the
 * URL in redacted form.
 */
#include "vornix/host/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

namespace vornix {
namespace {

using Clock = std::chrono::steady_clock;

// Idle transfers kept for reuse: each holds the connections its last request left open.
constexpr std::size_t kIdleTransfersKept = 4;

void initCurlOnce() {
  // A function-local static: initialised once even when several threads make transports.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  // The result is static too, so after a failed initialisation later calls throw again rather than
  // retry.
  if (result != CURLE_OK) {
    throw HttpTransportError(std::string("libcurl could not be initialised: ") +
                             curl_easy_strerror(result));
  }
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// An absent part and a failed lookup both give an empty string, by which redactUrl leaves out the
// port or the query. The text is libcurl's allocation, so it is copied and then freed with
// curl_free.
std::string urlPart(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string part(text);
  curl_free(text);
  return part;
}

// The query with every value but client_id's replaced; a key without a value could itself be a
// token, so it is replaced whole.
std::string redactQuery(std::string_view query) {
  // For example, "client_id=a1&token=xyz&k9" becomes "client_id=a1&token=***&***".
  std::string out;
  while (true) {
    // Without another '&', find gives npos and min turns it into the query's length, which marks
    // the last pair.
    const std::size_t end = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (!out.empty()) out += '&';
    if (equals == std::string_view::npos) {
      out += "***";
    } else {
      const std::string_view key = pair.substr(0, equals);
      out.append(key).append("=");
      out += key == "client_id" ? pair.substr(equals + 1) : std::string_view("***");
    }
    // A trailing '&' does not end the loop here: it leaves an empty last pair, which comes out as
    // "***".
    if (end == query.size()) break;
    query.remove_prefix(end + 1);
  }
  return out;
}

// A transfer that outlives a call: the easy handle and the multi handle it runs in, which owns
// the connections kept open.
struct Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Transfer() : easy(curl_easy_init()), multi(curl_multi_init()) {
    if (easy == nullptr || multi == nullptr) {
      // A constructor that throws runs no destructor, so whichever handle was made is freed here.
      release();
      throw std::bad_alloc();
    }
  }
  ~Transfer() { release(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void release() noexcept {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    // On failure libcurl leaves the old list as it was, so `list` changes only after this check
    // and the destructor still frees it.
    if (grown == nullptr) throw std::bad_alloc();
    list = grown;
  }
};

bool holdsLineBreak(std::string_view text) {
  // The explicit length keeps the NUL in the set. A NUL counts as a break because c_str() would
  // cut the header line there.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool sameName(std::string_view a, std::string_view b) {
  // Bit 0x20 separates the cases of an ASCII letter: 'E' (0x45) and 'e' (0x65) both become 0x65.
  // Names of different lengths compare unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x | 0x20) == (y | 0x20);  // header names are ASCII
  });
}

// What the callbacks of one call share with it.
struct CallState {
  CURL* easy;
  // Held by reference: the state lives inside one stream call, whose arguments outlive it.
  const std::function<void(const HttpResponseHead&)>& onHead;
  const std::function<void(std::string_view)>& onBody;
  const std::stop_token& stop;
  bool headDelivered = false;
  // An exception must not pass through libcurl's C code, so a callback parks it here and stream
  // rethrows it once the transfer has ended.
  std::exception_ptr callbackError;
  // Last progress in either direction. It starts at construction, so time spent connecting counts
  // towards the stall limit too.
  Clock::time_point lastByte = Clock::now();
  curl_off_t uploaded = 0;

  CallState(CURL* handle, const std::function<void(const HttpResponseHead&)>& head,
            const std::function<void(std::string_view)>& body, const std::stop_token& token)
      : easy(handle), onHead(head), onBody(body), stop(token) {}

  // Called from three places: the blank line that ends a final head, each body piece, and the end
  // of the transfer. The first to come delivers.
  void deliverHead() {
    if (headDelivered) return;
    // Set before onHead runs, so a head callback that throws is not called a second time.
    headDelivered = true;
    HttpResponseHead head;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    char* contentType = nullptr;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType != nullptr) head.contentType = contentType;
    onHead(head);
  }
};

// libcurl passes one header line per call, without a closing NUL. Returning anything but the given
// length makes it end the transfer.
extern "C" std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count,
                                    void* user) {
  auto& state = *static_cast<CallState*>(user);
  const std::size_t length = size * count;
  state.lastByte = Clock::now();
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  // The blank line ends a head; only a final status (not 1xx, not a proxy's answer to CONNECT,
  // which leaves the response code 0) is the response's.
  long status = 0;
  curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
  // With a 100 followed by a 200, the blank line after the 100 stops here and the one after the
  // 200 delivers the head.
  if (status < 200) return length;
  try {
    state.deliverHead();
  } catch (...) {
    state.callbackError = std::current_exception();
    return 0;  // ends the transfer
  }
  return length;
}

extern "C" std::size_t onBodyPiece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<CallState*>(user);
  const std::size_t length = size * count;
  state.lastByte = Clock::now();
  try {
    state.deliverHead();
    state.onBody(std::string_view(data, length));
  } catch (...) {
    state.callbackError = std::current_exception();
    return 0;  // ends the transfer
  }
  return length;
}

extern "C" int onProgress(void* user, curl_off_t /*downloadTotal*/, curl_off_t /*downloaded*/,
                          curl_off_t /*uploadTotal*/, curl_off_t uploaded) {
  auto& state = *static_cast<CallState*>(user);
  // Sending a large body is progress too, not a stall.
  if (uploaded > state.uploaded) {
    state.uploaded = uploaded;
    state.lastByte = Clock::now();
  }
  // Returning 1 makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which stream turns into a normal
  // return when a stop was requested.
  return state.stop.stop_requested() ? 1 : 0;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options) : options_(std::move(options)) {}

  void stream(const HttpRequest& request,
              const std::function<void(const HttpResponseHead&)>& onHead,
              const std::function<void(std::string_view)>& onBody,
              std::stop_token stop) override;

 private:
  struct Lease;
  std::unique_ptr<Transfer> take();
  void giveBack(std::unique_ptr<Transfer> transfer) noexcept;

  const CurlTransportOptions options_;
  // Guards `idle_` only. A transfer taken out belongs to one call, so no lock is held while a
  // request runs.
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> idle_;
};

// A transfer taken for one call, given back when the call ends however it ends.
struct CurlTransport::Lease {
  CurlTransport& owner;
  std::unique_ptr<Transfer> transfer;
  explicit Lease(CurlTransport& transport) : owner(transport), transfer(transport.take()) {}
  ~Lease() { owner.giveBack(std::move(transfer)); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
};

std::unique_ptr<Transfer> CurlTransport::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      // The transfer returned last goes out first, so its connections have been idle the shortest.
      auto transfer = std::move(idle_.back());
      idle_.pop_back();
      return transfer;
    }
  }
  // Made outside the lock, so setting up handles does not hold up other calls.
  return std::make_unique<Transfer>();
}

// Runs in Lease's destructor, perhaps while an exception unwinds, so nothing may escape from it.
void CurlTransport::giveBack(std::unique_ptr<Transfer> transfer) noexcept {
  std::unique_lock lock(mutex_);
  if (idle_.size() < kIdleTransfersKept) {
    try {
      idle_.push_back(std::move(transfer));
    } catch (...) {  // no room to keep it: it closes its connections
    }
  }
  lock.unlock();
  // A transfer not kept closes here, outside the lock.
}

// Runs the request to its end on the calling thread, which is also where the callbacks run. A
// requested stop makes it return normally, so the caller has to look at its own token to tell a
// stop from a finished response.
void CurlTransport::stream(const HttpRequest& request,
                           const std::function<void(const HttpResponseHead&)>& onHead,
                           const std::function<void(std::string_view)>& onBody,
                           std::stop_token stop) {
  const std::string what = request.method + " " + redactUrl(request.url);
  // Whatever libcurl says, a secret header's value never goes into a message.
  auto fail = [&](std::string message) -> HttpTransportError {
    for (const HttpHeader& header : request.headers) {
      if (!header.secret || header.value.empty()) continue;
      for (std::size_t at = message.find(header.value); at != std::string::npos;
           at = message.find(header.value, at)) {
        message.replace(at, header.value.size(), "***");
      }
    }
    return HttpTransportError(what + ": " + message);
  };

  HeaderList headers;
  bool hasExpect = false;
  for (const HttpHeader& header : request.headers) {
    // A line break would let one header start another, so such a header is refused before anything
    // is sent. The message leaves out the value, which may be secret.
    if (holdsLineBreak(header.name) || holdsLineBreak(header.value) || header.name.empty()) {
      throw std::invalid_argument(what + ": an HTTP header" +
                                  (holdsLineBreak(header.name) ? "" : " " + header.name) +
                                  " is empty or holds a line break");
    }
    // A caller's own Expect header, in whatever letter case, is kept. Otherwise the bare "Expect:"
    // below tells libcurl not to add its own.
    hasExpect = hasExpect || sameName(header.name, "Expect");
    // "Name;" is how libcurl is told to send a header with an empty value.
    headers.append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // No "Expect: 100-continue" round trip before a large body.
  if (!hasExpect) headers.append("Expect:");

  // Comes after the header checks, so a bad header throws even when a stop was already requested.
  if (stop.stop_requested()) return;
  // The order of the declarations from here on matters, as they are undone in reverse: the stop
  // callback goes first, then the easy handle leaves the multi handle, and last the lease gives
  // the transfer back, where another call may take it at once.
  Lease lease(*this);
  CURL* const easy = lease.transfer->easy;
  CURLM* const multi = lease.transfer->multi;
  curl_easy_reset(easy);  // options only: the connections stay
  CallState state(easy, onHead, onBody, stop);
  // libcurl writes its detail here. It starts empty, so the end of the call can tell whether there
  // is any.
  char errors[CURL_ERROR_SIZE] = {};

  CURLcode set = CURLE_OK;
  // Keeps the first failure, so all options can be set in a row and checked once.
  auto check = [&set](CURLcode result) {
    if (set == CURLE_OK) set = result;
  };
  check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors));
  check(curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()));
  // Without this, a URL with another scheme that libcurl supports, such as file, would be
  // accepted.
  check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  // Keeps libcurl from using signals, which do not suit a process with several threads.
  check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // HTTP/2 is negotiated over TLS only; a plain http URL stays with HTTP/1.1.
  check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS)));
  check(curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, ""));  // every coding curl decodes
  check(curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.userAgent.c_str()));
  check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connectTimeout.count())));
  // Both checks are needed: this one verifies the certificate's chain, the next that the
  // certificate names the host of the URL.
  check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  if (options_.caBundle) check(curl_easy_setopt(easy, CURLOPT_CAINFO, options_.caBundle->c_str()));
  // A 4xx or 5xx answer is a response, not a failure: its status goes to onHead and its body to
  // onBody.
  check(curl_easy_setopt(easy, CURLOPT_FAILONERROR, 0L));
  // libcurl does not copy the list, so `headers` is declared before the lease and outlives the
  // transfer.
  check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list));
  check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine));
  check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state));
  check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyPiece));
  check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state));
  // libcurl calls onProgress only with this switched off; otherwise a long upload would count as a
  // stall.
  check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress));
  check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state));
  // A GET with a body goes to the last branch instead, where it is sent like a post with its
  // method name replaced.
  if (request.method == "GET" && request.body.empty()) {
    check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    // Sends HEAD and keeps libcurl from waiting for a body that will not come.
    check(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else {
    if (request.method != "POST") {
      check(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
    // An empty POST needs the fields too, as setting them is what makes the request a POST.
    if (request.method == "POST" || !request.body.empty()) {
      // The body is not copied, so it must stay unchanged during the call. The explicit size lets
      // it hold NUL bytes.
      check(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()));
      check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())));
    }
  }
  if (set != CURLE_OK) throw fail(curl_easy_strerror(set));

  if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
    throw fail(curl_multi_strerror(added));
  }
  struct Removal {
    CURLM* multi;
    CURL* easy;
    // Reset too: the kept handle must not point at this call's buffers.
    ~Removal() {
      curl_multi_remove_handle(multi, easy);
      curl_easy_reset(easy);
    }
  } removal{multi, easy};
  // A stop from another thread wakes the wait below at once.
  const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });

  // At least 1 ms, since with 0 the first look at the quiet time would already report a stall.
  const auto stall = std::max(options_.stallTimeout, std::chrono::milliseconds(1));
  CURLcode result = CURLE_OK;
  // Each round does what is possible without blocking, then looks for the end, a stop and a stall,
  // in that order, and sleeps. The end comes first so that a finished transfer is not dropped for
  // a late stop.
  for (;;) {
    int running = 0;
    if (const CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK) {
      throw fail(curl_multi_strerror(performed));
    }
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      // The multi handle runs this one transfer, so a done message is its own.
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (stop.stop_requested()) return;
    const auto quiet = Clock::now() - state.lastByte;
    if (quiet >= stall) {
      throw fail("no data for " + std::to_string(stall.count()) +
                 " ms, the connection counts as stalled");
    }
    // Rounded up: with 0.6 ms left, rounding down would wait 0 ms and spin. The cap below makes
    // 30000 ms left a sleep of at most 1000 ms, and keeps the count within int.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(stall - quiet);
    const auto waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
        wait.count(), 1000));
    if (const CURLMcode polled = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        polled != CURLM_OK) {
      throw fail(curl_multi_strerror(polled));
    }
  }
  // Comes first, because libcurl's own result would only say that a callback ended the transfer,
  // hiding the cause.
  if (state.callbackError) std::rethrow_exception(state.callbackError);
  // Both conditions count: a transfer that failed for another reason still throws, even if a stop
  // was requested meanwhile.
  if (result == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) return;
  if (result != CURLE_OK) {
    std::string detail = errors[0] != '\0' ? errors : curl_easy_strerror(result);
    // libcurl's detail alone ("unable to get local issuer certificate") does not say which side
    // failed; an app shows this to the person who has to fix the CA or the server.
    if (result == CURLE_PEER_FAILED_VERIFICATION) {
      detail = "the server's TLS certificate could not be verified (" + detail + ")";
    }
    throw fail(std::move(detail));
  }
  state.deliverHead();  // a response without a body
}

}  // namespace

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
        // The body never grows past maxBody, so the subtraction cannot wrap, as adding the sizes
        // could. With a limit of 10 and 8 bytes held, a piece of 2 fits and one of 3 throws; the
        // exception travels out through `callbackError`.
        if (piece.size() > maxBody - response.body.size()) {
          throw HttpTransportError(request.method + " " + redactUrl(request.url) +
                                   ": the response body is longer than the limit of " +
                                   std::to_string(maxBody) + " bytes");
        }
        response.body.append(piece);
      },
      stop);
  // A stop that arrives just after the last byte sets this too, so a stopped response may still be
  // whole.
  response.stopped = stop.stop_requested();
  return response;
}

std::unique_ptr<HttpTransport> makeCurlTransport(CurlTransportOptions options) {
  // CurlTransport is local to this file and made only here, so libcurl is initialised before a
  // transport creates its first handle.
  initCurlOnce();
  return std::make_unique<CurlTransport>(std::move(options));
}

// Builds the text anew from chosen parts, so a user name, a password and a fragment are left out:
// after the scheme, u:p@host:81/a?token=x#f becomes host:81/a?token=***.
std::string redactUrl(std::string_view url) {
  constexpr const char* kMalformed = "(malformed URL)";
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // A string_view need not end in a NUL, which libcurl's parser relies on.
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    // Without parsed parts a secret cannot be told from the rest, so none of the text is shown.
    return kMalformed;
  }
  std::string out = urlPart(parsed.get(), CURLUPART_SCHEME) + "://" +
                    urlPart(parsed.get(), CURLUPART_HOST);
  // Present only when the URL itself gives a port; the scheme's default is not filled in.
  if (const std::string port = urlPart(parsed.get(), CURLUPART_PORT); !port.empty()) {
    out += ":" + port;
  }
  out += urlPart(parsed.get(), CURLUPART_PATH);
  if (const std::string query = urlPart(parsed.get(), CURLUPART_QUERY); !query.empty()) {
    out += "?" + redactQuery(query);
  }
  return out;
}

}  // namespace vornix
