"""An HTTPS server on 127.0.0.1 for tests over real TLS: of the HTTP transport, and (as a TLS front
for the test sync service) of the whole sync client.

    python3 tls_test_server.py CERT.pem KEY.pem [--h2] [--forward-to PORT]

Listens on a free port and prints it as one line. With --h2 it offers HTTP/2 and HTTP/1.1 by
ALPN and speaks whichever the client picks (HTTP/2 through the h2 module, Debian's python3-h2);
without it, it offers no ALPN and speaks HTTP/1.1 only.

With --forward-to it is a TLS front for a plain HTTP server on 127.0.0.1:PORT (the test sync
service, tests/sync_service/sync_service.py), as a load balancer that terminates TLS would be:
each request goes there over HTTP/1.1 as it came (method, path and query, headers with
Authorization, body; request bodies are read whole first, they are small) and its answer comes
back as it arrives, piece by piece, with its status and headers (Content-Type, Content-Encoding:
a gzip body passes as it is). Nothing of an answer is held back to be sent whole: a live sync
stream that stays open goes out line by line. Where the server behind breaks off mid-body, the
front does too: HTTP/1.1 closes the connection inside the chunked body, HTTP/2 resets the stream
(RST_STREAM). A client that goes away (closes, or resets its HTTP/2 stream) ends the request
behind it, so the service sees its stream end. Without --forward-to, both protocols answer alike:

    GET  any path            200 text/plain "hello over tls"
    POST /stream[?QUERY]     200 application/x-ndjson, streamed without a length (chunked in
                             HTTP/1.1, plain DATA frames in HTTP/2): a first line
                             {"request":BODY} with the request's body, then stream_lines()
        gzip=1               the body gzip'd (when the request accepts gzip)
        cut=1                the connection is cut half way through the body: HTTP/1.1 closes
                             the socket, HTTP/2 sends GOAWAY and closes it
        reset=1              (HTTP/2) the stream is reset (RST_STREAM) half way through

After each request it prints one line, "PROTOCOL METHOD PATH CODING" (HTTP/2 or HTTP/1.1, the
coding gzip or identity), before the response goes out. It reads commands from its standard input,
one a line, and ends when that closes, so a test that dies leaves no server behind:

    cut [SKIP]               a streamed body (one without a length, as the sync stream's) that is
                             open or comes next: of its pieces from now on, SKIP go out whole
                             (default 0), then half of the next, then its connection is cut:
                             HTTP/1.1 closes it, HTTP/2 sends GOAWAY and closes it. Prints
                             "cut PROTOCOL PATH" once done.

What runs over it: the transport's certificate checks, HTTP/2 and HTTP/1.1 with and without gzip,
cuts and resets (src/vornix/host/http_transport_tls_test.cc); and, with --forward-to, the whole
sync client against the test sync service over HTTP/2 and over HTTP/1.1 (SyncServiceWireTest and
SyncServiceTlsFrontTest in tests/integration/sync_service_test.cc): the first sync in NDJSON and
BSON, a line cut by the service, refusals (401, 503), token expiry with live changes, uploads and
write checkpoints, a stall, disconnect, and this front's own cut in the middle of a line.
"""

import gzip
import http.client
import http.server
import os
import queue
import select
import socket
import socketserver
import ssl
import sys
import threading
import urllib.parse

BODY = b"hello over tls"
# HTTP/1.1 chunks and HTTP/2 frames of this size do not line up with the lines.
SLICE = 4093
# The most of a forwarded body read at once, and the pieces queued for an HTTP/2 stream: a client
# that reads slowly slows the reading from the server behind.
PIECE = 16384
QUEUED_PIECES = 4
# Headers of one connection, not of the message: not passed on either way.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "te",
              "trailer", "upgrade", "expect", "host", "http2-settings"}

print_lock = threading.Lock()


def record(*words):
    with print_lock:
        print(*words, flush=True)


class Cuts:
    """The cuts asked for on standard input, each taken by the next piece of a streamed body."""

    def __init__(self):
        self.lock = threading.Lock()
        self.waiting = []  # pieces to send whole first, one entry a cut

    def arm(self, skip):
        with self.lock:
            self.waiting.append(skip)

    def take(self):
        """Pieces to send whole before the cut; None when no cut is asked for."""
        with self.lock:
            return self.waiting.pop(0) if self.waiting else None


cuts = Cuts()


