"""A test sync service: the engine's sync protocol over HTTP on 127.0.0.1, driven by the tests.

    python3 sync_service.py [--port 0] [--keepalive 20] [--token test-token ...]
                            [--exit-on-stdin-eof] [--verbose]

Binds 127.0.0.1 (port 0 picks a free one), prints `PORT <n>` as its first stdout line and serves
until SIGTERM or SIGINT (or, with --exit-on-stdin-eof, until its stdin closes: a test that dies
leaves no service behind). One thread per connection; a live stream blocks nothing else. It speaks
plain HTTP/1.1 only: the tests that reach it over TLS (HTTP/2 or HTTP/1.1) put
tests/support/tls_test_server.py --forward-to PORT in front of it.
--token adds an accepted token without expiry (default: test-token).

Protocol endpoints (`Authorization: Token <t>` or `Bearer <t>`):
  POST /sync/stream               the sync stream: checkpoint, data lines of at most 1000 ops,
                                  checkpoint_complete (partial_checkpoint_complete per priority level
                                  above the lowest one), then live: keepalives and checkpoint_diffs.
                                  NDJSON or BSON by Accept (BSON when its q is at least NDJSON's),
                                  gzip when Accept-Encoding allows it. Every op after the client's
                                  `after` is sent; nothing is compacted. Op ids come from one
                                  counter for all buckets, never reset while the service runs.
                                  Streams: a bucket belongs to the default stream "global" unless
                                  its data set entry names a "stream" (and "parameters"); such a
                                  bucket goes only to a request whose streams.subscriptions ask for
                                  that stream with those parameters (override_priority taken).
                                  Checkpoints list the streams and each bucket's subscriptions
                                  ({"default": i} into them, {"sub": i} into the request's).
                                  An op's checksum is the CRC-32 of table, id and row text; a
                                  bucket's is their wrapping sum as a signed 32-bit integer. In BSON
                                  op checksums are Doubles and the row stays a JSON text, as the
                                  engine's core reads it.
  GET  /write-checkpoint2.json?client_id=C   {"data":{"write_checkpoint":"<n>"}}, n rising per client
  POST /sync/checkpoint-request   {"client_id":C,"checkpoint_request_id":"N"} -> echoed, and N becomes
                                  the client's write checkpoint
  GET  /probes/liveness|startup|readiness    200, no auth
401 bodies: PSYNC_S2106 no token, PSYNC_S2101 unknown token, PSYNC_S2103 expired token. A token that
expires while its stream is open (or is dropped from the accepted set) gets {"token_expires_in":0}
(or less) and the stream ends after `expiry_grace` seconds. Keepalives otherwise carry the seconds
left, 3600 for a token without expiry.

Control endpoints (JSON bodies, no auth); each answers 200 with a JSON object:
  POST /test/data      {"buckets":{"global":[ROW...], "b2":{"priority":1,"rows":[ROW...]},
                                   "b3":{"stream":"lists","parameters":{"list":"a"},"rows":[..]}},
                        "generate":{"table":"files","rows":100000,"bucket":"global","id_prefix":"f-",
                                    "extra":{...}}}
                       replaces the data set. ROW = {"table":T,"id":I,"data":{...}} or with
                       "data_text":"<exact JSON text>" instead of data; optional "checksum" (u32)
                       overrides the op's checksum. A bucket that existed before starts with a CLEAR
                       op ("fresh":true leaves it out, for tests whose clients start empty);
                       buckets no longer present are removed. Live streams get the change.
  POST /test/changes   {"bucket":"global","priority":3,"puts":[ROW...],"removes":[{"table","id"}],
                        "ops":[{"op":"PUT"|"REMOVE","bucket":..,ROW fields}],
                        "remove_buckets":[..],"client_id":C}
                       appends ops (one new checkpoint); with client_id also raises that client's
                       write checkpoint in the same diff. -> {"last_op_id","write_checkpoint"}
  POST /test/tokens    {"tokens":[{"token":T,"expires_in":SECONDS|null,"name":N}],"replace":true}
                       accepted tokens; expires_in counts from now (0 = expired). The name is the
                       token's identity in /test/requests (default "token-<sha256 prefix>").
  POST /test/config    {"keepalive":0.2,"expiry_grace":0.5,"ops_per_line":1000}
  POST /test/faults    {"faults":[FAULT...]} or one FAULT; {"clear":true} disarms all.
                       Stream faults ("count" streams, default 1):
                       Lines count from 0 (the checkpoint) and include keepalives.
                         {"kind":"cut_mid_line","after_lines":1}   half of the line that follows
                                                                   that many lines, then the
                                                                   connection drops
                         {"kind":"cut_mid_checkpoint","after_data_lines":1,"end":"drop"|"eof"}
                                                  stops before the next line after that many data
                                                  lines: drop the connection or end the body cleanly
                         {"kind":"stall","seconds":S,"after_lines":0}  nothing for S seconds
                         {"kind":"malformed_line","after_lines":1}     one broken line (a cut
                                                  JSON text; in BSON a document with an unknown
                                                  element type), then the stream goes on
                         {"kind":"bad_checksum","delta":1}  the first checkpoint's bucket checksums
                                                  off by delta (later diffs are right)
                         {"kind":"replay","file":PATH,"then":"keep_open"|"close",
                          "format":"ndjson"|"bson","line_delay":0}
                                                  the file's bytes as the body, line by line (bson:
                                                  each line as a BSON document), then open and
                                                  silent until the client leaves, or a clean end
                       Request faults ("count" requests, default 1; "path" limits them to one path,
                       /test/ is never affected):
                         {"kind":"status","status":503}    that status with a JSON error body
                         {"kind":"unauthorized","code":"PSYNC_S2101"}
  POST /test/close-streams {"end":"eof"|"drop"}   ends every open stream
  GET  /test/requests  {"requests":[{"seq","method","path","query":{k:v},"headers":{..},
                        "authorization":{"present":bool,"scheme","token":identity|"unknown-.."},
                        "body": JSON | "body_text", "status"}]}; ?since=SEQ; DELETE clears.
  GET  /test/state     buckets (checksum, count, last_op_id), write checkpoints, open streams.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import math
import os
import select
import signal
import socket
import struct
import sys
import threading
import time
import uuid
import zlib
from bisect import bisect_right
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

DEFAULT_PRIORITY = 3
NO_EXPIRY_SECONDS = 3600


def to_i32(value: int) -> int:
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def compact_json(value) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


# ---------------------------------------------------------------------------------------------
# BSON


class Bson:
    """The few BSON types the sync lines use."""

    @staticmethod
    def cstring(text: str) -> bytes:
        raw = text.encode("utf-8")
        if b"\0" in raw:
            raise ValueError("BSON keys hold no NUL")
        return raw + b"\0"

    @classmethod
    def element(cls, key: str, value) -> bytes:
        name = cls.cstring(key)
        if value is None:
            return b"\x0a" + name
        if isinstance(value, bool):
            return b"\x08" + name + (b"\x01" if value else b"\x00")
        if isinstance(value, int):
            if -(1 << 31) <= value < (1 << 31):
                return b"\x10" + name + struct.pack("<i", value)
            return b"\x12" + name + struct.pack("<q", value)
        if isinstance(value, float):
            return b"\x01" + name + struct.pack("<d", value)
        if isinstance(value, str):
            raw = value.encode("utf-8")
            return b"\x02" + name + struct.pack("<i", len(raw) + 1) + raw + b"\0"
        if isinstance(value, dict):
            return b"\x03" + name + cls.document(value)
        if isinstance(value, (list, tuple)):
            return b"\x04" + name + cls.array(value)
        raise TypeError(f"no BSON type for {type(value).__name__}")

    @classmethod
    def from_elements(cls, elements: bytes) -> bytes:
        return struct.pack("<i", len(elements) + 5) + elements + b"\0"

    @classmethod
    def document(cls, doc: dict) -> bytes:
        return cls.from_elements(b"".join(cls.element(k, v) for k, v in doc.items()))

    @classmethod
    def array(cls, items) -> bytes:
        return cls.from_elements(b"".join(cls.element(str(i), v) for i, v in enumerate(items)))

    @classmethod
    def array_of_documents(cls, docs: list[bytes]) -> bytes:
        return cls.from_elements(
            b"".join(b"\x03" + str(i).encode() + b"\0" + d for i, d in enumerate(docs)))


def bson_line(line: dict) -> bytes:
    """A sync line as the BSON stream has it: op checksums are Doubles."""
    data = line.get("data")
    if isinstance(data, dict) and isinstance(data.get("data"), list):
        ops = [dict(op, checksum=float(op["checksum"])) if isinstance(op.get("checksum"), int)
               else op for op in data["data"]]
        line = dict(line, data=dict(data, data=ops))
    return Bson.document(line)


# ---------------------------------------------------------------------------------------------
# The data set


def row_text(row_id: str, data: dict) -> str:
    """The row as the service sends it: id first, -0 as 0.0, NaN and Infinity as bare tokens."""
    def clean(value):
        if isinstance(value, float) and value == 0.0:
            return 0.0
        return value
    fields = {"id": row_id}
    fields.update((k, clean(v)) for k, v in data.items())
    return json.dumps(fields, separators=(",", ":"), ensure_ascii=False, allow_nan=True)


class Op:
    __slots__ = ("op_id", "op", "table", "row_id", "subkey", "data", "checksum", "cumulative",
                 "_json", "_bson")

    def __init__(self, op_id, op, table, row_id, data, checksum):
        self.op_id = op_id
        self.op = op
        self.table = table
        self.row_id = row_id
        self.subkey = None if op == "CLEAR" else (
            f"{uuid.uuid5(uuid.NAMESPACE_URL, table)}/"
            f"{uuid.uuid5(uuid.NAMESPACE_URL, table + '/' + row_id)}")
        self.data = data
        self.checksum = checksum
        self.cumulative = 0
        self._json = None
        self._bson = None

    def wire(self, bson: bool) -> dict:
        fields = {"op_id": str(self.op_id), "op": self.op}
        if self.op != "CLEAR":
            fields.update(object_type=self.table, object_id=self.row_id)
        fields["checksum"] = float(self.checksum) if bson else self.checksum
        if self.op != "CLEAR":
            fields.update(subkey=self.subkey, data=self.data)
        return fields

    def json_text(self) -> str:
        # Cached: a benchmark's large data set is sent to many streams.
        if self._json is None:
            self._json = compact_json(self.wire(False))
        return self._json

    def bson_document(self) -> bytes:
        if self._bson is None:
            self._bson = Bson.document(self.wire(True))
        return self._bson


def op_checksum(table: str, row_id: str, text: str | None) -> int:
    return zlib.crc32(f"{table}\0{row_id}\0{text if text is not None else '<removed>'}".encode())


class Bucket:
    def __init__(self, name: str, priority: int, stream: str | None = None,
                 parameters: dict | None = None):
        self.name = name
        self.priority = priority
        # The stream the bucket belongs to: a default one (sent to every client that takes
        # defaults) unless it names one, which only clients subscribed to it with the same
        # parameters get.
        self.stream = stream or "global"
        self.default = stream is None
        self.parameters = parameters or {}
        self.ops: list[Op] = []
        self.ids: list[int] = []

    def append(self, op: Op):
        op.cumulative = ((self.ops[-1].cumulative if self.ops else 0) + op.checksum) & 0xFFFFFFFF
        self.ops.append(op)
        self.ids.append(op.op_id)


class BucketView:
    """A bucket as one checkpoint saw it: its first `count` ops."""

    def __init__(self, bucket: Bucket):
        self.bucket = bucket
        self.priority = bucket.priority  # a subscription may override it
        self.subscriptions: list[dict] = []  # which of the request's streams it serves
        self.count = len(bucket.ops)
        self.checksum = to_i32(bucket.ops[-1].cumulative) if bucket.ops else 0
        self.last_op_id = bucket.ids[-1] if bucket.ids else 0

    @property
    def name(self):
        return self.bucket.name

    def entry(self, checksum_delta: int = 0) -> dict:
        return {"bucket": self.name, "checksum": to_i32(self.checksum + checksum_delta),
                "count": self.count, "priority": self.priority,
                "subscriptions": self.subscriptions}

    def ops_after(self, after: int) -> list[Op]:
        start = bisect_right(self.bucket.ids, after, 0, self.count)
        return self.bucket.ops[start:self.count]


def generated_rows(shape: dict) -> list[dict]:
    """Rows of twelve columns, about the size of a real file listing's."""
    table = shape.get("table", "files")
    prefix = shape.get("id_prefix", f"{table}-")
    extra = shape.get("extra", {})
    rows = []
    for i in range(int(shape.get("rows", 1000))):
        name = f"file-{i:07d}.dat"
        data = {"name": name, "path": f"/data/{i % 97:02d}/{name}", "size": (i * 7919) % 10**9,
                "mime": "application/octet-stream", "owner": f"user-{i % 13}",
                "created_at": f"2024-01-{i % 28 + 1:02d}T12:00:00.{i % 1000:03d}Z",
                "updated_at": None, "sha256": hashlib.sha256(name.encode()).hexdigest(),
                "is_dir": i % 17 == 0, "score": i / 7, "version": i % 5 + 1}
        data.update(extra)
        rows.append({"table": table, "id": f"{prefix}{i}", "data": data})
    return rows


