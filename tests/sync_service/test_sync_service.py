"""The test sync service as a client sees it: started as a process, spoken to over HTTP.

    python3 -m unittest test_sync_service   (from this folder)
"""

from __future__ import annotations

import http.client
import json
import os
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
# Recorded streams of the real service, when the build knows where they are.
CAPTURES = os.environ.get("SYNC_CAPTURES")
TOKEN = "test-token"
BSON_ACCEPT = "application/vnd.powersync.bson-stream;q=0.9,application/x-ndjson;q=0.8"


def to_i32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


# -- a BSON reader that keeps each value's type, to check what the service chose


class Double(float):
    pass


class Int32(int):
    pass


class Int64(int):
    pass


def bson_decode(raw: bytes):
    def document(pos, as_list):
        (length,) = struct.unpack_from("<i", raw, pos)
        end, pos = pos + length - 1, pos + 4
        items = []
        while pos < end:
            kind = raw[pos]
            name_end = raw.index(b"\0", pos + 1)
            key, pos = raw[pos + 1:name_end].decode(), name_end + 1
            if kind == 0x01:
                value, pos = Double(struct.unpack_from("<d", raw, pos)[0]), pos + 8
            elif kind == 0x02:
                (size,) = struct.unpack_from("<i", raw, pos)
                value, pos = raw[pos + 4:pos + 3 + size].decode(), pos + 4 + size
            elif kind in (0x03, 0x04):
                value, pos = document(pos, kind == 0x04)
            elif kind == 0x08:
                value, pos = raw[pos] == 1, pos + 1
            elif kind == 0x0A:
                value = None
            elif kind == 0x10:
                value, pos = Int32(struct.unpack_from("<i", raw, pos)[0]), pos + 4
            elif kind == 0x12:
                value, pos = Int64(struct.unpack_from("<q", raw, pos)[0]), pos + 8
            else:
                raise ValueError(f"BSON type {kind:#x}")
            items.append((key, value))
        if raw[end] != 0:
            raise ValueError("BSON document without its terminator")
        value = [v for _, v in items] if as_list else dict(items)
        return value, end + 1

    value, end = document(0, False)
    if end != len(raw):
        raise ValueError("bytes after the BSON document")
    return value


def plain(value):
    """A decoded BSON value as JSON has it: whole Doubles become ints."""
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, list):
        return [plain(v) for v in value]
    if isinstance(value, Double) and value == int(value):
        return int(value)
    return value


# -- the service and a raw HTTP client that sees chunks, drops and clean ends


class Ended(Exception):
    def __init__(self, clean: bool, leftover: bytes):
        super().__init__("clean end" if clean else "connection dropped")
        self.clean, self.leftover = clean, leftover