def stream_lines():
    """Lines shaped like a sync stream's, blank keepalive lines among them: about 300 KB."""
    lines = []
    for i in range(3000):
        lines.append(b'{"data":{"bucket":"b%d","data":[{"op":"PUT","object_id":"row-%05d",'
                     b'"data":"{\\"n\\":%d}"}]}}\n' % (i % 7, i, i * i))
        if i % 500 == 499:
            lines.append(b"\n")
    return b"".join(lines)


class Answer:
    """What one request gets: status, headers and body, and where to cut it."""

    def __init__(self, method, target, body, accepts_gzip):
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query)
        self.path = url.path
        self.cut = "cut" in query
        self.reset = "reset" in query
        self.coding = "identity"
        if method == "POST" and url.path == "/stream":
            self.content_type = "application/x-ndjson"
            self.body = b'{"request":' + body + b"}\n" + stream_lines()
            if "gzip" in query and accepts_gzip:
                self.body = gzip.compress(self.body)
                self.coding = "gzip"
            self.streamed = True
        else:
            self.content_type = "text/plain"
            self.body = BODY
            self.streamed = False

    def headers(self):
        headers = [("content-type", self.content_type)]
        if self.coding != "identity":
            headers.append(("content-encoding", self.coding))
        if not self.streamed:
            headers.append(("content-length", str(len(self.body))))
        return headers

    def slices(self):
        """The body in slices; None in place of the slice where the connection is to be cut."""
        half = len(self.body) // 2 if self.cut or self.reset else None
        for start in range(0, len(self.body), SLICE):
            if half is not None and start >= half:
                yield None
                return
            yield self.body[start:start + SLICE]


def accepts_gzip(value):
    return "gzip" in (value or "")


class UpstreamCut(Exception):
    """The server behind the front broke off in the middle of a body."""


class Upstream:
    """One request passed on to the server behind the front over plain HTTP/1.1, its answer read
    as it arrives."""

    def __init__(self, port, method, target, host, headers, body):
        self.connection = http.client.HTTPConnection("127.0.0.1", port)
        self.connection.putrequest(method, target, skip_host=True, skip_accept_encoding=True)
        self.connection.putheader("Host", host or "127.0.0.1")
        for name, value in headers:
            if not name.startswith(":") and name.lower() not in HOP_BY_HOP:
                self.connection.putheader(name, value)
        if body or method in ("POST", "PUT", "PATCH"):
            self.connection.putheader("Content-Length", str(len(body)))
        self.connection.endheaders(body or None)
        self.response = self.connection.getresponse()
        self.status = self.response.status
        self.headers = [(name.lower(), value) for name, value in self.response.getheaders()
                        if name.lower() not in HOP_BY_HOP]
        self.coding = self.response.getheader("Content-Encoding") or "identity"
        self.streamed = self.response.getheader("Content-Length") is None

    def pieces(self):
        """The body as it arrives; raises UpstreamCut where it broke off."""
        while True:
            try:
                piece = self.response.read1(PIECE)
            except (http.client.IncompleteRead, OSError) as error:
                raise UpstreamCut() from error
            if not piece:
                if self.response.length:  # a length, not all of it came
                    raise UpstreamCut()
                return
            yield piece

    def cancel(self):
        """From another thread: the server behind sees its client go away."""
        sock = self.connection.sock
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        self.connection.close()


def forward(port, method, target, host, headers, body):
    """The answer of the server behind, or None when it cannot be reached."""
    try:
        return Upstream(port, method, target, host, headers, body)
    except (OSError, http.client.HTTPException):
        return None