class DataSet:
    """Buckets of ops under one global op counter; every change wakes the live streams."""

    def __init__(self):
        self.cond = threading.Condition()
        self.buckets: dict[str, Bucket] = {"global": Bucket("global", DEFAULT_PRIORITY)}
        self.last_op_id = 0
        self.version = 0
        self.write_checkpoints: dict[str, int] = {}

    def _make_op(self, bucket: Bucket, kind: str, row: dict):
        table, row_id = str(row["table"]), str(row["id"])
        text = None
        if kind == "PUT":
            text = row["data_text"] if "data_text" in row else row_text(row_id, row.get("data", {}))
        self.last_op_id += 1
        checksum = row.get("checksum")
        if checksum is None:
            checksum = op_checksum(table, row_id, text)
        bucket.append(Op(self.last_op_id, kind, table, row_id, text, int(checksum) & 0xFFFFFFFF))

    def _changed(self):
        self.version += 1
        self.cond.notify_all()

    def replace(self, data_set: dict):
        layout = dict(data_set.get("buckets") or {})
        generate = data_set.get("generate")
        if generate:
            name = generate.get("bucket", "global")
            rows = layout.get(name, [])
            rows = rows.get("rows", []) if isinstance(rows, dict) else rows
            layout[name] = {"rows": list(rows) + generated_rows(generate),
                            "priority": generate.get("priority", DEFAULT_PRIORITY)}
        with self.cond:
            fresh = {}
            for name, content in layout.items():
                stream, parameters = None, None
                if isinstance(content, dict):
                    rows, priority = content.get("rows", []), content.get("priority")
                    stream, parameters = content.get("stream"), content.get("parameters")
                else:
                    rows, priority = content, None
                bucket = Bucket(name, DEFAULT_PRIORITY if priority is None else int(priority),
                                stream, parameters)
                old = self.buckets.get(name)
                if not data_set.get("fresh") and old and any(op.op != "CLEAR" for op in old.ops):
                    # Clients holding the old bucket drop it and take the new ops.
                    self.last_op_id += 1
                    bucket.append(Op(self.last_op_id, "CLEAR", "", "", None, 0))
                for row in rows:
                    self._make_op(bucket, "PUT", row)
                fresh[name] = bucket
            self.buckets = fresh
            self._changed()

    def apply(self, changes: dict) -> dict:
        default_bucket = changes.get("bucket", "global")
        ops = [dict(row, op="PUT") for row in changes.get("puts", [])]
        ops += [dict(row, op="REMOVE") for row in changes.get("removes", [])]
        ops += changes.get("ops", [])
        for row in ops:
            if str(row["op"]).upper() not in ("PUT", "REMOVE"):
                raise ValueError(f"op {row['op']} is neither PUT nor REMOVE")
        with self.cond:
            for name in changes.get("remove_buckets", []):
                self.buckets.pop(name, None)
            for row in ops:
                name = row.get("bucket", default_bucket)
                bucket = self.buckets.get(name)
                if bucket is None:
                    bucket = self.buckets[name] = Bucket(
                        name, int(row.get("priority", changes.get("priority", DEFAULT_PRIORITY))))
                self._make_op(bucket, str(row["op"]).upper(), row)
            checkpoint = None
            if changes.get("client_id") is not None:
                checkpoint = self._next_write_checkpoint(str(changes["client_id"]))
            self._changed()
            return {"last_op_id": str(self.last_op_id),
                    "write_checkpoint": None if checkpoint is None else str(checkpoint)}

    def _next_write_checkpoint(self, client_id: str) -> int:
        number = self.write_checkpoints.get(client_id, 0) + 1
        self.write_checkpoints[client_id] = number
        return number

    def write_checkpoint(self, client_id: str, number: int | None = None) -> int:
        with self.cond:
            if number is None:
                number = self._next_write_checkpoint(client_id)
            else:
                self.write_checkpoints[client_id] = number
            self._changed()
            return number

    def snapshot(self, client_id: str | None):
        """Views of every bucket, the last op id and the client's write checkpoint, at once."""
        with self.cond:
            views = {name: BucketView(b) for name, b in self.buckets.items()}
            return views, self.last_op_id, self.write_checkpoints.get(client_id), self.version

    def state(self) -> dict:
        views, last, _, version = self.snapshot(None)
        with self.cond:
            checkpoints = {k: str(v) for k, v in self.write_checkpoints.items()}
        return {"last_op_id": str(last), "version": version, "write_checkpoints": checkpoints,
                "buckets": [v.entry() | {"last_op_id": str(v.last_op_id)} for v in views.values()]}