class Stream:
    """A POST /sync/stream read line by line (NDJSON) or document by document (BSON)."""

    def __init__(self, port, body, token=TOKEN, accept="application/x-ndjson", gzip=False,
                 scheme="Token"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        raw = json.dumps(body).encode()
        headers = [f"POST /sync/stream HTTP/1.1", f"Host: 127.0.0.1:{port}",
                   "Content-Type: application/json", f"Content-Length: {len(raw)}",
                   f"Accept: {accept}"]
        if token is not None:
            headers.append(f"Authorization: {scheme} {token}")
        if gzip:
            headers.append("Accept-Encoding: gzip, deflate")
        self.sock.sendall(("\r\n".join(headers) + "\r\n\r\n").encode() + raw)
        self.wire = b""
        self.body = b""
        self.raw_body = b""
        self.ended = None
        head = self._until(b"\r\n\r\n")
        status_line, *lines = head.decode().split("\r\n")
        self.status = int(status_line.split()[1])
        self.headers = {k.strip().lower(): v.strip()
                        for k, v in (line.split(":", 1) for line in lines)}
        self.bson = self.headers.get("content-type") == "application/vnd.powersync.bson-stream"
        gzipped = self.headers.get("content-encoding") == "gzip"
        self.inflater = zlib.decompressobj(31) if gzipped else None
        self.length = int(self.headers.get("content-length", -1))

    def _recv(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.wire += data

    def _until(self, marker: bytes) -> bytes:
        while marker not in self.wire:
            self._recv()
        head, self.wire = self.wire.split(marker, 1)
        return head

    def _next_chunk(self):
        try:
            size = int(self._until(b"\r\n").split(b";")[0], 16)
            while len(self.wire) < size + 2:
                self._recv()
        except EOFError:
            raise Ended(False, self.body + self.wire) from None
        chunk, self.wire = self.wire[:size], self.wire[size + 2:]
        if size == 0:
            raise Ended(True, self.body)
        self.raw_body += chunk
        self.body += self.inflater.decompress(chunk) if self.inflater else chunk

    def json_body(self):
        while len(self.wire) < self.length:
            self._recv()
        return json.loads(self.wire[:self.length])

    def next_raw(self) -> bytes:
        """The next line (with its newline) or BSON document, as bytes."""
        if self.ended:
            raise self.ended
        try:
            while True:
                if self.bson and len(self.body) >= 4:
                    (size,) = struct.unpack_from("<i", self.body)
                    if len(self.body) >= size:
                        raw, self.body = self.body[:size], self.body[size:]
                        return raw
                elif not self.bson and b"\n" in self.body:
                    raw, self.body = self.body.split(b"\n", 1)
                    return raw + b"\n"
                self._next_chunk()
        except Ended as ended:
            self.ended = ended
            raise

    def next(self):
        raw = self.next_raw()
        return bson_decode(raw) if self.bson else json.loads(raw)

    def until(self, key: str) -> list:
        """Lines up to and with the first one whose key is `key`."""
        lines = []
        while not lines or key not in lines[-1]:
            lines.append(self.next())
        return lines

    def next_not_keepalive(self):
        while True:
            line = self.next()
            if "token_expires_in" not in line:
                return line

    def idle(self, seconds: float) -> bool:
        """True when nothing arrived for that long."""
        return not select.select([self.sock], [], [], seconds)[0]

    def close(self):
        self.sock.close()


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = subprocess.Popen(
            [sys.executable, str(HERE / "sync_service.py"), "--port", "0", "--keepalive", "0.2",
             "--exit-on-stdin-eof"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        first = cls.process.stdout.readline().split()
        if first[:1] != ["PORT"]:
            cls.process.kill()
            raise RuntimeError(f"no PORT line: {first}")
        cls.port = int(first[1])

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(5)
        cls.process.stdin.close()
        cls.process.stdout.close()

    def setUp(self):
        self.control("/test/faults", {"clear": True})
        self.control("/test/tokens", {"tokens": [{"token": TOKEN}]})
        self.control("/test/config", {"keepalive": 0.2, "expiry_grace": 0.2})
        self.control("/test/data", {"buckets": {"global": []}})
        self.call("DELETE", "/test/requests")
        self.streams = []

    def tearDown(self):
        for stream in self.streams:
            stream.close()

    def call(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        raw = None if body is None else json.dumps(body).encode()
        connection.request(method, path, raw, headers or {})
        response = connection.getresponse()
        answer = response.read()
        connection.close()
        return response.status, json.loads(answer) if answer else None

    def control(self, path, body):
        status, answer = self.call("POST", path, body)
        self.assertEqual(status, 200, answer)
        return answer

    def open(self, body=None, **options) -> Stream:
        stream = Stream(self.port, {"client_id": "c1", "buckets": []} if body is None else body,
                        **options)
        self.streams.append(stream)
        return stream

    def rows(self, count, table="t", start=0):
        return [{"table": table, "id": f"r{i}", "data": {"n": i}} for i in range(start, start + count)]

    def assert_checksums_agree(self, checkpoint, data_lines, held=0):
        """The checkpoint's bucket checksums are the wrapping sums of the ops sent (plus held)."""
        for bucket in checkpoint["buckets"]:
            ops = [op for line in data_lines if line["data"]["bucket"] == bucket["bucket"]
                   for op in line["data"]["data"]]
            total = sum(int(op["checksum"]) for op in ops)
            self.assertEqual(bucket["checksum"], to_i32(total + held), bucket["bucket"])
            self.assertTrue(all(0 <= op["checksum"] < 1 << 32 for op in ops))


class AuthTest(ServiceTest):
    def test_refused_tokens_get_401_with_their_code(self):
        self.control("/test/tokens", {"tokens": [{"token": TOKEN}, {"token": "old",
                                                                    "expires_in": 0}]})
        cases = [("no header", None, "PSYNC_S2106"),
                 ("other scheme", "Basic dXNlcjpwdw==", "PSYNC_S2106"),
                 ("unknown token", "Token nobody", "PSYNC_S2101"),
                 ("expired token", "Token old", "PSYNC_S2103"),
                 ("expired bearer", "Bearer old", "PSYNC_S2103")]
        for path, method, body in [("/sync/stream", "POST", {"buckets": []}),
                                   ("/write-checkpoint2.json?client_id=c1", "GET", None)]:
            for name, header, code in cases:
                with self.subTest(path=path, case=name):
                    headers = {} if header is None else {"Authorization": header}
                    status, answer = self.call(method, path, body, headers)
                    self.assertEqual(status, 401)
                    self.assertEqual(answer["error"]["code"], code)
                    self.assertEqual(answer["error"]["status"], 401)
                    self.assertEqual(answer["error"]["name"], "AuthorizationError")

    def test_token_and_bearer_both_open_a_stream(self):
        for scheme in ("Token", "Bearer"):
            with self.subTest(scheme=scheme):
                stream = self.open(scheme=scheme)
                self.assertEqual(stream.status, 200)
                self.assertIn("checkpoint", stream.next())

    def test_token_expiring_mid_stream_is_told_then_closed(self):
        self.control("/test/tokens", {"tokens": [{"token": "short", "expires_in": 1.6}]})
        stream = self.open(token="short")
        stream.until("checkpoint_complete")
        started = time.monotonic()
        told = []
        with self.assertRaises(Ended) as ended:
            while True:
                told.append(stream.next()["token_expires_in"])
        self.assertTrue(ended.exception.clean)
        self.assertLessEqual(told[-1], 0)
        self.assertGreater(told[0], 0)
        self.assertEqual(told, sorted(told, reverse=True))
        # Closed once expired, not left open until the client's socket timeout (5 s).
        self.assertLess(time.monotonic() - started, 4.5)
        status, answer = self.call("POST", "/sync/stream", {}, {"Authorization": "Token short"})
        self.assertEqual((status, answer["error"]["code"]), (401, "PSYNC_S2103"))


class StreamTest(ServiceTest):
    EDGE_ROW = {"table": "colors", "id": "c-edge",
                "data": {"neg_zero": -0.0, "nan": float("nan"), "inf": float("inf"),
                         "integral": 3.0, "big": 9223372036854775807, "tiny": 5e-324,
                         "text": "é 👋🏽 \"q\"", "none": None}}

    def test_first_sync_lines_and_headers(self):
        self.control("/test/data", {"buckets": {"global": [self.EDGE_ROW] + self.rows(3)}})
        stream = self.open()
        self.assertEqual(stream.status, 200)
        self.assertEqual(stream.headers["content-type"], "application/x-ndjson")
        self.assertEqual(stream.headers["x-accel-buffering"], "no")
        self.assertEqual(stream.headers["transfer-encoding"], "chunked")
        checkpoint, data, complete = stream.until("checkpoint_complete")
        [bucket] = checkpoint["checkpoint"]["buckets"]
        self.assertEqual((bucket["bucket"], bucket["count"], bucket["priority"]), ("global", 4, 3))
        self.assertEqual(complete["checkpoint_complete"]["last_op_id"],
                         checkpoint["checkpoint"]["last_op_id"])
        ops = data["data"]["data"]
        self.assertEqual([op["object_id"] for op in ops], ["c-edge", "r0", "r1", "r2"])
        self.assertEqual(data["data"]["after"], "0")
        self.assertEqual(data["data"]["next_after"], ops[-1]["op_id"])
        self.assertEqual(ops[-1]["op_id"], checkpoint["checkpoint"]["last_op_id"])
        self.assert_checksums_agree(checkpoint["checkpoint"], [data])
        text = ops[0]["data"]
        self.assertIsInstance(text, str)
        for token in ('"neg_zero":0.0', '"nan":NaN', '"inf":Infinity', '"integral":3.0',
                      '"big":9223372036854775807', '"tiny":5e-324', '"id":"c-edge"'):
            self.assertIn(token, text)
        self.assertEqual(json.loads(text)["text"], "é 👋🏽 \"q\"")

    def test_exact_row_text_and_checksum_override(self):
        row = {"table": "t", "id": "x", "data_text": '{"id":"x","v":1.50}', "checksum": 7}
        self.control("/test/data", {"buckets": {"global": [row]}})
        checkpoint, data, _ = self.open().until("checkpoint_complete")
        [op] = data["data"]["data"]
        self.assertEqual((op["data"], op["checksum"]), ('{"id":"x","v":1.50}', 7))
        self.assertEqual(checkpoint["checkpoint"]["buckets"][0]["checksum"], 7)

    def test_data_lines_hold_at_most_1000_ops(self):
        self.control("/test/data", {"generate": {"table": "files", "rows": 2500}})
        checkpoint, *data, _ = self.open().until("checkpoint_complete")
        self.assertEqual([len(line["data"]["data"]) for line in data], [1000, 1000, 500])
        self.assertEqual([line["data"]["has_more"] for line in data], [True, True, False])
        self.assertEqual([line["data"]["after"] for line in data[1:]],
                         [line["data"]["next_after"] for line in data[:-1]])
        self.assert_checksums_agree(checkpoint["checkpoint"], data)
        row = json.loads(data[0]["data"]["data"][0]["data"])
        self.assertEqual(len(row), 12)

    def test_bson_carries_the_same_lines_with_typed_numbers(self):
        self.control("/test/data", {"buckets": {"global": [self.EDGE_ROW] + self.rows(1500)}})
        lines = {}
        for accept in ("application/x-ndjson", BSON_ACCEPT):
            stream = self.open(accept=accept)
            lines[accept] = stream.until("checkpoint_complete")
        bson = lines[BSON_ACCEPT]
        self.assertEqual(self.streams[1].headers["content-type"],
                         "application/vnd.powersync.bson-stream")
        self.assertEqual([plain(line) for line in bson], lines["application/x-ndjson"])
        self.assertIsInstance(bson[0]["checkpoint"]["buckets"][0]["checksum"], Int32)
        self.assertIsInstance(bson[0]["checkpoint"]["buckets"][0]["count"], Int32)
        self.assertTrue(all(isinstance(op["checksum"], Double)
                            for line in bson[1:-1] for op in line["data"]["data"]))
        self.assertIsInstance(bson[1]["data"]["has_more"], bool)

    def test_accept_chooses_the_format(self):
        cases = [("application/x-ndjson", False), (BSON_ACCEPT, True),
                 ("application/vnd.powersync.bson-stream;q=0.5,application/x-ndjson", False),
                 ("application/vnd.powersync.bson-stream", True), ("*/*", False)]
        for accept, bson in cases:
            with self.subTest(accept=accept):
                stream = self.open(accept=accept)
                self.assertEqual(stream.bson, bson)
                self.assertIn("checkpoint", stream.next())

    def test_gzip_stream_delivers_each_line_as_it_is_sent(self):
        self.control("/test/data", {"buckets": {"global": self.rows(2000)}})
        for accept in ("application/x-ndjson", BSON_ACCEPT):
            with self.subTest(accept=accept):
                stream = self.open(accept=accept, gzip=True)
                self.assertEqual(stream.headers["content-encoding"], "gzip")
                lines = stream.until("checkpoint_complete")
                self.assertEqual(len(lines), 4)
                # The service is idle now: a line can only arrive if each one was flushed.
                self.assertIn("token_expires_in", stream.next())
                self.assertLess(len(stream.raw_body), len(stream.body) + sum(
                    len(json.dumps(plain(line))) for line in lines))

    def test_resume_sends_only_ops_after_the_clients_position(self):
        self.control("/test/data", {"buckets": {"global": self.rows(5)}})
        checkpoint, data, _ = self.open().until("checkpoint_complete")
        held_ops = data["data"]["data"]
        held = sum(op["checksum"] for op in held_ops)
        position = checkpoint["checkpoint"]["last_op_id"]
        self.control("/test/changes", {"puts": [{"table": "t", "id": "r1", "data": {"n": 10}}],
                                       "removes": [{"table": "t", "id": "r2"}]})
        resume = {"client_id": "c1", "buckets": [{"name": "global", "after": position}]}
        checkpoint, data, _ = self.open(resume).until("checkpoint_complete")
        ops = data["data"]["data"]
        self.assertEqual([(op["op"], op["object_id"]) for op in ops],
                         [("PUT", "r1"), ("REMOVE", "r2")])
        self.assertEqual(data["data"]["after"], position)
        self.assertEqual(ops[1]["data"], None)
        self.assertEqual(checkpoint["checkpoint"]["buckets"][0]["count"], 7)
        self.assert_checksums_agree(checkpoint["checkpoint"], [data], held)

        # A replaced data set reaches a resuming client behind a CLEAR of what it holds.
        self.control("/test/data", {"buckets": {"global": self.rows(2, start=100)}})
        checkpoint, data, _ = self.open(resume).until("checkpoint_complete")
        ops = data["data"]["data"]
        self.assertEqual([op["op"] for op in ops], ["CLEAR", "PUT", "PUT"])
        self.assertEqual(ops[0]["checksum"], 0)
        self.assert_checksums_agree(checkpoint["checkpoint"], [data])

    def test_priority_buckets_complete_first(self):
        self.control("/test/data", {"buckets": {"global": self.rows(2),
                                                "urgent": {"priority": 1, "rows": self.rows(1)},
                                                "first": {"priority": 0, "rows": self.rows(1)}}})
        lines = self.open().until("checkpoint_complete")
        shape = [(next(iter(line)), line.get("data", {}).get("bucket")
                  or line.get("partial_checkpoint_complete", {}).get("priority"))
                 for line in lines]
        self.assertEqual(shape, [("checkpoint", None), ("data", "first"),
                                 ("partial_checkpoint_complete", 0), ("data", "urgent"),
                                 ("partial_checkpoint_complete", 1), ("data", "global"),
                                 ("checkpoint_complete", None)])
        self.assertEqual({b["bucket"]: b["priority"] for b in lines[0]["checkpoint"]["buckets"]},
                         {"global": 3, "urgent": 1, "first": 0})

    def test_get_stream_is_404_and_probes_answer(self):
        self.assertEqual(self.call("GET", "/sync/stream")[0], 404)
        for probe in ("liveness", "startup", "readiness"):
            self.assertEqual(self.call("GET", f"/probes/{probe}")[0], 200)


class LiveTest(ServiceTest):
    AUTH = {"Authorization": f"Token {TOKEN}"}

    def test_write_checkpoint_reaches_only_its_clients_stream(self):
        mine, other = self.open(), self.open({"client_id": "c2", "buckets": []})
        for stream in (mine, other):
            stream.until("checkpoint_complete")
        status, answer = self.call("GET", "/write-checkpoint2.json?client_id=c1", None, self.AUTH)
        self.assertEqual(status, 200)
        number = int(answer["data"]["write_checkpoint"])
        diff, complete = mine.next_not_keepalive(), mine.next()
        self.assertEqual(diff["checkpoint_diff"]["write_checkpoint"], str(number))
        self.assertEqual(diff["checkpoint_diff"]["updated_buckets"], [])
        self.assertEqual(diff["checkpoint_diff"]["removed_buckets"], [])
        self.assertIn("checkpoint_complete", complete)
        self.assertIn("token_expires_in", other.next())
        self.assertIn("token_expires_in", other.next())
        status, answer = self.call("GET", "/write-checkpoint2.json?client_id=c1", None, self.AUTH)
        self.assertEqual(answer["data"]["write_checkpoint"], str(number + 1))

    def test_live_change_comes_as_diff_data_and_complete(self):
        self.control("/test/data", {"buckets": {"global": self.rows(3)}})
        stream = self.open()
        checkpoint, data, _ = stream.until("checkpoint_complete")
        held = sum(op["checksum"] for op in data["data"]["data"])
        answer = self.control("/test/changes", {
            "puts": [{"table": "t", "id": "new", "data": {"n": 1}}],
            "removes": [{"table": "t", "id": "r0"}], "client_id": "c1"})
        diff = stream.next_not_keepalive()["checkpoint_diff"]
        data, complete = stream.next(), stream.next()
        self.assertEqual(diff["write_checkpoint"], answer["write_checkpoint"])
        self.assertEqual(diff["last_op_id"], answer["last_op_id"])
        self.assertEqual(complete, {"checkpoint_complete": {"last_op_id": answer["last_op_id"]}})
        self.assertEqual(data["data"]["after"], checkpoint["checkpoint"]["last_op_id"])
        self.assertEqual([op["op"] for op in data["data"]["data"]], ["PUT", "REMOVE"])
        self.assert_checksums_agree({"buckets": diff["updated_buckets"]}, [data], held)

    def test_removed_bucket_and_checkpoint_request(self):
        self.control("/test/data", {"buckets": {"global": self.rows(1), "extra": self.rows(1)}})
        stream = self.open()
        stream.until("checkpoint_complete")
        self.control("/test/changes", {"remove_buckets": ["extra"]})
        diff = stream.next_not_keepalive()["checkpoint_diff"]
        self.assertEqual((diff["removed_buckets"], diff["updated_buckets"]), (["extra"], []))
        self.assertIn("checkpoint_complete", stream.next())
        status, answer = self.call("POST", "/sync/checkpoint-request",
                                   {"client_id": "c1", "checkpoint_request_id": "42"}, self.AUTH)
        self.assertEqual((status, answer), (200, {"data": {"checkpoint_request_id": "42"}}))
        self.assertEqual(stream.next_not_keepalive()["checkpoint_diff"]["write_checkpoint"], "42")

    def test_close_streams_ends_them_as_asked(self):
        for end, clean in (("eof", True), ("drop", False)):
            with self.subTest(end=end):
                stream = self.open()
                stream.until("checkpoint_complete")
                self.control("/test/close-streams", {"end": end})
                with self.assertRaises(Ended) as ended:
                    stream.until("never")
                self.assertEqual(ended.exception.clean, clean)


class FaultTest(ServiceTest):
    def arm(self, **fault):
        self.control("/test/faults", fault)

    def read_all(self, stream, key="checkpoint_complete"):
        """Lines up to `key`, and how the stream ended if it ended first."""
        lines = []
        try:
            while not lines or key not in lines[-1]:
                lines.append(stream.next())
            return lines, None
        except (Ended, ValueError) as error:
            return lines, error

    def test_stream_faults(self):
        def cut_mid_line(lines, error, stream):
            self.assertEqual([next(iter(line)) for line in lines], ["checkpoint"])
            self.assertFalse(error.clean)
            self.assertTrue(error.leftover.startswith(b'{"data":{"bucket":"global"'))

        def cut_mid_checkpoint(lines, error, stream):
            self.assertEqual([next(iter(line)) for line in lines], ["checkpoint", "data"])
            self.assertFalse(error.clean)
            self.assertEqual(error.leftover, b"")

        def cut_mid_checkpoint_eof(lines, error, stream):
            self.assertEqual([next(iter(line)) for line in lines], ["checkpoint", "data"])
            self.assertTrue(error.clean)

        def malformed(lines, error, stream):
            self.assertEqual(len(lines), 1)
            self.assertIsInstance(error, ValueError)

        def bad_checksum(lines, error, stream):
            self.assertIsNone(error)
            checkpoint, *data, _ = lines
            ops = sum(op["checksum"] for line in data for op in line["data"]["data"])
            self.assertEqual(checkpoint["checkpoint"]["buckets"][0]["checksum"], to_i32(ops + 5))

        cases = [
            ({"kind": "cut_mid_line", "after_lines": 1}, cut_mid_line),
            ({"kind": "cut_mid_checkpoint", "after_data_lines": 1}, cut_mid_checkpoint),
            ({"kind": "cut_mid_checkpoint", "after_data_lines": 1, "end": "eof"},
             cut_mid_checkpoint_eof),
            ({"kind": "malformed_line", "after_lines": 1}, malformed),
            ({"kind": "bad_checksum", "delta": 5}, bad_checksum),
        ]
        self.control("/test/data", {"buckets": {"global": self.rows(1500)}})
        for fault, check in cases:
            with self.subTest(fault=fault):
                self.arm(**fault)
                stream = self.open()
                lines, error = self.read_all(stream)
                check(lines, error, stream)
                # Used up: the next stream is whole and right.
                checkpoint, *data, _ = self.read_all(self.open())[0]
                self.assert_checksums_agree(checkpoint["checkpoint"], data)

    def test_stall_sends_nothing_for_its_time(self):
        self.control("/test/data", {"buckets": {"global": self.rows(2)}})
        # The stall is long beside the idle check, so that a client slowed by a loaded machine
        # still starts looking well inside it.
        self.arm(kind="stall", seconds=3.0, after_lines=1)
        stream = self.open()
        self.assertIn("checkpoint", stream.next())
        self.assertTrue(stream.idle(0.5))
        self.assertIn("data", stream.next())

    def test_malformed_bson_document(self):
        self.arm(kind="malformed_line", after_lines=1)
        stream = self.open(accept=BSON_ACCEPT)
        self.assertIn("checkpoint", stream.next())
        with self.assertRaisesRegex(ValueError, "BSON type 0x7f"):
            stream.next()

    def test_request_faults_hit_the_next_requests_only(self):
        auth = {"Authorization": f"Token {TOKEN}"}
        path = "/write-checkpoint2.json?client_id=c1"
        cases = [({"kind": "status", "status": 503, "count": 2}, [503, 503, 200]),
                 ({"kind": "status", "status": 500}, [500, 200]),
                 ({"kind": "unauthorized"}, [401, 200]),
                 ({"kind": "status", "status": 503, "path": "/sync/stream"}, [200, 200])]
        for fault, statuses in cases:
            with self.subTest(fault=fault):
                self.arm(**fault)
                got = [self.call("GET", path, None, auth)[0] for _ in statuses]
                self.assertEqual(got, statuses)
                self.arm(clear=True)
        self.arm(kind="status", status=503)
        stream = self.open()
        self.assertEqual(stream.status, 503)
        self.assertEqual(stream.json_body()["error"]["status"], 503)

    def test_replay_sends_the_capture_exactly(self):
        written = tempfile.NamedTemporaryFile(suffix=".ndjson", delete=False)
        self.addCleanup(os.unlink, written.name)
        with written:
            written.write(
                b'{"checkpoint":{"last_op_id":"2","buckets":[{"bucket":"b","checksum":-1,'
                b'"count":2,"priority":3}]}}\n{"data":{"bucket":"b","data":[{"op_id":"1",'
                b'"op":"PUT","object_type":"t","object_id":"x","checksum":4294967295,'
                b'"data":"{\\"v\\":NaN,\\"s\\":\\"\xc3\xa9\\"}"},{"op_id":"2",'
                b'"op":"REMOVE","object_type":"t","object_id":"y","checksum":0,"data":null}]}}\n'
                b'{"checkpoint_complete":{"last_op_id":"2"}}\n')
        captures = [Path(written.name)]
        if CAPTURES:
            captures += [Path(CAPTURES) / name for name in ("first-sync.ndjson",
                                                            "resumed.ndjson")]
        for capture in captures:
            with self.subTest(capture=capture.name):
                self.assert_replayed(capture)

    def assert_replayed(self, capture: Path):
        expected = capture.read_bytes()
        self.arm(kind="replay", file=str(capture), then="close")
        stream = self.open()
        with self.assertRaises(Ended) as ended:
            stream.until("never")
        self.assertTrue(ended.exception.clean)
        self.assertEqual(stream.raw_body, expected)

        self.arm(kind="replay", file=str(capture), format="bson")
        stream = self.open(accept=BSON_ACCEPT)
        lines = [json.loads(line) for line in expected.splitlines() if line.strip()]
        self.assertEqual([plain(stream.next()) for _ in lines], lines)
        self.assertTrue(stream.idle(0.4))
        self.control("/test/close-streams", {})
        with self.assertRaises(Ended):
            stream.next()


class RecordTest(ServiceTest):
    def test_requests_are_recorded_without_the_token(self):
        self.control("/test/tokens", {"tokens": [{"token": "s3cret-value", "name": "alice"}]})
        body = {"client_id": "c9", "buckets": [{"name": "global", "after": "17"}],
                "parameters": {}}
        stream = self.open(body, token="s3cret-value")
        stream.next()
        self.call("GET", "/write-checkpoint2.json?client_id=c9",
                  headers={"Authorization": "Bearer s3cret-value", "x-user-agent": "probe/1"})
        self.call("GET", "/write-checkpoint2.json?client_id=c9")
        status, answer = self.call("GET", "/test/requests")
        self.assertEqual(status, 200)
        first, second, third = answer["requests"]
        self.assertNotIn("s3cret-value", json.dumps(answer))
        self.assertEqual((first["method"], first["path"], first["status"]),
                         ("POST", "/sync/stream", 200))
        self.assertEqual(first["body"]["buckets"][0]["after"], "17")
        self.assertEqual(first["authorization"],
                         {"present": True, "scheme": "Token", "token": "alice"})
        self.assertEqual(second["query"], {"client_id": "c9"})
        self.assertEqual(second["headers"]["x-user-agent"], "probe/1")
        self.assertEqual(second["authorization"]["scheme"], "Bearer")
        self.assertEqual((third["authorization"]["present"], third["status"]), (False, 401))
        self.assertEqual(self.call("GET", f"/test/requests?since={second['seq']}")[1]["requests"],
                         [third])

    def test_bad_control_requests_are_refused(self):
        cases = [("/test/faults", {"kind": "explode"}),
                 ("/test/faults", {"kind": "replay", "file": "/no/such/capture"}),
                 ("/test/config", {"no_such_setting": 1}),
                 ("/test/changes", {"ops": [{"op": "MOVE", "table": "t", "id": "x"}]})]
        for path, body in cases:
            with self.subTest(path=path, body=body):
                self.assertEqual(self.call("POST", path, body)[0], 400)


class LifecycleTest(unittest.TestCase):
    def test_open_streams_end_cleanly_when_the_service_stops(self):
        for stop in ("terminate", "close stdin"):
            with self.subTest(stop=stop):
                process = subprocess.Popen(
                    [sys.executable, str(HERE / "sync_service.py"), "--port", "0",
                     "--exit-on-stdin-eof"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                self.addCleanup(process.kill)
                port = int(process.stdout.readline().split()[1])
                stream = Stream(port, {"buckets": []})
                self.addCleanup(stream.close)
                stream.until("checkpoint_complete")
                started = time.monotonic()
                process.terminate() if stop == "terminate" else process.stdin.close()
                with self.assertRaises(Ended) as ended:
                    stream.next()
                self.assertTrue(ended.exception.clean)
                self.assertEqual(process.wait(4), 0)
                self.assertLess(time.monotonic() - started, 4.5)
                process.stdout.close()
                if process.stdin:
                    process.stdin.close()


if __name__ == "__main__":
    unittest.main()
