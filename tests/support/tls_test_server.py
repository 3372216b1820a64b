"""An HTTPS server on 127.0.0.1 for tests of the HTTP transport over real TLS.

    python3 tls_test_server.py CERT.pem KEY.pem [--h2]

Listens on a free port and prints it as one line. With --h2 it offers HTTP/2 and HTTP/1.1 by
ALPN and speaks whichever the client picks (HTTP/2 through the h2 module, Debian's python3-h2);
without it, it offers no ALPN and speaks HTTP/1.1 only. Both protocols answer alike:

    GET  any path            200 text/plain "hello over tls"
    POST /stream[?QUERY]     200 application/x-ndjson, streamed without a length (chunked in
                             HTTP/1.1, plain DATA frames in HTTP/2): a first line
                             {"request":BODY} with the request's body, then stream_lines()
        gzip=1               the body gzip'd (when the request accepts gzip)
        cut=1                the connection is cut half way through the body: HTTP/1.1 closes
                             the socket, HTTP/2 sends GOAWAY and closes it
        reset=1              (HTTP/2) the stream is reset (RST_STREAM) half way through

After each request it prints one line, "PROTOCOL METHOD PATH CODING" (HTTP/2 or HTTP/1.1, the
coding gzip or identity), before the response goes out. It ends when its standard input closes,
so a test that dies leaves no server behind.
"""

import gzip
import http.server
import socket
import socketserver
import ssl
import sys
import threading
import urllib.parse

BODY = b"hello over tls"
# HTTP/1.1 chunks and HTTP/2 frames of this size do not line up with the lines.
SLICE = 4093

print_lock = threading.Lock()


def record(protocol, method, path, coding):
    with print_lock:
        print(protocol, method, path, coding, flush=True)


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


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle(self):
        # The handshake runs here, on the connection's own thread: a client that refuses the
        # certificate cannot hold up the next one.
        self.request.do_handshake()
        if self.request.selected_alpn_protocol() == "h2":
            serve_h2(self.request)
        else:
            super().handle()

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    def answer(self, body):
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
                self.wfile.flush()
                self.request.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece) if answer.streamed else piece)
        if answer.streamed:
            self.wfile.write(b"0\r\n\r\n")

    def log_message(self, *args):
        pass


class Sending:
    """A response body on its way out over HTTP/2."""

    def __init__(self, answer):
        self.answer = answer
        self.slices = answer.slices()
        self.rest = b""


def serve_h2(sock):
    """One HTTP/2 connection: each request is answered once its stream ends, its body sent as
    the flow control windows allow."""
    import h2.config
    import h2.connection
    import h2.errors
    import h2.events

    conn = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    requests = {}  # stream id: (headers, body so far)
    sending = {}  # stream id: Sending

    def pump():
        """Sends what the windows allow; False once the connection is to be cut."""
        for stream_id, out in list(sending.items()):
            while True:
                if not out.rest:
                    piece = next(out.slices, b"")
                    if piece is None:
                        del sending[stream_id]
                        if not out.answer.reset:
                            conn.close_connection(h2.errors.ErrorCodes.INTERNAL_ERROR)
                            return False
                        conn.reset_stream(stream_id, h2.errors.ErrorCodes.INTERNAL_ERROR)
                        break
                    if not piece:
                        conn.end_stream(stream_id)
                        del sending[stream_id]
                        break
                    out.rest = piece
                room = min(conn.local_flow_control_window(stream_id),
                           conn.max_outbound_frame_size)
                if room <= 0:
                    break
                conn.send_data(stream_id, out.rest[:room])
                out.rest = out.rest[room:]
        return True

    while True:
        data = sock.recv(65536)
        if not data:
            return
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.RequestReceived):
                requests[event.stream_id] = (dict(event.headers), bytearray())
            elif isinstance(event, h2.events.DataReceived):
                requests[event.stream_id][1].extend(event.data)
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                headers, body = requests.pop(event.stream_id)
                answer = Answer(headers[":method"], headers[":path"], bytes(body),
                                accepts_gzip(headers.get("accept-encoding")))
                record("HTTP/2", headers[":method"], answer.path, answer.coding)
                conn.send_headers(event.stream_id, [(":status", "200")] + answer.headers())
                sending[event.stream_id] = Sending(answer)
            elif isinstance(event, h2.events.StreamReset):
                sending.pop(event.stream_id, None)
            elif isinstance(event, h2.events.ConnectionTerminated):
                sock.sendall(conn.data_to_send())
                return
        cut = not pump()
        sock.sendall(conn.data_to_send())
        if cut:
            sock.shutdown(socket.SHUT_RDWR)
            return


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a refused handshake is what most tests expect


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    if "--h2" in sys.argv[3:]:
        import h2  # noqa: F401  fails here, before the port is printed, when it is missing
        context.set_alpn_protocols(["h2", "http/1.1"])
    server = Server(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