# ---------------------------------------------------------------------------------------------
# Tokens, faults and the request record


class Tokens:
    def __init__(self, tokens):
        self.lock = threading.Lock()
        self.tokens: dict[str, tuple[float | None, str]] = {}
        self.set([{"token": t} for t in tokens], replace=True)

    @staticmethod
    def default_name(token: str) -> str:
        return "token-" + hashlib.sha256(token.encode()).hexdigest()[:12]

    def set(self, entries, replace: bool):
        now = time.monotonic()
        with self.lock:
            if replace:
                self.tokens.clear()
            for entry in entries:
                token = str(entry["token"])
                lifetime = entry.get("expires_in")
                expiry = None if lifetime is None else now + float(lifetime)
                self.tokens[token] = (expiry, str(entry.get("name") or self.default_name(token)))

    def identity(self, token: str) -> str:
        with self.lock:
            known = self.tokens.get(token)
        return known[1] if known else "unknown-" + self.default_name(token)[6:]

    def expiry(self, token: str):
        """(known, expiry time or None)."""
        with self.lock:
            known = self.tokens.get(token)
        return (False, None) if known is None else (True, known[0])


def parse_authorization(header: str | None):
    """(scheme, token) of an Authorization header, or (None, None)."""
    if not header:
        return None, None
    scheme, _, token = header.strip().partition(" ")
    if scheme.lower() not in ("token", "bearer") or not token.strip():
        return scheme, None
    return scheme, token.strip()