class ClientWatch:
    """Ends the request behind a streamed HTTP/1.1 answer once its client hangs up: the client
    sends nothing while an answer is open (libcurl pipelines no requests), so the socket turning
    readable means it has closed. Reads nothing itself; select only."""

    def __init__(self, client, upstream):
        self.wake_read, self.wake_write = os.pipe()
        self.thread = threading.Thread(target=self._watch, args=(client, upstream), daemon=True)
        self.thread.start()

    def _watch(self, client, upstream):
        readable, _, _ = select.select([client, self.wake_read], [], [])
        if client in readable and self.wake_read not in readable:
            upstream.cancel()

    def stop(self):
        os.write(self.wake_write, b"x")
        self.thread.join()
        os.close(self.wake_read)
        os.close(self.wake_write)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle(self):
        # The handshake runs here, on the connection's own thread: a client that refuses the
        # certificate cannot hold up the next one.
        self.request.do_handshake()
        if self.request.selected_alpn_protocol() == "h2":
            serve_h2(self.request, self.server.forward_to)
        else:
            super().handle()

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    do_DELETE = do_GET

    def answer(self, body):
        if self.server.forward_to:
            return self.forward(body)
        answer = Answer(self.command, self.path, body,
                        accepts_gzip(self.headers.get("Accept-Encoding")))
        record("HTTP/1.1", self.command, answer.path, answer.coding)
        self.send_response(200)
        for name, value in answer.headers():
            self.send_header(name, value)
        if answer.streamed:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for piece in answer.slices():
            if piece is None:
                self.cut_connection()
                return
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if answer.streamed else piece)
        if answer.streamed:
            self.wfile.write(b"0\r\n\r\n")

    def forward(self, body):
        upstream = forward(self.server.forward_to, self.command, self.path,
                           self.headers.get("Host"), self.headers.items(), body)
        path = urllib.parse.urlsplit(self.path).path
        if upstream is None:
            record("HTTP/1.1", self.command, path, "identity")
            self.send_error(502)
            return
        record("HTTP/1.1", self.command, path, upstream.coding)
        self.send_response_only(upstream.status, upstream.response.reason)
        for name, value in upstream.headers:
            self.send_header(name, value)
        if upstream.streamed:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        watch = ClientWatch(self.request, upstream) if upstream.streamed else None
        skip = None  # pieces to send whole before a cut asked for on standard input
        try:
            for piece in upstream.pieces():
                if skip is None and upstream.streamed:
                    skip = cuts.take()
                if skip == 0:
                    piece = piece[:max(1, len(piece) // 2)]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if upstream.streamed
                                 else piece)
                if skip is not None:
                    if skip == 0:
                        self.cut_connection()
                        record("cut", "HTTP/1.1", path)
                        return
                    skip -= 1
            if upstream.streamed:
                self.wfile.write(b"0\r\n\r\n")
        except UpstreamCut:
            self.cut_connection()
        except OSError:
            self.close_connection = True
        finally:
            if watch is not None:
                watch.stop()
            upstream.close()

    def cut_connection(self):
        self.wfile.flush()
        self.close_connection = True
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class PreparedReply:
    """An Answer on its way out over HTTP/2: all of it is ready at once."""

    def __init__(self, answer):
        self.path = answer.path
        self.streamed = answer.streamed
        self.items = self._items(answer)

    @staticmethod
    def _items(answer):
        yield ("head", 200, answer.headers())
        for piece in answer.slices():
            if piece is None:
                yield ("reset",) if answer.reset else ("goaway",)
                return
            yield ("data", piece)
        yield ("end",)

    def next(self):
        return next(self.items, None)

    def cancel(self):
        pass


class ForwardedReply:
    """An answer of the server behind on its way out over HTTP/2: a thread of its own reads it and
    queues its head and pieces, which the connection's loop sends as the windows allow."""

    def __init__(self, port, method, target, headers, body, wake):
        self.path = urllib.parse.urlsplit(target).path
        self.streamed = False  # known once the head is in
        self.items = queue.Queue(maxsize=QUEUED_PIECES)
        self.wake = wake
        self.cancelled = threading.Event()
        self.lock = threading.Lock()
        self.upstream = None
        host = next((value for name, value in headers if name == ":authority"), None)
        threading.Thread(target=self._run, args=(port, method, target, host, headers, body),
                         daemon=True).start()

    def _put(self, item):
        while not self.cancelled.is_set():
            try:
                self.items.put(item, timeout=0.1)
            except queue.Full:
                continue
            self.wake()
            return True
        return False

    def _run(self, port, method, target, host, headers, body):
        upstream = forward(port, method, target, host, headers, body)
        if upstream is None:
            record("HTTP/2", method, self.path, "identity")
            self._put(("head", 502, [("content-length", "0")]))
            self._put(("end",))
            return
        with self.lock:
            self.upstream = upstream
        if self.cancelled.is_set():
            upstream.close()
            return
        record("HTTP/2", method, self.path, upstream.coding)
        self.streamed = upstream.streamed
        try:
            if not self._put(("head", upstream.status, upstream.headers)):
                return
            for piece in upstream.pieces():
                if not self._put(("data", piece)):
                    return
            self._put(("end",))
        except UpstreamCut:
            self._put(("reset",))
        finally:
            upstream.close()

    def next(self):
        try:
            return self.items.get_nowait()
        except queue.Empty:
            return None

    def cancel(self):
        self.cancelled.set()
        with self.lock:
            if self.upstream is not None:
                self.upstream.cancel()


class Sending:
    """A response on its way out over HTTP/2: its reply, and what of a piece the window held
    back."""

    def __init__(self, reply):
        self.reply = reply
        self.rest = b""
        self.skip = None  # pieces to send whole before a cut asked for on standard input
        self.cut_after_rest = False


def serve_h2(sock, forward_to):
    """One HTTP/2 connection, on one thread: each request is answered once its stream ends (from
    the server behind, through a thread of its own, with --forward-to), its body sent as the flow
    control windows allow."""
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events
    import h2.exceptions

    conn = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    requests = {}  # stream id: (headers, body so far)
    sending = {}  # stream id: Sending
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_read, False)
    os.set_blocking(wake_write, False)

    def wake():
        try:
            os.write(wake_write, b"x")
        except (BlockingIOError, OSError):
            pass  # already woken, or the connection is gone

    def reply_to(headers, body):
        fields = dict(headers)
        if forward_to:
            return ForwardedReply(forward_to, fields[":method"], fields[":path"], headers, body,
                                  wake)
        answer = Answer(fields[":method"], fields[":path"], body,
                        accepts_gzip(fields.get("accept-encoding")))
        record("HTTP/2", fields[":method"], answer.path, answer.coding)
        return PreparedReply(answer)

    def pump():
        """Sends what is ready and what the windows allow; False once the connection is to be
        cut."""
        for stream_id, out in list(sending.items()):
            while True:
                if not out.rest:
                    if out.cut_after_rest:
                        record("cut", "HTTP/2", out.reply.path)
                        return False
                    item = out.reply.next()
                    if item is None:
                        break  # nothing more yet
                    kind = item[0]
                    if kind == "head":
                        conn.send_headers(stream_id, [(":status", str(item[1]))] + item[2])
                        continue
                    if kind == "end":
                        conn.end_stream(stream_id)
                        del sending[stream_id]
                        break
                    if kind == "reset":
                        conn.reset_stream(stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
                        del sending[stream_id]
                        break
                    if kind == "goaway":
                        return False
                    out.rest = item[1]
                    if out.skip is None and out.reply.streamed:
                        out.skip = cuts.take()
                    if out.skip is not None:
                        if out.skip == 0:
                            out.rest = out.rest[:max(1, len(out.rest) // 2)]
                            out.cut_after_rest = True
                        out.skip -= 1
                room = min(conn.local_flow_control_window(stream_id),
                           conn.max_outbound_frame_size)
                if room <= 0:
                    break
                conn.send_data(stream_id, out.rest[:room])
                out.rest = out.rest[room:]
        return True

    try:
        while True:
            readable = [sock]
            if not sock.pending():
                readable, _, _ = select.select([sock, wake_read], [], [])
            if wake_read in readable:
                while True:
                    try:
                        if not os.read(wake_read, 4096):
                            break
                    except BlockingIOError:
                        break
            if sock in readable:
                data = sock.recv(65536)
                if not data:
                    return
                for event in conn.receive_data(data):
                    if isinstance(event, h2.events.RequestReceived):
                        requests[event.stream_id] = (event.headers, bytearray())
                    elif isinstance(event, h2.events.DataReceived):
                        requests[event.stream_id][1].extend(event.data)
                        conn.acknowledge_received_data(event.flow_controlled_length,
                                                       event.stream_id)
                    elif isinstance(event, h2.events.StreamEnded):
                        headers, body = requests.pop(event.stream_id)
                        sending[event.stream_id] = Sending(reply_to(headers, bytes(body)))
                    elif isinstance(event, h2.events.StreamReset):
                        out = sending.pop(event.stream_id, None)
                        if out is not None:
                            out.reply.cancel()
                    elif isinstance(event, h2.events.ConnectionTerminated):
                        sock.sendall(conn.data_to_send())
                        return
            cut = not pump()
            sock.sendall(conn.data_to_send())
            if cut:
                sock.shutdown(socket.SHUT_RDWR)
                return
    except (OSError, h2.exceptions.ProtocolError):
        return
    finally:
        for out in sending.values():
            out.reply.cancel()
        os.close(wake_read)
        os.close(wake_write)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, context, forward_to):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.forward_to = forward_to

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a refused handshake is what most tests expect


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    options = sys.argv[3:]
    if "--h2" in options:
        import h2  # noqa: F401  fails here, before the port is printed, when it is missing
        context.set_alpn_protocols(["h2", "http/1.1"])
    forward_to = None
    if "--forward-to" in options:
        forward_to = int(options[options.index("--forward-to") + 1])
    server = Server(context, forward_to)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    while True:
        command = sys.stdin.readline()
        if not command:
            break
        words = command.split()
        if words and words[0] == "cut":
            cuts.arm(int(words[1]) if len(words) > 1 else 0)
    server.shutdown()


if __name__ == "__main__":
    main()
