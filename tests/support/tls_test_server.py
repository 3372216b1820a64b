"""An HTTPS server on 127.0.0.1 for tests of the HTTP transport's certificate checks.

    python3 tls_test_server.py CERT.pem KEY.pem

Listens on a free port, prints it as one line, then answers every GET with 200 and the body
"hello over tls". It ends when its standard input closes, so a test that dies leaves no server
behind.
"""

import http.server
import socketserver
import ssl
import sys
import threading

BODY = b"hello over tls"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(BODY)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs on the connection's own thread, on its first read: a client that
        # refuses the certificate cannot hold up the next one.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a refused handshake is what most tests expect


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server = Server(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