STREAM_FAULTS = {"cut_mid_line", "cut_mid_checkpoint", "stall", "malformed_line", "bad_checksum",
                 "replay"}
REQUEST_FAULTS = {"status", "unauthorized"}


class Faults:
    """Armed faults; each is used up by the streams or requests it hits."""

    def __init__(self):
        self.lock = threading.Lock()
        self.armed: list[dict] = []

    def arm(self, fault: dict):
        kind = fault.get("kind")
        if kind not in STREAM_FAULTS | REQUEST_FAULTS:
            raise ValueError(f"unknown fault kind {kind!r}")
        if kind == "replay":
            with open(fault["file"], "rb"):
                pass
        with self.lock:
            self.armed.append(dict(fault, count=int(fault.get("count", 1))))

    def clear(self):
        with self.lock:
            self.armed.clear()

    def _take(self, match) -> list[dict]:
        taken = []
        with self.lock:
            for fault in self.armed:
                if match(fault):
                    taken.append(dict(fault))
                    fault["count"] -= 1
            self.armed = [f for f in self.armed if f["count"] > 0]
        return taken

    def for_request(self, path: str) -> dict | None:
        taken = self._take(lambda f: f["kind"] in REQUEST_FAULTS and f.get("path", path) == path)
        return taken[0] if taken else None

    def for_stream(self) -> list[dict]:
        return self._take(lambda f: f["kind"] in STREAM_FAULTS)

    def pending(self) -> list[dict]:
        with self.lock:
            return [dict(f) for f in self.armed]


class RequestLog:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries: list[dict] = []
        self.seq = 0

    def add(self, entry: dict) -> dict:
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            self.entries.append(entry)
        return entry

    def since(self, seq: int) -> list[dict]:
        with self.lock:
            return [dict(e) for e in self.entries if e["seq"] > seq]

    def clear(self):
        with self.lock:
            self.entries.clear()


# ---------------------------------------------------------------------------------------------
# The stream writer


class StreamEnded(Exception):
    """The stream is over: the client went away, or a fault or the service ended it."""


class StreamWriter:
    """Frames lines (NDJSON or BSON, maybe gzip) into HTTP chunks and plays the armed faults."""

    def __init__(self, handler, bson: bool, gzip: bool, faults: list[dict]):
        self.handler = handler
        self.bson = bson
        self.compressor = zlib.compressobj(6, zlib.DEFLATED, 31) if gzip else None
        self.faults = faults
        self.lines = 0
        self.data_lines = 0
        self.lock = threading.Lock()

    def fault(self, kind: str) -> dict | None:
        return next((f for f in self.faults if f["kind"] == kind), None)

    def _chunk(self, payload: bytes):
        if not payload:
            return
        try:
            self.handler.wfile.write(b"%x\r\n%s\r\n" % (len(payload), payload))
        except OSError as error:
            raise StreamEnded("client went away") from error

    def _compress(self, raw: bytes) -> bytes:
        if self.compressor is None:
            return raw
        # A sync flush per line: live lines must reach the client now, not with the next ones.
        return self.compressor.compress(raw) + self.compressor.flush(zlib.Z_SYNC_FLUSH)

    def encode(self, line) -> bytes:
        if isinstance(line, (bytes, bytearray)):
            return bytes(line)
        if isinstance(line, DataLine):
            return line.bson() if self.bson else line.ndjson().encode() + b"\n"
        if self.bson:
            return bson_line(line)
        return compact_json(line).encode() + b"\n"

    def send(self, line, is_data: bool = False):
        with self.lock:
            self._before_line()
            raw = self._compress(self.encode(line))
            cut = self.fault("cut_mid_line")
            if cut and self.lines == int(cut.get("after_lines", 1)):
                self._chunk(raw[: max(1, len(raw) // 2)])
                self.end(clean=False)
            self._chunk(raw)
            self.lines += 1
            if is_data:
                self.data_lines += 1

    def _before_line(self):
        stall = self.fault("stall")
        if stall and self.lines == int(stall.get("after_lines", 0)) and not stall.get("done"):
            stall["done"] = True
            self.handler.server.service.sleep(float(stall.get("seconds", 1)))
        cut = self.fault("cut_mid_checkpoint")
        if cut and self.data_lines >= int(cut.get("after_data_lines", 1)) and self.lines > 0:
            self.end(clean=cut.get("end", "drop") == "eof")
        broken = self.fault("malformed_line")
        if broken and self.lines == int(broken.get("after_lines", 1)) and not broken.get("done"):
            broken["done"] = True
            # BSON: a whole document with an element of no known type.
            bad = (Bson.from_elements(b"\x7fbroken\0") if self.bson
                   else b'{"data":{"bucket":"global","data":[{"op_id":\n')
            self._chunk(self._compress(bad))

    def end(self, clean: bool):
        if clean:
            tail = self.compressor.flush(zlib.Z_FINISH) if self.compressor else b""
            self._chunk(tail)
            try:
                self.handler.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
        else:
            self.handler.drop_connection()
        raise StreamEnded("ended clean" if clean else "connection dropped")


class DataLine:
    """A data line built from cached op encodings."""

    def __init__(self, bucket: str, after: int, ops: list[Op], has_more: bool):
        self.bucket, self.after, self.ops, self.has_more = bucket, after, ops, has_more

    def ndjson(self) -> str:
        return ('{"data":{"bucket":%s,"after":"%d","has_more":%s,"data":[%s],"next_after":"%d"}}'
                % (compact_json(self.bucket), self.after, "true" if self.has_more else "false",
                   ",".join(op.json_text() for op in self.ops), self.ops[-1].op_id))

    def bson(self) -> bytes:
        inner = Bson.from_elements(
            Bson.element("bucket", self.bucket) + Bson.element("after", str(self.after))
            + Bson.element("has_more", self.has_more)
            + b"\x04data\0" + Bson.array_of_documents([op.bson_document() for op in self.ops])
            + Bson.element("next_after", str(self.ops[-1].op_id)))
        return Bson.from_elements(b"\x03data\0" + inner)


# ---------------------------------------------------------------------------------------------
# One sync stream


class SyncStream:
    def __init__(self, service, handler, request: dict, token: str, writer: StreamWriter):
        self.service = service
        self.handler = handler
        self.writer = writer
        self.token = token
        self.client_id = request.get("client_id")
        self.positions: dict[str, int] = {}
        for held in request.get("buckets") or []:
            try:
                self.positions[str(held["name"])] = int(held.get("after") or 0)
            except (KeyError, TypeError, ValueError):
                continue
        streams = request.get("streams") or {}
        self.include_defaults = streams.get("include_defaults", True) is not False
        self.requested = [s for s in streams.get("subscriptions") or [] if isinstance(s, dict)]
        self.sent: dict[str, tuple[int, int]] = {}
        self.sent_write_checkpoint = None
        self.closing = None

    def visible(self, views: dict) -> dict:
        """The buckets this client's streams hold, each naming the streams it serves."""
        defaults = self.default_streams(views)
        shown = {}
        for name, view in views.items():
            bucket = view.bucket
            if bucket.default:
                if self.include_defaults:
                    view.subscriptions = [{"default": defaults.index(bucket.stream)}]
                    shown[name] = view
                continue
            for index, wanted in enumerate(self.requested):
                if (wanted.get("stream") == bucket.stream
                        and (wanted.get("parameters") or {}) == bucket.parameters):
                    view.subscriptions.append({"sub": index})
                    if wanted.get("override_priority") is not None:
                        view.priority = int(wanted["override_priority"])
            if view.subscriptions:
                shown[name] = view
        return shown

    def default_streams(self, views: dict) -> list[str]:
        if not self.include_defaults:
            return []
        return sorted({v.bucket.stream for v in views.values() if v.bucket.default})

    def snapshot(self):
        views, last_op_id, write_checkpoint, version = self.service.data.snapshot(self.client_id)
        return self.visible(views), last_op_id, write_checkpoint, version, views

    def run(self):
        config = self.service.config
        views, last_op_id, write_checkpoint, version, every = self.snapshot()
        fault = self.writer.fault("bad_checksum")
        delta = int(fault.get("delta", 1)) if fault else 0
        checkpoint = {"last_op_id": str(last_op_id),
                      "buckets": [v.entry(delta) for v in views.values()],
                      "streams": [{"name": name, "is_default": True, "errors": []}
                                  for name in self.default_streams(every)]
                      + [{"name": str(wanted.get("stream")), "is_default": False, "errors": []}
                         for wanted in self.requested]}
        if write_checkpoint is not None:
            checkpoint["write_checkpoint"] = str(write_checkpoint)
        self.writer.send({"checkpoint": checkpoint})
        self._send_data(list(views.values()), last_op_id)
        self._mark_sent(views, write_checkpoint)

        last_keepalive = time.monotonic()
        data = self.service.data
        while True:
            with data.cond:
                while not self.service.stopping and self.closing is None:
                    if data.version != version:
                        break
                    now = time.monotonic()
                    next_keepalive = last_keepalive + config["keepalive"]
                    wake = min(next_keepalive, self._expiry_check(now))
                    if now >= wake:
                        break
                    data.cond.wait(wake - now)
            self.end_if_asked()
            now = time.monotonic()
            if data.version != version:
                views, last_op_id, write_checkpoint, version, _ = self.snapshot()
                self._send_diff(views, last_op_id, write_checkpoint)
            remaining = self._token_remaining(now)
            if (now >= last_keepalive + config["keepalive"]
                    or (remaining is not None and remaining <= 0)):
                self._keepalive(remaining)
                last_keepalive = now

    def end_if_asked(self):
        if self.service.stopping:
            self.writer.end(clean=True)
        if self.closing is not None:
            self.writer.end(clean=self.closing == "eof")

    def _token_remaining(self, now: float):
        known, expiry = self.service.tokens.expiry(self.token)
        if not known:
            return 0.0
        return None if expiry is None else expiry - now

    def _expiry_check(self, now: float) -> float:
        remaining = self._token_remaining(now)
        return now + 3600 if remaining is None else now + max(remaining, 0.0)

    def _keepalive(self, remaining):
        seconds = NO_EXPIRY_SECONDS if remaining is None else math.floor(remaining)
        self.writer.send({"token_expires_in": seconds})
        if remaining is not None and remaining <= 0:
            self.service.sleep(self.service.config["expiry_grace"])
            self.writer.end(clean=True)

    def _mark_sent(self, views, write_checkpoint):
        for name, view in views.items():
            self.sent[name] = (view.checksum, view.count)
            self.positions[name] = view.last_op_id
        for name in list(self.sent):
            if name not in views:
                del self.sent[name]
        self.sent_write_checkpoint = write_checkpoint

    def _send_diff(self, views, last_op_id, write_checkpoint):
        updated = [v for n, v in views.items() if self.sent.get(n) != (v.checksum, v.count)]
        removed = [n for n in self.sent if n not in views]
        if not updated and not removed and write_checkpoint == self.sent_write_checkpoint:
            return
        diff = {"last_op_id": str(last_op_id)}
        if write_checkpoint is not None:
            diff["write_checkpoint"] = str(write_checkpoint)
        diff.update(removed_buckets=removed, updated_buckets=[v.entry() for v in updated])
        self.writer.send({"checkpoint_diff": diff})
        self._send_data(updated, last_op_id)
        self._mark_sent(views, write_checkpoint)

    def _send_data(self, views: list[BucketView], last_op_id: int):
        per_line = self.service.config["ops_per_line"]
        levels = sorted({v.priority for v in views})
        for level in levels:
            for view in (v for v in views if v.priority == level):
                after = self.positions.get(view.name, 0)
                ops = view.ops_after(after)
                for start in range(0, len(ops), per_line):
                    part = ops[start:start + per_line]
                    line = DataLine(view.name, after, part, start + per_line < len(ops))
                    self.writer.send(line, is_data=True)
                    after = part[-1].op_id
            if level != levels[-1]:
                self.writer.send({"partial_checkpoint_complete": {
                    "last_op_id": str(last_op_id), "priority": level}})
        self.writer.send({"checkpoint_complete": {"last_op_id": str(last_op_id)}})


# ---------------------------------------------------------------------------------------------
# HTTP


def error_body(status: int, code: str, description: str, name: str) -> dict:
    return {"error": {"code": code, "status": status, "description": description, "name": name}}


AUTH_ERRORS = {
    "PSYNC_S2106": "Authentication required",
    "PSYNC_S2101": "Could not verify token",
    "PSYNC_S2103": "Token has expired",
}


def accepts_bson(accept: str) -> bool:
    """BSON when the client ranks it at least as high as NDJSON."""
    quality = {}
    for part in (accept or "").split(","):
        media, *params = [p.strip() for p in part.split(";")]
        q = 1.0
        for param in params:
            key, _, value = param.partition("=")
            if key.strip() == "q":
                try:
                    q = float(value)
                except ValueError:
                    q = 0.0
        quality[media.lower()] = q
    bson = quality.get("application/vnd.powersync.bson-stream", 0.0)
    ndjson = quality.get("application/x-ndjson", 0.0)
    return bson > 0 and bson >= ndjson


def accepts_gzip(accept_encoding: str) -> bool:
    for part in (accept_encoding or "").split(","):
        coding, *params = [p.strip() for p in part.split(";")]
        if coding.lower() == "gzip":
            return not any(p.replace(" ", "") in ("q=0", "q=0.0") for p in params)
    return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestSyncService/1"

    def log_message(self, format, *args):
        if self.server.service.verbose:
            super().log_message(format, *args)

    @property
    def service(self) -> "Service":
        return self.server.service

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    # -- plumbing

    def read_body(self) -> bytes:
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_json(self, status: int, body: dict, headers: dict | None = None):
        raw = compact_json(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(raw)))
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(raw)
        if self.entry is not None:
            self.entry["status"] = status

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def dispatch(self):
        url = urlsplit(self.path)
        self.route_path = url.path
        self.query = dict(parse_qsl(url.query, keep_blank_values=True))
        raw = self.read_body()
        self.body = None
        if raw:
            try:
                self.body = json.loads(raw)
            except ValueError:
                self.body = None
        self.entry = None
        if url.path.startswith("/test/"):
            try:
                self.control(url.path)
            except (KeyError, TypeError, ValueError, OSError) as error:
                self.send_json(400, {"error": f"{type(error).__name__}: {error}"})
            return
        self.entry = self.record(raw)
        self.serve_protocol(url.path)

    def record(self, raw: bytes) -> dict:
        headers = {}
        for key, value in self.headers.items():
            if key.lower() != "authorization":
                headers[key] = f"{headers[key]}, {value}" if key in headers else value
        scheme, token = parse_authorization(self.headers.get("Authorization"))
        auth = {"present": "Authorization" in self.headers, "scheme": scheme,
                "token": self.service.tokens.identity(token) if token else None}
        entry = {"method": self.command, "path": self.route_path, "query": self.query,
                 "headers": headers, "authorization": auth, "status": None}
        if self.body is not None:
            entry["body"] = self.body
        elif raw:
            entry["body_text"] = raw.decode("utf-8", "replace")
        return self.service.requests.add(entry)

    # -- the protocol

    def authorize(self) -> str | None:
        """The request's token, or None once a 401 has been sent."""
        _, token = parse_authorization(self.headers.get("Authorization"))
        code = None
        if token is None:
            code = "PSYNC_S2106"
        else:
            known, expiry = self.service.tokens.expiry(token)
            if not known:
                code = "PSYNC_S2101"
            elif expiry is not None and time.monotonic() >= expiry:
                code = "PSYNC_S2103"
        if code is None:
            return token
        self.send_unauthorized(code)
        return None

    def send_unauthorized(self, code: str):
        self.send_json(401, error_body(401, code, AUTH_ERRORS.get(code, "Unauthorized"),
                                       "AuthorizationError"))

    def serve_protocol(self, path: str):
        if path.startswith("/probes/"):
            if path in ("/probes/liveness", "/probes/startup", "/probes/readiness"):
                return self.send_json(200, {"ready": True, "started": True})
            return self.send_json(404, {"error": "not found"})
        fault = self.service.faults.for_request(path)
        if fault and fault["kind"] == "status":
            status = int(fault.get("status", 503))
            return self.send_json(status, error_body(status, "PSYNC_S0001", "Injected failure",
                                                     "ServiceError"))
        if fault and fault["kind"] == "unauthorized":
            return self.send_unauthorized(fault.get("code", "PSYNC_S2101"))
        routes = {("POST", "/sync/stream"): self.sync_stream,
                  ("GET", "/write-checkpoint2.json"): self.write_checkpoint,
                  ("POST", "/sync/checkpoint-request"): self.checkpoint_request}
        route = routes.get((self.command, path))
        if route is None:
            return self.send_json(404, error_body(404, "PSYNC_S0404", "Not found", "NotFound"))
        token = self.authorize()
        if token is not None:
            route(token)

    def write_checkpoint(self, _token):
        client_id = self.query.get("client_id")
        if not client_id:
            return self.send_json(400, error_body(400, "PSYNC_S2001", "client_id required",
                                                  "ValidationError"))
        number = self.service.data.write_checkpoint(client_id)
        self.send_json(200, {"data": {"write_checkpoint": str(number)}})

    def checkpoint_request(self, _token):
        body = self.body if isinstance(self.body, dict) else {}
        try:
            client_id, number = str(body["client_id"]), int(body["checkpoint_request_id"])
        except (KeyError, TypeError, ValueError):
            return self.send_json(400, error_body(400, "PSYNC_S2001",
                                                  "client_id and checkpoint_request_id required",
                                                  "ValidationError"))
        self.service.data.write_checkpoint(client_id, number)
        self.send_json(200, {"data": {"checkpoint_request_id": str(number)}})

    def sync_stream(self, token: str):
        request = self.body if isinstance(self.body, dict) else None
        if request is None:
            return self.send_json(400, error_body(400, "PSYNC_S2001", "JSON body required",
                                                  "ValidationError"))
        faults = self.service.faults.for_stream()
        replay = next((f for f in faults if f["kind"] == "replay"), None)
        bson = accepts_bson(self.headers.get("Accept"))
        if replay:
            bson = replay.get("format", "ndjson") == "bson"
        gzip = accepts_gzip(self.headers.get("Accept-Encoding"))
        self.entry["status"] = 200
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.powersync.bson-stream" if bson
                         else "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("x-accel-buffering", "no")
        self.send_header("Cache-Control", "no-store")
        if gzip:
            self.send_header("Content-Encoding", "gzip")
        self.end_headers()
        writer = StreamWriter(self, bson, gzip, faults)
        stream = SyncStream(self.service, self, request, token, writer)
        self.service.streams_opened(stream)
        try:
            if replay:
                self.replay(stream, replay)
            else:
                stream.run()
        except StreamEnded:
            pass
        finally:
            self.service.streams_closed(stream)
            self.close_connection = True

    def replay(self, stream: SyncStream, fault: dict):
        writer = stream.writer
        with open(fault["file"], "rb") as capture:
            lines = capture.read().splitlines(keepends=True)
        for line in lines:
            if writer.bson:
                if line.strip():
                    writer.send(bson_line(json.loads(line)))
            else:
                writer.send(line)
            self.service.sleep(float(fault.get("line_delay", 0)))
        if fault.get("then", "keep_open") == "close":
            writer.end(clean=True)
        # Open and silent until the client leaves or the service ends it.
        while True:
            stream.end_if_asked()
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable:
                try:
                    if not self.connection.recv(1, socket.MSG_PEEK):
                        raise StreamEnded("client went away")
                except OSError as error:
                    raise StreamEnded("client went away") from error
                self.service.sleep(0.1)

    # -- the control API

    def control(self, path: str):
        service, body = self.service, self.body if isinstance(self.body, dict) else {}
        if path == "/test/requests":
            if self.command == "DELETE":
                service.requests.clear()
                return self.send_json(200, {"cleared": True})
            return self.send_json(200, {"requests": service.requests.since(
                int(self.query.get("since", 0)))})
        if path == "/test/state":
            return self.send_json(200, service.state())
        if self.command != "POST":
            return self.send_json(405, {"error": "POST expected"})
        if path == "/test/data":
            service.data.replace(body)
            return self.send_json(200, service.data.state())
        if path == "/test/changes":
            return self.send_json(200, service.data.apply(body))
        if path == "/test/tokens":
            service.tokens.set(body.get("tokens", []), replace=body.get("replace", True))
            return self.send_json(200, {"ok": True})
        if path == "/test/config":
            service.configure(body)
            return self.send_json(200, dict(service.config))
        if path == "/test/faults":
            if body.get("clear"):
                service.faults.clear()
            for fault in body.get("faults", [body] if "kind" in body else []):
                service.faults.arm(fault)
            return self.send_json(200, {"armed": service.faults.pending()})
        if path == "/test/close-streams":
            return self.send_json(200, {"closed": service.close_streams(body.get("end", "eof"))})
        self.send_json(404, {"error": "unknown control endpoint"})


class Service:
    def __init__(self, keepalive: float, tokens):
        self.data = DataSet()
        self.tokens = Tokens(tokens)
        self.faults = Faults()
        self.requests = RequestLog()
        self.config = {"keepalive": keepalive, "expiry_grace": 0.5, "ops_per_line": 1000}
        self.streams: list[SyncStream] = []
        self.streams_lock = threading.Lock()
        self.stopping = False
        self.stopped = threading.Event()
        self.verbose = False

    def configure(self, settings: dict):
        for key, value in settings.items():
            if key not in self.config:
                raise KeyError(key)
            self.config[key] = int(value) if key == "ops_per_line" else float(value)
            if self.config["ops_per_line"] < 1:
                raise ValueError("ops_per_line must be at least 1")
        with self.data.cond:
            self.data.cond.notify_all()

    def sleep(self, seconds: float):
        self.stopped.wait(seconds)

    def streams_opened(self, stream):
        with self.streams_lock:
            self.streams.append(stream)

    def streams_closed(self, stream):
        with self.streams_lock:
            if stream in self.streams:
                self.streams.remove(stream)

    def close_streams(self, end: str) -> int:
        with self.streams_lock:
            streams = list(self.streams)
        for stream in streams:
            stream.closing = end
        with self.data.cond:
            self.data.cond.notify_all()
        return len(streams)

    def stop(self):
        self.stopping = True
        self.stopped.set()
        with self.data.cond:
            self.data.cond.notify_all()

    def state(self) -> dict:
        with self.streams_lock:
            streams = [{"client_id": s.client_id, "token": self.tokens.identity(s.token),
                        "format": "bson" if s.writer.bson else "ndjson",
                        "lines": s.writer.lines} for s in self.streams]
        return self.data.state() | {"streams": streams, "config": dict(self.config),
                                    "faults": self.faults.pending()}


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Test sync service")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--keepalive", type=float, default=20.0, help="seconds between keepalives")
    parser.add_argument("--token", action="append", help="an accepted token (default test-token)")
    parser.add_argument("--exit-on-stdin-eof", action="store_true",
                        help="stop when stdin reaches its end")
    parser.add_argument("--verbose", action="store_true", help="log each request to stderr")
    args = parser.parse_args(argv)

    service = Service(args.keepalive, args.token or ["test-token"])
    service.verbose = args.verbose
    server = Server(("127.0.0.1", args.port), Handler)
    server.service = service
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    if args.exit_on_stdin_eof:
        def watch_stdin():
            # Unbuffered: a buffered reader blocked at exit would abort the interpreter.
            while os.read(sys.stdin.fileno(), 4096):
                pass
            done.set()
        threading.Thread(target=watch_stdin, daemon=True).start()
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                              daemon=True)
    thread.start()
    print(f"PORT {server.server_address[1]}", flush=True)
    done.wait()
    service.stop()
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
