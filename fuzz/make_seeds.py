#!/usr/bin/env python3
"""Writes the seed and regression inputs of the fuzz targets (fuzz/seeds/<target>/,
fuzz/regressions/<target>/) from the valid messages the tests use and the reproducers of past
findings. Run it again after changing it; the files it writes are committed."""

import base64
import json
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def write(kind, target, name, data):
    folder = os.path.join(HERE, kind, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def seed(target, name, data):
    write("seeds", target, name, data)


def regression(target, name, data):
    write("regressions", target, name, data)


def p256_public_key():
    """An uncompressed X9.63 P-256 public key (65 bytes), made by the openssl tool."""
    pem = subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout"],
                         check=True, capture_output=True).stdout
    der = subprocess.run(["openssl", "ec", "-pubout", "-outform", "DER", "-conv_form",
                          "uncompressed"], input=pem, check=True, capture_output=True).stdout
    return der[-65:]


def b64(data):
    return base64.b64encode(data).decode()


NESTED = '{"x":' + "[" * 20000 + "]" * 20000 + ',"y":0}'

# --- Hellos -----------------------------------------------------------------------------------
key = p256_public_key()
client_hello = b"TSRN" + bytes([1, 1]) + bytes(range(0x00, 0x10)) + key + bytes(range(0x80, 0xA0))
seed("hello_host", "pair", client_hello)
seed("hello_host", "resume", b"TSRN" + bytes([1, 0]) + bytes(16) + key + bytes(32))
seed("hello_host", "longer", client_hello + b"extra")
seed("hello_host", "zeros-key", client_hello[:22] + bytes(65) + client_hello[87:])
seed("hello_host", "version-2", b"TSRN" + bytes([2, 1]) + client_hello[6:])
host = bytes(range(0x10, 0x20))
accepted = b"TSRN" + bytes([1, 0]) + host + p256_public_key() + bytes(range(0xE0, 0x100))
for mode in (0, 1):
    seed("hello_client", "accepted-%d" % mode, bytes([mode, 32]) + bytes(32) + accepted)
    seed("hello_client", "rejected-%d" % mode,
         bytes([mode, 0]) + b"TSRN" + bytes([1, 1]) + host + bytes(97))
seed("hello_client", "other-host", bytes([0, 0]) + b"TSRN" + bytes([1, 0]) + bytes(16) + accepted[22:])
seed("hello_client", "not-ours", bytes([0, 0]) + b"HTTP/1.1 400 Bad Request\r\n\r\n")

# --- Byte reader and records -------------------------------------------------------------------
seed("byte_reader", "all-reads", bytes([7, 0, 1, 2, 3, 4 | 8 * 8, 5 | 8 * 3, 6]) + bytes(range(40)))
seed("byte_reader", "short", bytes([3, 2, 2, 2]) + b"\x01\x02\x03")
seed("record_open", "short", bytes([0]) + bytes(15))
seed("record_open", "tag-only", bytes([1]) + bytes(16))
seed("record_open", "record", bytes([2]) + bytes(range(64)))

# --- Pairing codes ---------------------------------------------------------------------------------
for name, text in [("plain", "7K3MQ9XZ"), ("typed", "7k3m-q9xz"), ("lookalikes", "oIlU 0ILV"),
                   ("accents", "7K3M\u00c9Q9XZ"), ("spaces", " 7K3M Q9XZ \t"),
                   ("other-script", "\u0417\u041a3MQ9XZ")]:
    seed("pairing_code_normalize", name, text)

# --- JSON and relay texts --------------------------------------------------------------------------
device = "0123456789abcdef0123456789abcdef"
channel = "fedcba9876543210fedcba9876543210"
relay_texts = {
    "standby": '{"standby":["%s","short"]}' % device.upper(),
    "standby-empty": '{"standby":[]}',
    "woke": '{"woke":"%s","ok":true}' % device,
    "woke-unsure": '{"woke":"%s","ok":"yes"}' % device,
    "open": '{"open":"%s"}' % channel,
    "open-upper": '{"open":"%s"}' % channel.upper(),
    "mixed": '{"standby":[1,"%s"],"woke":"%s","open":"%s"}' % (device, device, channel),
    "pong": "pong",
    "array": '["standby"]',
    "not-json": "not json",
}
for name, text in relay_texts.items():
    seed("relay_control_text", name, text)
    seed("json_parse", "relay-" + name, text)
regression("relay_control_text", "nested-20000", NESTED)
json_texts = {
    "host-info": '{"name":"Test Host","hostId":"%s","version":"9.8.7","caps":["input","files"],'
                 '"relay":{"url":"wss:\\/\\/relay.invalid\\/v1\\/phone\\/ab","room":"ab"},'
                 '"os":"linux","desktop":"gnome"}' % device,
    "numbers": '{"w":1920.0,"h":"tall","n":-1,"f":0.1,"e":1e2,"big":18446744073709551615,'
               '"neg":-9223372036854775808,"tiny":5e-324}',
    "order": ' {"z":1,"a":[true,null],"m":{"k":"v\\/w"},"n":1e2} ',
    "unicode": '{"name":"K\\u00fcche \\ud83d\\ude00 \u00e9"}',
    "scalar": "42",
    "deep-64": '{"x":' + "[" * 63 + "]" * 63 + "}",
    # One element past the array limit, then a repeated key.
    "long-array": '{"have":[' + ",".join("[%d,1]" % i for i in range(4001)) + '],"k":1,"k":{}}',
}
for name, text in json_texts.items():
    seed("json_parse", name, text)
regression("json_parse", "nested-20000", NESTED)
regression("json_parse", "nested-65", '{"x":' + "[" * 64 + "]" * 64 + "}")

# --- pairing.json ------------------------------------------------------------------------------------
def store(devices, host_id=bytes(range(16)), **extra):
    root = {"hostId": b64(host_id), "devices": devices, "relaySecret": b64(bytes([7]) * 32)}
    root.update(extra)
    return json.dumps(root, separators=(",", ":"))


def entry(id_=device, key_=bytes([9]) * 32, **extra):
    item = {"id": id_, "name": "Phone", "key": b64(key_), "pairedAt": 100.5}
    item.update(extra)
    return item


seed("pairing_store_load", "two-devices",
     store([entry(), entry("abcdefabcdefabcdefabcdefabcdefab", lastSeen=200, kind="mac")]))
seed("pairing_store_load", "relay-off", store([], relayOff=True))
seed("pairing_store_load", "short-secret", store([entry()], relaySecret=b64(bytes(31))))
seed("pairing_store_load", "no-devices", '{"hostId":"AAAAAAAAAAAAAAAAAAAAAA==","devices":[]}')
seed("pairing_store_load", "broken", '{"hostId":')
regression("pairing_store_load", "nested-20000", NESTED)
regression("pairing_store_load", "empty-host-id", store([entry()], host_id=b""))
regression("pairing_store_load", "empty-key", store([entry(key_=b"")]))
regression("pairing_store_load", "short-key", store([entry(key_=b"abc")]))
regression("pairing_store_load", "long-key", store([entry(key_=bytes(33))]))
regression("pairing_store_load", "bad-id", store([entry(id_="not an id\u0007\n")]))
regression("pairing_store_load", "upper-id", store([entry(id_=device.upper())]))
regression("pairing_store_load", "duplicate-id", store([entry(), entry(key_=bytes(32))]))
# "AB==" decoded, and re-encoded as "AA==": a second spelling of the same key.
regression("pairing_store_load", "padding-bits", store([], host_id=b"").replace('""', '"AB=="', 1))

# --- WebSocket frames from the relay (server frames are not masked) ---------------------------------
def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    else:
        head += bytes([126]) + struct.pack(">H", len(payload))
    return head + payload


seed("web_socket_connection", "text", frame(1, b'{"open":"%s"}' % channel.encode()))
seed("web_socket_connection", "binary", frame(2, bytes(range(200))))
seed("web_socket_connection", "ping-then-close",
     frame(9, b"p") + frame(8, struct.pack(">H", 1000) + b"bye"))
seed("web_socket_connection", "fragmented-text",
     frame(1, b"h", fin=False) + frame(0, b"e", fin=False) + frame(0, b"y"))
seed("web_socket_connection", "utf8-text", frame(1, "K\u00fcche".encode()))
seed("web_socket_connection", "replaced", frame(8, struct.pack(">H", 4000) + b"replaced"))

# Invalid UTF-8 that Beast 1.81 delivered as text when the last fragment was empty.
write("regressions", "web_socket_connection", "utf8-empty-last-fragment",
      frame(1, b"p\xd8", fin=False) + frame(0, b""))

# --- Input records into the injector -----------------------------------------------------------
# Op codes as input_injector.cc reads them: 0 key, 1 button, 3 absolute move, 8 scroll, 6 type.
seed("input_injector", "keys",
     bytes([0, 0, 0x38, 1, 0, 0x02, 0, 0, 0]) + bytes([0, 0, 0x00, 1, 0, 0, 0, 0, 0, 0]) +
     bytes([0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0]))
seed("input_injector", "click-drag",
     bytes([1, 0, 1, 1, 5]) + bytes([3]) + struct.pack(">ff", 0.5, 0.25) + bytes([5]) +
     bytes([1, 0, 0, 1, 5]))
seed("input_injector", "scroll",
     bytes([8]) + struct.pack(">ff", 0, -12.5) + bytes([1, 0, 16]) +
     bytes([8]) + struct.pack(">ff", 0, -3) + bytes([4, 0, 16]) +
     bytes([8]) + struct.pack(">ff", 0, -1) + bytes([0, 1, 16]))
seed("input_injector", "type", bytes([6, 0, 0, 0, 0x41, 1, 7, 5]) + b"p\xc3\xa4ss")

# --- rtnetlink ------------------------------------------------------------------------------------------
def nlmsg(kind, body, flags=2):
    return struct.pack("=IHHII", 16 + len(body), kind, flags, 1, 0) + body


def rtattr(kind, data):
    length = 4 + len(data)
    return struct.pack("=HH", length, kind) + data + bytes((4 - length % 4) % 4)


IFF_UP, IFF_RUNNING, IFF_LOOPBACK = 0x1, 0x40, 0x8
link = nlmsg(16, struct.pack("=BBHiII", 0, 0, 1, 2, IFF_UP | IFF_RUNNING, 0) +
             rtattr(3, b"eth0\0"))
loop = nlmsg(16, struct.pack("=BBHiII", 0, 0, 772, 1, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, 0) +
             rtattr(3, b"lo\0"))
addr4 = nlmsg(20, struct.pack("=BBBBI", 2, 24, 0, 0, 2) + rtattr(1, bytes([192, 168, 1, 7])) +
              rtattr(2, bytes([192, 168, 1, 7])))
addr6 = nlmsg(20, struct.pack("=BBBBI", 10, 64, 0, 0, 2) +
              rtattr(1, bytes([0x20, 0x01, 0x0d, 0xb8]) + bytes(11) + bytes([1])))
done = nlmsg(3, struct.pack("=i", 0))


def datagrams(*parts):
    out = b""
    for part in parts:
        out += struct.pack(">H", len(part)) + part + bytes([0])
    return out


seed("netlink_route_state", "dump", datagrams(loop + link + done, addr4 + addr6 + done))
seed("netlink_route_state", "remove", datagrams(link + addr4 + done, nlmsg(21, addr4[16:])))
seed("netlink_route_state", "error", datagrams(nlmsg(2, struct.pack("=i", -105) + link[:16])))

# --- Stream: VIEW_REGION, peer JSON and EDID ----------------------------------------------------
seed("stream_peer", "view-region", struct.pack(">ffffIIBH", 0.25, 0.25, 0.5, 0.5, 1280, 720, 1, 7))
seed("stream_peer", "view-region-24", struct.pack(">ffffII", 0, 0, 1, 1, 1920, 1080))
seed("stream_peer", "settings", '{"fps":30.0,"zoom":2,"uiScale":1.5,"codec":"hevc","audio":true,'
                                '"video":true,"resolution":"high","displayMode":"extend",'
                                '"path":"relay","follow":true}')
seed("stream_peer", "settings-clamped", '{"fps":9223372036854775807,"zoom":0,"uiScale":-1e30}')
seed("stream_peer", "client-info",
     '{"decoders":["avc","hevc"],"maxPixels":8294400,"viewport":{"w":1180,"h":820,"dpi":264},'
     '"settings":{"fps":60},"localCursor":true,"regions":1,'
     '"view":{"x":0.1,"y":0.2,"w":0.5,"h":0.5,"pw":1180,"ph":820},"displays":true,'
     '"display":"37D8832A-2D66-02CA-B9F7-8F30A301B230"}')
seed("stream_peer", "display-select", '{"uuid":"37D8832A-2D66-02CA-B9F7-8F30A301B230","id":-5.5}')
edid = bytearray(128)
edid[0:8] = bytes([0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0])
edid[72:90] = bytes([0, 0, 0, 0xFC, 0]) + b"DELL U2720Q\n "
seed("stream_peer", "edid", bytes(edid))
edid[72:90] = bytes([0, 0, 0, 0xFC, 0]) + b"ABCDEFGHIJKLM"
seed("stream_peer", "edid-full-name", bytes(edid))

# --- Displays: the stored arrangement and the helper's lines -------------------------------------
crtc = {"crtc": 63, "mode": 68, "x": 0, "y": 0, "rotation": 1, "outputs": [65],
        "matrix": [65536, 0, 0, 0, 65536, 0, 0, 0, 65536], "filter": "", "width": 1920,
        "height": 1080}
arrangement = {"marker": "9f1c2e", "width": 3840, "height": 1080, "mmWidth": 1016,
               "mmHeight": 285, "primary": 65, "crtcs": [crtc, dict(crtc, crtc=64, x=1920,
                                                                     outputs=[], mode=0)]}
seed("display_helper_input", "arrangement", json.dumps(arrangement))
seed("display_helper_input", "arrangement-empty",
     json.dumps(dict(arrangement, crtcs=[])))
seed("display_helper_input", "helper-lines",
     "--display-helper 1414725634 163.6 122.2 1512x982 1280x800 x640xx480x\n"
     "MODE 1280 800\nMODE\t1512 982\nQUIT now\n")
seed("display_helper_input", "helper-odd", "--display-helper +1 -0.0 nan 0x0 4294967295x1\n"
     "MODE -1 +2\nMODE 9223372036854775807 1\n")

# --- File transfer -----------------------------------------------------------------------------
def file_offer(name, mime, size=1234, kind=1):
    name = name.encode()
    return (struct.pack(">IQBIHHH", 7, size, kind, 3, 0, 2, len(name)) + name + mime.encode())


seed("file_transfer", "offer", bytes([0]) + file_offer("Holiday photo.JPG", "image/jpeg"))
seed("file_transfer", "offer-odd", bytes([0]) + file_offer("../..\u202e\u0000gpj.exe", "x" * 300,
                                                            kind=9))
seed("file_transfer", "chunk", bytes([1]) + struct.pack(">IQ", 7, 65536) + bytes(range(40)))
seed("file_transfer", "saved", bytes([1]) + struct.pack(">IB", 7, 0) + "Holiday photo 2.jpg".encode())
seed("file_transfer", "lenient", bytes([2]) + b"ok \xc3\xa9 cut \xe2\x82 \xff\xfe \xf0\x9f\x98\x80")
for i, name in enumerate(["Report.final.PDF", ".hidden", "a/b\\c:d*e?.txt", " . .. ",
                          "e\u0301t\u00e9\u200b.tar.gz", "x" * 400 + ".verylongextension1",
                          "\u0000\u0007name\u009b.txt"]):
    seed("file_transfer", "name-%d" % i, bytes([3, 0, i]) + name.encode())
seed("file_transfer", "name-taken-all", bytes([3, 200, 255]) + ("\u00e9" * 120 + ".jpg").encode())
for i, url in enumerate(["https://example.com/path/to?q=1&r=a%20b#frag",
                         "https://user:pw@example.com:8443/x", "http://[2001:db8::1]:80/",
                         "http://[v1.fe]/", " http://192.168.1.4\n", "file:///etc/passwd",
                         "mailto:someone@example.com", "https://exa mple.com/"]):
    seed("file_transfer", "url-%d" % i, bytes([4]) + url.encode())
seed("file_transfer", "mime-types", bytes([5]) +
     b"# comment\nimage/png\t\tpng\nimage/jpeg jpeg jpg jpe\n/bad x\ntext/ \ntext/plain txt # t\n"
     b"IMAGE/PNG PNG\n")

# --- Session: input records, clipboard images, hot keys ------------------------------------------
def record(n, payload):
    return bytes([n]) + struct.pack(">H", len(payload)) + payload + bytes([1])


seed("session_input", "records", bytes([0, 0]) +
     record(0, struct.pack(">ff", 0.5, 0.5)) + record(2, bytes([0, 1, 1])) +
     record(4, struct.pack(">HBIB", 0x38, 1, 0x20000, 0)) + record(5, "h\u00e9\r\n\t!".encode()) +
     record(3, struct.pack(">ffBB", 0, -3, 1, 0)) + record(2, bytes([0, 0, 1])) +
     record(6, b"clip") + record(7, struct.pack(">I", 3)) + record(8, bytes([1]) + b"paste") +
     record(10, b"") + record(11, bytes([1, 1]) + struct.pack(">f", 1.5)) +
     record(12, b"\x89PNG\r\n\x1a\n") + record(9, b"secret"))
seed("session_input", "unlock-locked", bytes([0, 1]) + record(9, b"p\xc3\xa4ss") +
     record(4, struct.pack(">HBIB", 0x00, 1, 0, 0)))


def tiff_rgb(width, height):
    pixels = bytes(range(width * height * 3 % 256)) * 0 + bytes([200, 10, 10]) * (width * height)
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, 0), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 1, 0), (277, 3, 1, 3), (278, 3, 1, height),
               (279, 4, 1, len(pixels))]
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    data_at = extra_at + 6
    out = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = extra_at
        if tag == 273:
            value = data_at
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHH", 8, 8, 8) + pixels
    return out


def png_rgb(width, height):
    import zlib
    raw = b"".join(b"\0" + bytes([10, 200, 10]) * width for _ in range(height))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


seed("session_input", "tiff", bytes([1]) + tiff_rgb(3, 2))
seed("session_input", "png", bytes([1]) + png_rgb(3, 2))
seed("session_input", "hot-keys", bytes([2]) + json.dumps(
    {"32": {"enabled": False, "value": {"parameters": [65535, 1, 0x100000]}},
     "79": {"enabled": True, "value": {"parameters": [65535, 123, 0x40000]}},
     "81": {"value": {"parameters": [65535, 126]}}}).encode())
# 2^64 - 1 was read as -1 (a position) and as an all-ones matrix entry.
regression("display_helper_input", "wrapped-x",
           json.dumps(dict(arrangement, crtcs=[dict(crtc, x=2**64 - 1)])))
regression("display_helper_input", "wrapped-matrix",
           json.dumps(dict(arrangement, crtcs=[dict(crtc, matrix=[2**64 - 1] + [0] * 8)])))
# A space between full stops once left a leading full stop: " . .. \xff" became ".. \ufffd".
regression("file_transfer", "dots-between-spaces", bytes([3, 0, 3]) + b" . .. " + b"\xff" * 29)
regression("file_transfer", "cut-at-full-stop", bytes([3, 0, 0]) + b"f" * 179 + b". x")

# --- Clipboard INCR transfers, user-dirs.dirs, close frames, relay addresses ----------------------
def incr(limit, *chunks, announced=0):
    return (struct.pack(">HH", limit, announced) + b"".join(bytes([len(c)]) + c for c in chunks)
            + bytes([0]))


seed("x_incr_assembler", "within", incr(6, b"abc", b"def", announced=6))
seed("x_incr_assembler", "announced-too-large", incr(6, b"abc", announced=7))
seed("x_incr_assembler", "too-large", incr(6, b"abc", b"def", b"a"))
seed("x_incr_assembler", "empty", incr(6))
seed("x_incr_assembler", "no-limit", incr(0xFFFF, bytes(range(200)), bytes(255), b"x"))
seed("x_incr_assembler", "zero-limit", incr(0, b"a"))

user_dirs = [
    'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n',
    'XDG_DOWNLOAD_DIR="/srv/dl"',
    '  XDG_DOWNLOAD_DIR = "$HOME/T\u00e9l\u00e9chargements"\r\n',
    'XDG_DOWNLOAD_DIR="$HOME"',
    'XDG_DOWNLOAD_DIR="$HOME/My \\"dl\\\\"',
    'XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/a"\n'
    '# XDG_DOWNLOAD_DIR="$HOME/c"\nXDG_DOWNLOAD_DIR="$HOME/b"\n',
    'XDG_DOWNLOAD_DIR="$HOME/a"\nXDG_DOWNLOAD_DIR=relative\n',
    'XDG_DOWNLOAD_DIR="$HOMEX/Downloads"',
    'XDG_DOWNLOAD_DIR="/trailing\\',
    'XDG_DOWNLOAD_DIR="/a\0b"',
    'XDG_DOWNLOAD_DIR="/a\\\0b"',
]
for i, text in enumerate(user_dirs):
    seed("downloads_folder", "user-dirs-%d" % i, bytes([6]) + b"home/u" + text.encode())
seed("downloads_folder", "relative-home", bytes([1]) + b"h" + user_dirs[0].encode())
seed("downloads_folder", "root-home", bytes([0]) + user_dirs[3].encode())

upgrade = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n"
text126 = bytes([0x81, 126, 0x00, 0x80]) + bytes([0x88]) * 128
close_streams = {
    "bad-gateway": bytes([0x88, 0x04, 0x03, 0xF6]) + b"ok",
    "after-message": bytes([0x82, 0x02, 0x03, 0xF6, 0x88, 0x02, 0x03, 0xF6]),
    "after-long-message": text126 + bytes([0x88, 0x02, 0x03, 0xF6]),
    "other-code": bytes([0x88, 0x02, 0x03, 0xED]),
    "masked": bytes([0x88, 0x82, 1, 2, 3, 4, 0x03, 0xF6]),
    "one-byte-close": bytes([0x88, 0x00, 0x82, 0x01, 0xF6]),
    "64-bit-length": bytes([0x82, 127]) + struct.pack(">Q", 3) + b"abc" +
                     bytes([0x88, 0x02, 0x03, 0xF6]),
}
for name, stream in close_streams.items():
    # Cut after the response, inside the code and in the middle of the header.
    cuts = [len(upgrade), len(upgrade) + 1, len(upgrade) + len(stream) - 1]
    seed("close_frame_watch", name,
         bytes([len(cuts)]) + b"".join(struct.pack(">H", c) for c in cuts) + upgrade + stream)
seed("close_frame_watch", "close-in-response",
     bytes([0]) + b"X: \x88\x02\x03\xf6\r\n\r\n" + close_streams["bad-gateway"])

for i, url in enumerate(["ws://127.0.0.1:52700/v1/host/abc", "wss://relay.vembarlow.invalid",
                         "wss://relay.vembarlow.invalid/v1/phone/ab?x=1#part", "ws://[::1]:8080/x",
                         "ws://host:65535", "ws://host:080?q", "wss://h:443/", "ws://[fe80::1%eth0]/",
                         "ws://[fe80::1%eth0\r\nX-Injected: 1]/", "ws://host/a b",
                         "ws://user@host/", "ws://[::1/", "ws://[nothost]/", "ws://host/\x7f",
                         "http://relay.vembarlow.invalid/"]):
    seed("web_socket_address", "url-%d" % i, url)

# --- Sound samples: a channel count, then native float32 samples ------------------------------
seed("audio_samples", "stereo", bytes([2]) + struct.pack("<6f", 0.5, -0.5, 1.0, -1.0, 2.0, -3.0))
seed("audio_samples", "mono", bytes([1]) + struct.pack("<2f", 0.25, 0.75))
seed("audio_samples", "six-channels-partial", bytes([6]) + struct.pack("<8f", *([0.1] * 8)))
seed("audio_samples", "no-channels", bytes([0]) + struct.pack("<3f", 0.9, 0.0, -0.9))
seed("audio_samples", "special-values",
     bytes([2]) + struct.pack("<4I", 0x7FC00000, 0x7F800000, 0xFF800000, 0x00000001))
seed("audio_samples", "ragged", bytes([0xFE]) + b"\x01\x02\x03\x04\x05")

# --- Host: update folder and autostart entry ----------------------------------------------------
digest = "2e547448dcd0f2fcd9dbc386d33f1553369883451898177559bcf3e3b1083d16"
for i, latest in enumerate([
        {"version": "1.2", "build": 42, "sha256": digest, "apk": "app.apk"},
        {"version": "1.2", "build": 42, "sha256": digest, "apk": "builds/42/app.apk"},
        {"version": "1.2", "build": 42, "sha256": digest, "apk": "../outside.apk"},
        {"version": "1.2", "build": 42, "sha256": digest, "apk": "/etc/passwd"},
        {"version": "1.2", "build": 42, "sha256": digest, "apk": "a/./../../b"},
        {"version": "1.2", "build": "42", "sha256": digest, "apk": "app.apk"},
        {"version": "1.2", "build": 9223372036854775808, "sha256": digest, "apk": "x"}]):
    seed("update_store_files", "latest-%d" % i, json.dumps(latest))
seed("update_store_files", "changelog", json.dumps({"entries": [
    {"version": "1.2", "build": 42, "date": "2026-12-01", "title": "t", "new": ["a"]},
    {"version": "1.1", "build": 41, "fixed": ["b"]}]}))
seed("update_store_files", "changelog-not-object", json.dumps({"entries": [{"build": 1}, 2]}))
seed("update_store_files", "changelog-string-build", json.dumps({"entries": [{"build": "1"}]}))
seed("update_store_files", "nested", NESTED)
seed("login_item_entry", "written",
     "[Desktop Entry]\nType=Application\nName=Vembarlow\nExec=\"/opt/A\\\\\\\\ B/t%%\"\n"
     "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
seed("login_item_entry", "hidden", "[Desktop Entry]\nExec=/usr/bin/tessaranth --x\nHidden=true\n")
seed("login_item_entry", "groups", "# c\n[Other]\nExec=/x\n[Desktop Entry]\nExec=a\\sb\\\n")
seed("login_item_entry", "unclosed", "[Desktop Entry]\nExec=\"/unclosed\\\n")

# --- Partial downloads' records ------------------------------------------------------------------
def partial_record(size, name, record):
    return struct.pack(">IB", size >> 1, size & 1) + bytes([len(name)]) + name + record

seed("partial_record", "ours", partial_record(
    10, b"a.bin", b'{"name":"a.bin","size":10,"mime":"text/plain","created":1800000000.25}'))
seed("partial_record", "float-size", partial_record(10, b"a.bin", b'{"name":"a.bin","size":10.0}'))
seed("partial_record", "negative", partial_record(10, b"a.bin", b'{"name":"a.bin","size":-10}'))
seed("partial_record", "huge", partial_record(10, b"a.bin", b'{"name":"a.bin","size":1e400}'))
seed("partial_record", "text-size", partial_record(10, b"a.bin", b'{"name":"a.bin","size":"10"}'))
seed("partial_record", "array", partial_record(10, b"a.bin", b'["a.bin",10]'))
seed("partial_record", "deep", partial_record(10, b"a.bin", NESTED.encode()))
seed("partial_record", "device-hex", partial_record(255, b"\xff", b"A1B2C3D4E5F60718"))
seed("partial_record", "device-path", partial_record(1, b"", b"../../etc/passwd"))

for i, contents in enumerate([b"PRETTY_HOSTNAME=Desk\n", b"PRETTY_HOSTNAME=\"Anna's \\\"Laptop\\\"\"\n",
                              b"# comment\nCHASSIS=laptop\nPRETTY_HOSTNAME='Studio'\n",
                              b"PRETTY_HOSTNAME=\"unterminated\\", b"PRETTY_HOSTNAME=\n"]):
    seed("machine_info", "machine-info-%d" % i, contents)
for i, contents in enumerate([b'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\n'
                              b'VERSION_ID="12"\nID=debian\n',
                              b"NAME=Fedora\nPRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n",
                              b'PRETTY_NAME="Bad \xff\xfe bytes"\nID=x\n',
                              b'PRETTY_NAME="unterminated\nID="\n']):
    seed("machine_info", "os-release-%d" % i, contents)

# /proc/cpuinfo and /proc/stat as the machine description reads them.
seed("machine_files", "cpuinfo-x86", b"processor\t: 0\nvendor_id\t: GenuineIntel\n"
     b"model name\t: Intel(R) Core(TM) i7-1365U\nflags\t\t: fpu vme\n\nprocessor\t: 1\n"
     b"model name\t: Intel(R) Core(TM) i7-1365U\n")
seed("machine_files", "cpuinfo-arm", b"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n")
seed("machine_files", "cpuinfo-blank-then-bytes", b"model name\t:\nmodel name\t: \xc3\x28 \x1b[2J\n")
seed("machine_files", "stat", b"cpu  10 0 20 300 4 0 1 0 0 0\ncpu0 10 0 20 300 4 0 1 0 0 0\n"
     b"intr 1000 0 9 0\nctxt 4242\nbtime 1700000000\nprocesses 99\nprocs_running 1\n")
seed("machine_files", "stat-btime-negative", b"btime -1\n")
seed("machine_files", "stat-btime-huge", b"btime 99999999999999999999999\n")

# TESSARANTH_PORT values.
for i, text in enumerate(["52701", "+6000", "-0", "0", "65535", "65536", "70000", "", "abc",
                          " 6000", "00080", "99999999999999999999"]):
    seed("host_port", "port-%d" % i, text)

# A second start's request on the instance socket.
link = "tessaranth://pair?v=1&id=00112233445566778899aabbccddeeff&n=Desk&p=52701&a=192.168.1.2&c=7K3MQ9XZ"
for name, data in [("reopen", b"reopen\n"), ("url", ("url " + link + "\n").encode()),
                   ("no-newline", b"reopen"), ("two-lines", b"reopen\nreopen\n"),
                   ("empty-url", b"url \n"), ("unknown", b"quit\n"), ("control", b"url a\tb\n"),
                   ("longest", b"url " + b"a" * 4091 + b"\n"), ("too-long", b"url " + b"a" * 4092 + b"\n")]:
    seed("instance_request", name, data)

# --- The developer's window size (TESSARANTH_SHOW_WINDOW) --------------------------------------
for name, text in [("plain", "1280x800"), ("upper-x", "1280X800"), ("fraction", "900.5x700"),
                   ("signed", "+900x700"), ("three", "1x2x3"), ("not-finite", "infx800"),
                   ("empty", ""), ("lone-x", "x")]:
    seed("window_size", name, text)

# --- The snapshot command's arguments (NUL-separated) -------------------------------------------
for name, args in [("one-state", ["tessaranth", "--snapshot", "out.png", "--state", "viewer"]),
                   ("all", ["tessaranth", "--snapshot", "snaps", "--all"]),
                   ("size", ["tessaranth", "--snapshot", "out.png", "--size", "800x600"]),
                   ("size-negative", ["--size", "800x-5", "--linked", "--setup"]),
                   ("size-upper-x", ["--size", "800X600"]), ("size-last", ["--size"]),
                   ("state-last", ["--state"]), ("empty", [""])]:
    seed("snapshot_options", name, "\0".join(args))

# --- Process reader: stat lines, cmdline bytes, uevent files, argument areas ------------------
def stat_line(pid_comm, tty=34816, tpgid=42):
    return ("%s S 1 42 42 %d %d 4194304 332 0 0 0 17 5 0 0 20 0 1 0 290634 2990080 411 "
            "18446744073709551615 0 0 0 0 0 0 0 3145728 0 1 0 0 17 5 0 0 0 0 0\n"
            % (pid_comm, tty, tpgid)).encode()


seed("proc_stat", "stat-plain", stat_line("42 (zsh)"))
seed("proc_stat", "stat-parentheses", stat_line("42 (a) (b c))"))
seed("proc_stat", "stat-not-utf8", stat_line("42 (zsh)").replace(b"(zsh)", b"(\xff\xfe\xc3)"))
seed("proc_stat", "stat-tmux-server", stat_line("13292 (tmux: server)", 0, -1))
seed("proc_stat", "stat-pts-300", stat_line("42 (zsh)", 44 | 136 << 8 | 256 << 12))
seed("proc_stat", "stat-workqueue", stat_line("7 (kworker/u16:2-events_unbound)", 0, -1))
seed("proc_stat", "stat-cut", stat_line("42 (zsh)")[:90])
seed("proc_stat", "cmdline", b"node\0/usr/bin/codex\0--yolo\0")
seed("proc_stat", "cmdline-rewritten", b"nginx: master process /usr/sbin/nginx")
seed("proc_stat", "cmdline-many", b"".join(b"a%d\0" % i for i in range(70)))
seed("proc_stat", "uevent", b"MAJOR=4\nMINOR=1\nDEVNAME=tty1\n")
seed("proc_stat", "uevent-none", b"MAJOR=4\nMINOR=64\nDEVNAME=\n")
seed("proc_stat", "procargs", struct.pack("<i", 2) + b"/bin/claude\0\0\0claude\0--resume\0HOME=/x\0")
seed("proc_stat", "procargs-count-100", struct.pack("<i", 100) +
     b"/bin/x\0" + b"".join(b"a%d\0" % i for i in range(100)))
seed("proc_stat", "procargs-negative", struct.pack("<i", -1) + b"/bin/x\0a\0")
seed("proc_stat", "procargs-not-utf8", struct.pack("<i", 1) + b"/bin/\xff\0caf\xc3\0")
# --- The statistics' /proc files ----------------------------------------------------------------
ZERO32 = "0" * 32
for name, text in [
        ("stat", "cpu  100 2 30 400 5 6 7 8 9 10\ncpu0 50 1 15 200 2 3 3 4 4 5\n"
         "cpu1 50 1 15 200 3 3 4 4 5 5\nintr 1 2 3\nbtime 1700000000\n"),
        ("stat-old-kernel", "cpu0 1 2 3 4\ncpu1 5 6 7 8\n"),
        ("stat-huge", "cpu0 18446744073709551615 18446744073709551615 1 1 1 1 1 1 1 1\n"),
        ("loadavg", "0.52 1.58 2.59 1/1234 5678\n"),
        ("meminfo", "MemTotal:       16000000 kB\nMemFree: 1000 kB\nMemAvailable: 8000000 kB\n"
         "Buffers: 1 kB\nCached: 2 kB\nAnonPages: 3 kB\nZswap: 0 kB\nHugePages_Total: 0\n"),
        ("pressure", "some avg10=12.50 avg60=1.00 avg300=0.00 total=5\n"
         "full avg10=1.00 avg60=0.00 avg300=0.00 total=1\n"),
        ("diskstats", "   8       0 sda 100 0 2048 10 50 0 4096 20 0 30 30 0 0 0 0\n"
         "   8       1 sda1 1 0 8 1 0 0 0 0 0 1 1\n"),
        ("mountinfo", "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
         "23 22 0:5 / /my\\040disk rw - tmpfs /dev/odd\\040name\\134x rw\n"),
        ("route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
         "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "tun0\t00000000\t00000000\t0201\t0\t0\t2\t00000000\t0\t0\t0\n"),
        ("ipv6_route", ZERO32 + " 00 " + ZERO32 + " 00 " + ZERO32 +
         " ffffffff 00000001 00000000 00200200 lo\n" + ZERO32 + " 00 " + ZERO32 +
         " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00450003 enp3s0\n"),
        ("cpu-list", "0-3,8,10-11\n")]:
    seed("proc_figures", name, text)
# --- Desktop entries and the apps and windows requests -------------------------------------------
for name, text in [
        ("application", "de_DE.UTF-8@euro\n[Desktop Entry]\nType=Application\nName=Text Editor\n"
         "Name[de]=Texteditor\nName[de_DE@euro]=Editor\nIcon=org.x.Editor\nTryExec=gedit\n"
         "Exec=gedit --new-window %U\nTerminal=false\nOnlyShowIn=GNOME;Unity;\nNotShowIn=KDE\n"
         "StartupWMClass=Gedit\nNoDisplay=false\nHidden=false\nPath=/home/u/work\\sfolder\n"
         "[Desktop Action new]\nName=New\nExec=gedit --new\n"),
        ("quoting", "[Desktop Entry]\nExec=\"/opt/My App/run\" \"say \\\\\"hi\\\\\"\" a\\\\ b "
         "\"100%%\" %i %c %k --file=%f\n"),
        ("invalid-code", "[Desktop Entry]\nExec=prog %z\n"),
        ("shell", "[Desktop Entry]\nExec=sh -c 'echo $HOME' `id`\n"),
        ("escapes", "sr_YU@Latn\n[Desktop Entry]\nName[sr@Latn]=\\s\\n\\t\\r\\\\x\nExec=a\\tb\n"),
        ("bytes", b"[Desktop Entry]\nName=\xff\xfe\x01\nExec=/bin/\xfe \"\xc3(\"\n"),
        ("index-theme", "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n"
         "[48x48/apps]\nSize=48\nType=Fixed\n[scalable/apps]\nSize=128\nType=Scalable\n"),
        ("exec-only", "prog \"unclosed\n")]:
    seed("desktop_entry", name, text)

for name, text in [
        ("subscribe", '{"have":["org.x@1",7,"pid:42"],"keys":["a","b"]}'),
        ("request", '{"pid":42,"bundleId":"org.x","path":"/a.desktop","n":0,"title":""}'),
        ("numbers", '{"pid":4294967297,"n":1e30,"id":-4,"width":18446744073709551615}'),
        ("booleans", '{"pid":true,"n":false,"id":true,"width":false,"have":[[true,false]]}'),
        ("have", '{"have":[[1,2],[3],[4,"5"],[6,7],[0.9,-1]],"width":560}'),
        ("not-object", '[{"pid":1}]'),
        ("nested", NESTED)]:
    seed("apps_requests", name, text)
seed("apps_requests", "icon", struct.pack(">H", 5) + b"k@123" + b"\x89PNG\r\n\x1a\n")
seed("apps_requests", "icon-bad-key", struct.pack(">H", 3) + b"\xe2\x82\x01")
seed("apps_requests", "thumb", struct.pack(">IIHHB", 4969, 1, 560, 350, 1) + b"\xff\xd8\xff\xd9")
seed("apps_requests", "thumb-head", struct.pack(">IIHHB", 1, 2, 3, 4, 0))
seed("apps_requests", "title-bytes", b"Inbox \xc3(2)\n\x7f")

# Window properties: the format byte, the type atom (little-endian, as on the test machines) and
# the value; 300 and 301 stand for UTF8_STRING and WM_STATE. Whole inputs also read as X-Resource
# replies: the 32-byte header with the number of values, then client, mask, length and items.
def xprop(fmt, kind, value):
    return bytes([fmt]) + struct.pack("<I", kind) + value


def res_reply(*values):
    body = b"".join(struct.pack("<III", client, mask, len(items) * 4) +
                    b"".join(struct.pack("<I", i) for i in items)
                    for client, mask, items in values)
    return struct.pack("<BBHII20x", 1, 0, 7, len(body) // 4, len(values)) + body


for name, data in [
        ("net-wm-name", xprop(8, 300, "Übersicht — notes.txt".encode())),
        ("wm-name-latin1", xprop(8, 31, b"caf\xe9 \xff\0rest")),
        ("wm-class", xprop(8, 31, b"gnome-terminal-server\0Gnome-terminal\0")),
        ("wm-class-one", xprop(8, 31, b"xterm")),
        ("atoms", xprop(32, 4, struct.pack("<3I", 301, 302, 303))),
        ("windows-cut", xprop(32, 33, struct.pack("<2I", 0x400001, 0x400002) + b"\x01")),
        ("wm-state", xprop(32, 301, struct.pack("<2I", 3, 0))),
        ("wm-hints", xprop(32, 35, struct.pack("<9I", 1 | 2 | 64 | 256, 1, 3, 0, 0, 0, 0, 0,
                                                0x400001))),
        ("wm-hints-short", xprop(32, 35, struct.pack("<I", 64))),
        ("res-pid", res_reply((0x400000, 2, [4242]))),
        ("res-two", res_reply((0x400000, 1, [0x400000]), (0x400000, 2, [77]))),
        ("res-lying-length", res_reply((0x400000, 2, [5]))[:40] + struct.pack("<I", 4000))]:
    seed("x_properties", name, data)

# Icon themes' index files, as the icon lookup reads them through the same key-file reader.
for name, text in [
        ("index-theme-inherits", "[Icon Theme]\nName=Fixture\nInherits= Parent , ,hicolor,../up\n"
         "Directories=48x48/apps,64x64@2/apps,scalable/apps,128x128/apps\n"
         "[48x48/apps]\nSize=48\nType=Fixed\nContext=Applications\n"
         "[64x64@2/apps]\nSize=64\nScale=2\nType=Fixed\n"
         "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n"
         "[128x128/apps]\nSize=128\nThreshold=4\n"),
        ("index-theme-unsafe", "[Icon Theme]\nInherits=a/b,.dot\n"
         "Directories=../out,/abs,a//b,./x,nosize,zero,huge,ok\n"
         "[../out]\nSize=48\n[/abs]\nSize=48\n[a//b]\nSize=48\n[./x]\nSize=48\n"
         "[nosize]\nType=Fixed\n[zero]\nSize=0\n[huge]\nSize=99999999999\n"
         "[ok]\nSize= 16 \nScale=-1\nMinSize=x\nThreshold=-1\n")]:
    seed("desktop_entry", name, text)

# The X settings manager's property: byte order, serial, count, then each setting's type, name,
# last-change serial and value (an integer, a string or a colour), names and strings padded to 4.
def xsettings(big, *settings, count=None):
    order = ">" if big else "<"
    out = bytes([1 if big else 0, 0, 0, 0]) + struct.pack(order + "II", 3,
                                                         len(settings) if count is None else count)
    for kind, name, value in settings:
        name = name.encode()
        out += struct.pack(order + "BxH", kind, len(name)) + name + bytes(-len(name) % 4)
        out += struct.pack(order + "I", 1)
        if kind == 0:
            out += struct.pack(order + "i", value)
        elif kind == 1:
            value = value if isinstance(value, bytes) else value.encode()
            out += struct.pack(order + "I", len(value)) + value + bytes(-len(value) % 4)
        elif kind == 2:
            out += struct.pack(order + "4H", *value)
        else:
            out += struct.pack(order + "I", value)
    return out


THEME = (1, "Net/IconThemeName", "Papirus-Dark")
for name, data in [
        ("little-endian", xsettings(False, (0, "Net/DoubleClickTime", 400), THEME,
                                    (2, "Gtk/Colour", (1, 2, 3, 0xFFFF)))),
        ("big-endian", xsettings(True, THEME, (1, "Gtk/FontName", "Cantarell 11"))),
        ("empty", xsettings(False)),
        ("unsafe-theme", xsettings(False, (1, "Net/IconThemeName", "../../etc"))),
        ("theme-bytes", xsettings(True, (1, "Net/IconThemeName", b"\xff\0x/"))),
        ("count-too-high", xsettings(False, THEME, count=0x7FFFFFFF)),
        ("unknown-type", xsettings(False, (3, "Net/Other", 0), THEME)),
        ("cut", xsettings(False, THEME)[:30])]:
    seed("xsettings", name, data)

# An escaped "%" outside quotes once left a field code in the arguments.
regression("desktop_entry", "escaped-percent", "[Desktop Entry]\nExec=prog a\\\\%c \\\\%%f\n")

for name, text in [
        ("skill", "---\nname: pdf\ndescription: >\n  Read and fill\n  PDF forms\n---\nBody"),
        ("command", "---\ndescription: Make a new component\nargument-hint: [name]\n---\n"
         "Build $ARGUMENTS"),
        ("heading", "\n# Fix the failing test\nRun the tests and fix what fails."),
        ("quoted", "---\ndescription: \"Deploy this site\"\nother: 'x'\nlone: \"\n---\n"),
        ("unclosed", "  ---  \nname: hidden\nnested:\n  inner: 1\n\tmore"),
        ("crlf", "---\r\nname: x\r\ndescription: |-\r\n  a\r\n---\r\nBody\r\n"),
        ("toml", "description = \"Write a commit message\"\nprompt = \"\"\"\n...\n\"\"\"\n"
         "==x==y\n[table]\nprompt='a = b' # note\n"),
        ("breaks", "a\r\nb\rc\vd\fe\u0085f\u2028g\u2029h\n\n" + "e\u0301" * 200),
        ("names", "frontend\n" + "a" * 65 + "\n\u043f\u0440\u0438\u0432\u0435\u0442\n"
         "\u0663\u00bd\nwith blank\na/b\n\U0001F469\u200d\U0001F467"),
        ("cut", "a" * 4095 + "\u20ac" + "b" * 900)]:
    seed("command_files", name, text)
seed("command_files", "bytes", b"---\ndescription: \xff\xfe\xc3(\n---\n\xe2\x82")
# The phone's messages: a configuration, a frame, a state with a "display" object, an unlock
# answer.
seed("phone_messages", "config-hevc",
     struct.pack(">BIIBB", 2, 1852, 1920, 1, 1) + bytes([0, 0, 0, 1, 0x40, 0x01]))
seed("phone_messages", "config-short", struct.pack(">BII", 1, 0, 1))
seed("phone_messages", "frame", struct.pack(">IBQ", 77, 1, 123456789) + bytes([0, 0, 0, 1, 0x65]))
seed("phone_messages", "state-display", json.dumps({
    "sharing": True, "name": "Fold", "locked": False, "unlock": True,
    "display": {"w": 1968, "h": 2184, "xdpi": 373.4, "density": 420, "rotation": 5,
                "corners": [48, 48, 52, 52], "cutout": [[1650, 40, 1730, 120], [10, 20, 5, 30]],
                "cutoutPath": [[1650, 40, 1730, 40, 1730, 120, 1650, 120]],
                "fold": {"bounds": [984, 0, 984, 2184], "orientation": "vertical",
                         "state": "half", "guessed": True}}}))
seed("phone_messages", "state-extremes", '{"display":{"w":1,"h":16384,"xdpi":1e308,'
     '"corners":[1e308,-1e308,0,1],"cutout":[[-1e9,-1e9,1e9,1e9]],'
     '"cutoutPath":[[1e9,1e9,-1e9,0,0,-1e9]],"fold":{"bounds":[0,-1e9,1e9,1e9],'
     '"orientation":"horizontal"}}}')
seed("phone_messages", "unlock-result", '{"result":"nocontrol"}')


def encoded_key_frame(encoder, form, extra):
    """One 64x64 key frame in Annex B form (sets included), made by the ffmpeg tool."""
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                           "testsrc=size=64x64:rate=1", "-frames:v", "1", "-c:v", encoder,
                           "-preset", "ultrafast"] + extra + ["-f", form, "-"],
                          check=True, capture_output=True).stdout


# The video's Annex B bytes: the worked examples of the scans, and key frames with their sets
# that open a decoder, alone and behind a configuration's header.
seed("phone_messages", "annexb-h264-units", bytes.fromhex(
    "0000000109F00000000167420 01F00000168CE3880000000016588840000000001419A0000".replace(" ", "")))
seed("phone_messages", "annexb-hevc-sets", bytes.fromhex(
    "000000014601500000000144 01C10000000140010C00000001420101000000012601AF11".replace(" ", "")))
h264_key = encoded_key_frame("libx264", "h264", ["-tune", "zerolatency"])
hevc_key = encoded_key_frame("libx265", "hevc", ["-x265-params", "log-level=none"])
seed("phone_messages", "key-h264", h264_key)
seed("phone_messages", "key-hevc", hevc_key)
seed("phone_messages", "config-h264-stream", struct.pack(">BIIBB", 1, 64, 64, 0, 0) + h264_key)
seed("phone_messages", "config-hevc-stream", struct.pack(">BIIBB", 2, 64, 64, 0, 0) + hevc_key)

# Formats behind the picture size reader: a codec byte (odd: HEVC), then sets behind one length
# byte each; sets of the x264 and x265 tools (1920x1080 cropped from 1088, 1366 from 1376) and a
# set cut inside its size fields.
def sized_format(codec, *sets):
    return bytes([codec]) + b"".join(bytes([len(s)]) + s for s in map(bytes.fromhex, sets))


seed("video_picture_size", "h264-1080", sized_format(
    0, "6742c028da01e0089f97011000000300100000030028f1832a", "68ce0fc8"))
seed("video_picture_size", "h264-high444", sized_format(
    0, "67f40028919680780227e27011000003000100000300028f1832a0"))
seed("video_picture_size", "h264-1366", sized_format(
    0, "6742c020da01581879bc0440000003004000000300a3c60ca8"))
seed("video_picture_size", "hevc-1080", sized_format(
    1, "40010c01ffff016000000300900000030000030078959409",
    "420101016000000300900000030000030078a003c0801107cb965654a4c2f016808000000300800000030084",
    "4401c073c189"))
seed("video_picture_size", "hevc-cut", sized_format(1, "42010101600000030090"))

# The sysfs files of the sensors, power and gpu sections, NUL-separated in the target's order:
# hwmon name, temp1 input and label, temp2 input, fan1 input, min and max; a thermal zone's type,
# temperature and first trip; a battery's type, status, charge, current, energy, design voltage,
# power, capacity, time to empty and temperature; a USB adapter; an amdgpu card; a psys counter.
def sysfs(*values):
    return b"\0".join(v if isinstance(v, bytes) else v.encode() for v in values)


seed("sysfs_values", "laptop", sysfs(
    "coretemp\n", "45000\n", "Core 0\n", "47000\n", "1700\n", "0\n", "5000\n",
    "x86_pkg_temp\n", "52000\n", "passive\n", "95000\n",
    "Battery\n", "Discharging\n", "2000000\n", "4000000\n", "5000000\n", "1000000\n",
    "", "", "", "", "", "50\n", "", "312\n",
    "USB\n", "1\n", "20000000\n", "3250000\n", "Dock\n",
    "37\n", "123456789\n", "psys\n", "999000000\n", "1000000000\n"))
seed("sysfs_values", "energy-battery", sysfs(
    "k10temp\n", "61000\n", "Tccd1\n", "", "20000\n", "", "",
    "cpu-thermal\n", "105000\n", "critical\n", "105000\n",
    "Battery\n", "Charging\n", "", "", "", "", "3000000\n", "4000000\n", "57000000\n",
    "11400000\n", "4000000\n", "", "0\n", ""))
seed("sysfs_values", "extremes", sysfs(
    "nvme\n", "-9223372036854775808\n", "\x1b[2J\n", "9223372036854775807\n",
    "99999999999999999999\n", "-1\n", "-5\n",
    "soc\n", "garbage\n", "hot\n", "-9223372036854775808\n",
    "Battery\n", "Full\n", "9223372036854775807\n", "1\n", "-1\n", "-9223372036854775808\n",
    "9223372036854775807\n", "-1\n", "9223372036854775807\n", "-1\n", "-9223372036854775808\n",
    "1000\n", "9223372036854775807\n", "-2000\n",
    "USB_PD\n", "1\n", "9223372036854775807\n", "9223372036854775807\n", b"\xff\xfe\n",
    "-5\n", "-1\n", "psys\n", "5\n", "1\n"))
seed("sysfs_values", "empty", b"")

# The agent context's text: app name, identity, window title, working folder and an editor
# terminal's description, NUL-separated.
for name, data in [
        ("terminal", b"Ghostty\0com.mitchellh.ghostty\0\xe2\x9c\xb3 Fix it\0/Users/me/vembarlow\0"
         b"Terminal 1, zsh"),
        ("ill-formed", b"Caf\xe9\n\0org.\xff\0\xf0\x9f\x91\xa9\xe2\x80\x8d\0/home/\xc3(/\0"
         b"Terminal 2,\t\xff"),
        ("long-title", b"A\0a\0" + "e\u0301".encode() * 130
         + "\U0001F469\u200d\U0001F467".encode() + b"\0/\0xterm-helper"),
        ("spinners", b"\0\0\xe2\xa0\x8b \xe2\x9c\xb3 * \xc2\xb7\0//\0"),
        ("controls", b"\x1b[2J\x85\0\x7f\0\xe2\x80\xa8title\xe2\x80\xae\0/a/\x01b/\0Terminal")]:
    seed("agent_context_text", name, data)
# The agent-context mode: its arguments (NUL-separated), read also as the console's message.
for name, data in [
        ("watch", b"--watch\x002.9"),
        ("watch-inf", b"--watch\x00inf"),
        ("pid", b"+2147483647\x00--watch"),
        ("message", b'{"app":{"name":"Ghostty"},"terminal":{"focused":true,"frame":{"h":0.5,'
         b'"w":0.5,"x":0,"y":1e308}},"toolName":"Claude\\u001b Code","v":1}'),
        ("not-terminal", b'{"app":{"name":"a\\nb"},"custom":[],"terminal":null,"tool":null}'),
        ("odd-types", b'{"app":[1],"terminal":{"focused":1,"frame":{"x":"1","w":-0.0,'
         b'"h":18446744073709551615}},"toolName":3}')]:
    seed("agent_context_console", name, data)
# --- nl80211: the Wi-Fi reader's conversations (as the platform tests' canned replies) ------------
NLA_F_NESTED = 0x8000
NL_FAMILY = 0x1C


def nested(kind, *attributes):
    return rtattr(kind | NLA_F_NESTED, b"".join(attributes))


def u8(kind, value):
    return rtattr(kind, struct.pack("=B", value & 0xFF))


def u16(kind, value):
    return rtattr(kind, struct.pack("=H", value))


def u32(kind, value):
    return rtattr(kind, struct.pack("=I", value))


def genl(kind, command, attributes, flags=0):
    return nlmsg(kind, struct.pack("=BBH", command, 1, 0) + attributes, flags)


NLM_F_MULTI = 2
nl_done = nlmsg(3, struct.pack("=i", 0), NLM_F_MULTI)
nl_family = genl(0x10, 1, rtattr(2, b"nl80211\0") + u16(1, NL_FAMILY) + u32(3, 1))


def nl_refusal(number):
    return nlmsg(2, struct.pack("=i", -number) + bytes(16), 0)


def nl_interface(frequency=None, width=None, iftype=2, in_link=False):
    channel = b""
    if frequency is not None:
        channel += u32(38, frequency)
    if width is not None:
        channel += u32(159, width) + u32(160, (frequency or 0) + 30)
    if in_link:
        channel = nested(312, nested(1, u8(313, 0) + channel))
    return genl(NL_FAMILY, 7, u32(3, 3) + rtattr(4, b"wlan0\0") + u32(1, 0) + u32(5, iftype) +
                rtattr(6, bytes([2, 0, 0, 0, 0, 1])) + channel + u32(46, 5))


def nl_station(signal=None, bitrate=None, bitrate32=None, mcs=None, flags_set=0x82, rate=True):
    info = u32(1, 40)
    if signal is not None:
        info += u8(7, signal)
    if rate:
        rate_info = b""
        if bitrate is not None:
            rate_info += u16(1, bitrate)
        if bitrate32 is not None:
            rate_info += u32(5, bitrate32)
        if mcs is not None:
            rate_info += u8(mcs, 9)
        info += nested(8, rate_info)
    info += rtattr(17, struct.pack("=II", 0xFE, flags_set))
    return genl(NL_FAMILY, 19, u32(3, 3) + rtattr(6, bytes([2, 0, 0, 0, 0, 2])) + nested(21, info),
                NLM_F_MULTI)


def nl_survey(frequency, noise, in_use):
    info = u32(1, frequency) + u8(2, noise) + (rtattr(3, b"") if in_use else b"")
    return genl(NL_FAMILY, 51, u32(3, 3) + nested(84, info), NLM_F_MULTI)


def conversation(*answers):
    """Each answer is one datagram, stamped with the sequence of the request it answers; None
    lets the receive time out."""
    out = b""
    silence = False
    for answer in answers:
        if answer is None:
            silence = True
            continue
        out += struct.pack(">H", len(answer)) + answer + bytes([1 | (2 if silence else 0)])
        silence = False
    return out


HE, VHT, HT, EHT = 13, 6, 2, 19
survey = nl_survey(5180, -92, False) + nl_survey(5500, -95, True) + nl_done
he_station = nl_station(-52, 12010, 12010, HE)
seed("nl80211", "he-station", conversation(
    nl_family, nl_interface(5500, 3), he_station + nl_done, survey,
    nl_interface(5500, 3), he_station + nl_done, survey))
seed("nl80211", "vht-station", conversation(
    nl_family, nl_interface(5180, 3), nl_station(-60, 8667, None, VHT) + nl_done,
    nl_survey(5180, -91, True) + nl_done))
seed("nl80211", "legacy-11mbit", conversation(
    nl_family, nl_interface(2437, 0), nl_station(-70, 110, 110) + nl_done,
    nl_survey(2437, -88, True) + nl_done))
seed("nl80211", "eht-multi-link", conversation(
    nl_family, nl_interface(5955, 5, in_link=True), nl_station(-55, None, 24019, EHT) + nl_done,
    nl_refusal(95)))
seed("nl80211", "no-station", conversation(nl_family, nl_interface(5180, 3), nl_done))
seed("nl80211", "radio-off", conversation(nl_family, nl_interface(), nl_done))
seed("nl80211", "survey-without-in-use", conversation(
    nl_family, nl_interface(5500, 3), he_station + nl_done,
    nl_survey(5500, -95, False) + nl_done))
# The signal attribute without its byte; and a station cut short inside its information.
empty_signal = genl(NL_FAMILY, 19, rtattr(6, bytes(6)) + nested(
    21, rtattr(7, b"") + nested(8, u16(1, 1201) + u8(HE, 7))), NLM_F_MULTI)
seed("nl80211", "truncated-attribute", conversation(
    nl_family, nl_interface(5500, 3), empty_signal + nl_done))
seed("nl80211", "truncated-datagram", conversation(
    nl_family, nl_interface(5500, 3), he_station[:-6]))
past = bytearray(he_station)
past[40:42] = struct.pack("=H", 0x400)
seed("nl80211", "attribute-past-message", conversation(
    nl_family, nl_interface(5500, 3), bytes(past) + nl_done))
seed("nl80211", "no-family", conversation(nl_refusal(2)))
seed("nl80211", "not-wireless", conversation(nl_family, nl_refusal(19)))
seed("nl80211", "reply-never-comes", conversation(
    nl_family, None, nl_interface(5500, 3), he_station + nl_done))
# A frequency between two channels' steps once gave channel 0; a message length near 2^32 once
# held the replay's sequence stamping in a loop.
regression("nl80211", "off-grid-frequency", conversation(
    nl_family, nl_interface(2408, 1), he_station + nl_done, nl_done))
regression("nl80211", "huge-message-length", conversation(
    nl_family, struct.pack("=IHHII", 0xFFFFFFFD, NL_FAMILY, 0, 0, 0) + bytes(8)))

# --- A linked session's records ----------------------------------------------------------------
# First byte: bit 0 gives the session a stand-in pipeline. Then records: an index into the peer's
# types (0x40-0x4C, 0x50-0x5C, 0x60-0x63, 0x70-0x7B, 0x80-0x8E; 0xF0 and above take the next byte
# as the type), a 16-bit length, the payload, and a byte of virtual time (8 ms steps).
PEER_TYPES = (list(range(0x40, 0x4D)) + list(range(0x50, 0x5D)) + list(range(0x60, 0x64)) +
              list(range(0x70, 0x7C)) + list(range(0x80, 0x8F)))


def peer_record(type_, payload, wait=1):
    if isinstance(payload, str):
        payload = payload.encode()
    return bytes([PEER_TYPES.index(type_)]) + struct.pack(">H", len(payload)) + payload + bytes([wait])


seed("session_records", "stream-and-input", bytes([1]) + b"".join([
    peer_record(0x40, json.dumps({"name": "Pixel", "client": "phone", "video": True})),
    peer_record(0x45, struct.pack(">III", 1080, 2400, 420)),
    peer_record(0x42, struct.pack(">Q", 7)),
    peer_record(0x43, struct.pack(">I", 1)),
    peer_record(0x54, struct.pack(">HBI", 0, 1, 0)),  # a key held down when the link ends
    peer_record(0x52, bytes([1, 1, 0])),
    peer_record(0x41, json.dumps({"video": False})),
    peer_record(0x4C, "display-2"),
    peer_record(0x48, json.dumps({"fps": 60, "latencyMs": 40})),
    peer_record(0x47, b""),
]))
seed("session_records", "services", bytes([0]) + b"".join([
    peer_record(0x49, json.dumps({"on": True})),
    peer_record(0x80, b""),
    peer_record(0x88, struct.pack(">I", 1)),
    peer_record(0x60, json.dumps({"supported": True, "sharing": True})),
    peer_record(0x7A, b""),
    peer_record(0x4A, json.dumps({"build": 1})),
    peer_record(0x46, struct.pack(">I", 1)),
]))
seed("session_records", "short-and-unknown", bytes([1]) + peer_record(0x42, b"\x01") +
     bytes([0xF0, 0x17, 0x00, 0x02, 0x01, 0x02, 0x00]) + peer_record(0x4B, bytes(10)))

# --- The file centre's two sides ---------------------------------------------------------------
# Steps: a byte whose value modulo 10 picks the step, then a byte for the id (1 + n % 10), then the
# step's own bytes (see fuzz/file_center.cc).
def fc_offer(id_, size, name, batch=0, count=1):
    name = name.encode() if isinstance(name, str) else name
    return bytes([0, id_ - 1]) + struct.pack(">H", size) + bytes([batch, count, len(name)]) + name


def fc_chunk(id_, offset, length, junk=b""):
    if junk:
        return bytes([1, id_ - 1]) + struct.pack(">HH", offset, len(junk)) + bytes([1]) + junk
    return bytes([1, id_ - 1]) + struct.pack(">HH", offset, length) + bytes([0])


def fc_done(id_, wrong=False):
    return bytes([2, id_ - 1, 1 if wrong else 0]) + (bytes([5]) if wrong else b"")


seed("file_center", "whole-file", fc_offer(1, 3000, "report.pdf") + fc_chunk(1, 0, 2048) +
     fc_chunk(1, 2048, 2048) + fc_done(1))
seed("file_center", "damaged-then-again", fc_offer(2, 100, "a.txt") + fc_chunk(2, 0, 100) +
     fc_done(2, wrong=True) + fc_offer(2, 100, "a.txt") + fc_chunk(2, 0, 100) + fc_done(2))
seed("file_center", "escaping-names", fc_offer(1, 10, "../../evil") + fc_chunk(1, 0, 10) +
     fc_done(1) + fc_offer(2, 10, "/etc/passwd") + fc_chunk(2, 0, 10) + fc_done(2) +
     fc_offer(3, 10, b".hidden\xff\n") + fc_chunk(3, 0, 10) + fc_done(3))
seed("file_center", "resume-after-loss", fc_offer(1, 4000, "big.bin") + fc_chunk(1, 0, 1000) +
     bytes([7, 0]) + fc_offer(1, 4000, "big.bin") + fc_chunk(1, 1000, 3000) + fc_done(1) +
     bytes([3, 1, 0]))
seed("file_center", "sending", bytes([5, 0]) + struct.pack(">H", 5000) + bytes([8, 0, 40]) +
     bytes([6, 0, 0]) + struct.pack(">H", 0) + bytes([6, 0, 1]) + struct.pack(">H", 4096) +
     bytes([6, 0, 2, 0]) + bytes([9, 0]))
# The same steps from the device linked beside the live one (the step's top bit).
def fc_beside(steps):
    return bytes([steps[0] | 0x80]) + steps[1:]


seed("file_center", "beside", fc_offer(1, 3000, "live.bin") + fc_beside(fc_offer(1, 2000, "b.bin")) +
     fc_chunk(1, 0, 2048) + fc_beside(fc_chunk(1, 0, 2000)) + fc_chunk(1, 2048, 2048) +
     fc_beside(fc_done(1)) + fc_done(1) +
     bytes([5, 0]) + struct.pack(">H", 5000) + bytes([0x85, 1]) + struct.pack(">H", 3000) +
     bytes([0x86, 0, 0]) + struct.pack(">H", 0) + bytes([8, 0, 40]) +
     bytes([6, 0, 0]) + struct.pack(">H", 0) + bytes([0x86, 1, 2, 0]) + bytes([0x87, 0]))
# The device beside fills the eight places for arriving files and goes still; the live device's
# file takes a place, time passes, and the device beside offers its files again and resumes them.
seed("file_center", "room", b"".join(fc_beside(fc_offer(i, 2000, f"w{i}.bin")) +
                                     fc_beside(fc_chunk(i, 0, 1000)) for i in range(1, 9)) +
     fc_offer(9, 500, "live.bin") + fc_chunk(9, 0, 500) + fc_done(9) + bytes([8, 0, 120]) +
     b"".join(fc_beside(fc_offer(i, 2000, f"w{i}.bin")) for i in range(1, 9)) +
     fc_beside(fc_chunk(1, 1000, 1000)) + fc_beside(fc_done(1)))
# A placed file offered again: the same digest is answered saved, another one damaged and then
# received afresh.
seed("file_center", "offered-again", fc_offer(1, 300, "same.txt") + fc_chunk(1, 0, 300) +
     fc_done(1) + fc_offer(1, 300, "same.txt") + fc_done(1) + fc_offer(1, 300, "same.txt") +
     fc_done(1, wrong=True) + fc_offer(1, 300, "same.txt") + fc_chunk(1, 0, 300) + fc_done(1))
# --- Debug command pipe: a chunk size byte, then the bytes written into the pipe ------------------
seed("command_pipe_lines", "commands", bytes([3]) + b"show\nstate\n  log \t\n\n")
seed("command_pipe_lines", "crlf", bytes([0]) + b"show\r\nunlock 1234\r\n")
seed("command_pipe_lines", "not-utf8", bytes([1]) + b"key \xff\xfe\n\xc3\xa9\n\xc3")
seed("command_pipe_lines", "spaces",
     bytes([7]) + "\u00a0\u3000 click 1  2 \u2003\n\u2028x\u205f\n".encode())
seed("command_pipe_lines", "long", bytes([255]) + b"a" * 70000 + b"\nnext\n" + b"b" * 65536 + b"\n")
seed("apps_pipe", "seen", bytes([204]) + b"seen Editor\nseen  \tText Editor \t\n\nseen \n")
seed("apps_pipe", "split", bytes([1]) + b"seen Browser\nopen x\nseen caf\xc3\xa9\n")
seed("apps_pipe", "not-utf8", bytes([50]) + b"seen \xff\xfe\nSEEN x\n seen y\nseen \xc3")
# --- Phone debug commands: lines as the pipe hands them on ------------------------------------------
seed("phone_pipe_interpreter", "table",
     b"log\nshow\nstate\nunlock  1234   remember\nforget\nfollow 4000\nfollow 4294967296\n"
     b"followapp -2147483648\nfollowapp +12\nmacclip hi there\nmacimage\nsend /a||/b|\n"
     b"cancel\nfiles\nclose\ntap 1 2\n")
seed("phone_pipe_interpreter", "numbers",
     b"follow \nfollow +\nfollow -0\nfollow 00000000000000000000042\nfollowapp 2147483648\n"
     b"followapp -\nfollowapp 1e3\nfollow 18446744073709551617\n")
seed("viewer_debug_lines", "commands",
     b"pair 127.0.0.1:52701 7K3MQ9XZ\nlink tessaranth://pair?v=1&c=7K3MQ9XZ\nopen\nnearby\n"
     b"click 0.25 0.75\nclick 0.5 0.5 3\nbutton 4\ndrag 0.1 0.1 0.9 0.9 10\n"
     b"scroll -80 16\nscroll 7\npinch -0.3\nkey 0 ctrl cmd opt\nhold 4 349\n"
     b"keydown 56 shift\ntapkey 55 cmd\nchord\nunlock secret\nsend a|b||c\naction 0\n")
seed("viewer_debug_lines", "numbers",
     b"key 1e-1\nkey 0,5\nkey  two  spaces\nkey\t0\nhold 4 inf\nhold 4 -INFINITY\n"
     b"hold 4 nan(0x7)\nscroll 0x1p31 0x1.fffffffffffffp1023\nclick 1e309 -1e-400\n"
     b"button 9223372036854775807\nbutton -9223372036854775809\nhold 4 9.3e12\n"
     b"drag 0 0 1 1 -0x1p60\nkey +0\nkey  -0 \n")
# --- Phone screen control: a setup byte, then operations (code * 2 + link) with their bytes ------
def pc_op(code, link=0, *rest):
    return bytes([code * 2 + link]) + b"".join(rest)


def pc_record(link, kind, payload):
    if isinstance(payload, str):
        payload = payload.encode()
    return pc_op(0, link, bytes([kind]), struct.pack(">H", len(payload)), payload)


def pc_state(link, state):
    return pc_record(link, 0, json.dumps(state, separators=(",", ":")))


pc_config = pc_record(0, 1, struct.pack(">BIIBB", 1, 96, 160, 0, 0) +
                      b"\x00\x00\x00\x01\x67\x42\x00\x1e\x00\x00\x00\x01\x68\xce\x3c\x80")
pc_frame = pc_record(0, 2, struct.pack(">IBQ", 1, 1, 16667) + b"\x00\x00\x00\x01\x65\x88\x84")
pc_take_a, pc_take_b, pc_lost = pc_op(2, 0), pc_op(2, 1), pc_op(3)
pc_show, pc_stop = pc_op(4), pc_op(5)


def pc_wait(steps=1, units=250):
    return pc_op(11, 0, bytes([units])) * steps


seed("phone_control", "share-and-stop", bytes([0]) + pc_take_a +
     pc_state(0, {"supported": True}) + pc_show + pc_state(0, {"asking": True}) +
     pc_state(0, {"sharing": True, "control": True}) + pc_config + pc_frame +
     pc_op(8, 0, bytes([5, 7])) + pc_stop + pc_state(0, {}) + pc_wait(3))
seed("phone_control", "stale-link", bytes([4]) + pc_take_a + pc_state(1, {"sharing": True}) +
     pc_record(1, 3, '{"result":"ok"}') + pc_record(1, 1, pc_config[4:]) +
     pc_state(0, {"supported": True}) + pc_take_b + pc_state(0, {"sharing": True}) + pc_show +
     pc_state(1, {"supported": True}) + pc_op(8, 0, bytes([5, 1])) + pc_wait(2))
seed("phone_control", "unlock", bytes([1]) + pc_take_a +
     pc_state(0, {"supported": True, "locked": True, "secure": True, "unlock": True}) + pc_show +
     pc_state(0, {"reason": "locked", "locked": True, "secure": True, "unlock": True}) +
     pc_record(0, 3, '{"result":"ok"}') + pc_state(0, {"reason": "locked", "locked": False}) +
     pc_op(6, 0, bytes([7])) + pc_record(0, 3, '{"result":"wrong"}') + pc_op(7) +
     pc_op(8, 0, bytes([3])) + pc_wait(3) + pc_op(8, 0, bytes([0])))
seed("phone_control", "wake", bytes([24]) + pc_op(10, 0, bytes([0x33])) + pc_show +
     pc_op(9, 0, bytes([1, 1])) + pc_wait(2) + pc_take_a + pc_state(0, {"supported": True}) +
     pc_lost + pc_show + pc_op(9, 0, bytes([1, 0])) + pc_show + pc_op(8, 0, bytes([0])))
seed("phone_control", "lost-while-sharing", bytes([2]) + pc_take_a +
     pc_state(0, {"supported": True, "sharing": True}) + pc_lost + pc_wait(11) +
     pc_take_b + pc_state(1, {"supported": True, "sharing": True}) + pc_lost + pc_wait(4) +
     pc_take_a + pc_state(0, {"sharing": True}) + pc_wait(7) + pc_op(13) + pc_op(12))
# --- Viewer: viewer.json as the store finds it -------------------------------------------------------
viewer_id_a = "0123456789abcdef0123456789abcdef"
viewer_id_b = "fedcba9876543210fedcba9876543210"


def viewer_host(id_, **extra):
    host = {"id": id_, "name": "Studio", "port": 52701, "addresses": ["192.168.1.20"],
            "pairedAt": 700000000.25}
    host.update(extra)
    return host


def viewer_file(hosts, device=bytes(range(16)), **extra):
    state = {"deviceId": b64(device), "hosts": hosts}
    state.update(extra)
    return json.dumps(state, separators=(",", ":"))


seed("viewer_store_load", "two-hosts", viewer_file([
    viewer_host(viewer_id_a),
    viewer_host(viewer_id_b, name="build-box", lastAddress="10.0.0.5", lastLinked=700003600.5,
                relayURL="wss://relay.example.com/v1/phone/" + "a" * 64, os="linux",
                desktop="gnome", addresses=["10.0.0.5", "build-box.local"])]))
seed("viewer_store_load", "fallback-keys", viewer_file(
    [viewer_host(viewer_id_a)], fallbackKeys={viewer_id_a: "ab" * 32, "other": "zz"}))
seed("viewer_store_load", "empty", viewer_file([]))
seed("viewer_store_load", "short-device", viewer_file([viewer_host(viewer_id_a)], bytes(15)))
seed("viewer_store_load", "no-port", viewer_file([{"id": viewer_id_a, "name": "n",
                                                   "addresses": [], "pairedAt": 1}]))
seed("viewer_store_load", "broken", '{"deviceId":')
regression("viewer_store_load", "nested-20000", NESTED)
regression("viewer_store_load", "infinite-date",
           viewer_file([viewer_host(viewer_id_a)]).replace("700000000.25", "1e999"))
regression("viewer_store_load", "far-dates",
           viewer_file([viewer_host(viewer_id_a, lastLinked=-1e300)]).replace("700000000.25",
                                                                               "1e300"))
regression("viewer_store_load", "odd-ports", viewer_file(
    [viewer_host(viewer_id_a, port=-5), viewer_host(viewer_id_b, port=1e30)]))
regression("viewer_store_load", "same-id-twice", viewer_file(
    [viewer_host(viewer_id_a), viewer_host(viewer_id_a, name="again")],
    fallbackKeys={viewer_id_a: "AB" * 32}))

# --- Viewer: the line a user types or pastes to pair (first byte: a code was typed) --------------
pair_id = "0123456789ABCDEFabcdef0123456789"
pair_room = "00112233445566778899aabbccddeeff" * 2
for name, typed, text in [
        ("mac-link", 0, "tessaranth://pair?v=1&id=" + pair_id + "&n=Studio%20Mac&p=52797"
         "&a=192.168.1.20,studio.local&c=7K3MQ9XZ"),
        ("linux-link", 0, "tessaranth://pair?v=1&id=" + pair_id + "&n=build-box&p=52701"
         "&a=10.0.0.5&c=7k3m-q9xz&o=linux&r=" + pair_room),
        ("room-only", 0, "tessaranth://pair?id=" + pair_id + "&r=" + pair_room.upper()),
        ("duplicates", 0, "TESSARANTH://pair?c=AAAAAAAA&c=7K3MQ9XZ&a=%201.2.3.4%20,,x&a&p=70000"),
        ("escapes", 0, "tessaranth://pair/?%63=7K3MQ9XZ&n=%FF%FE+x&r=#frag"),
        ("host-in-capitals", 0, "tessaranth://PAIR?c=7K3MQ9XZ"),
        ("bare-code", 0, "  7k3m-q9xz\n"),
        ("code-typed", 1, "ABCDEFGH"),
        ("address-port", 0, "192.168.1.20:52799"),
        ("ipv6-port", 0, "[fe80::1]:52701"),
        ("ipv6-zone", 0, "fe80::1%en0"),
        ("web-address", 0, "https://example.com/pair"),
        ("look-alikes", 0, "oIlU-0ILV"),
        ("unicode", 0, "\u00a0\u2028\u00df\u212a3MQ9XZ\u3000")]:
    seed("pairing_input", name, bytes([typed]) + text.encode())
regression("pairing_input", "long-relay-base",
           bytes([0]) + b"wss://relay.example.com/" + b"a" * 100000 + b"/v1/phone/" + b"a" * 64)

# --- A viewer's media: records of an operation byte, a 16-bit length and the payload ------------
# (0 video configuration, 1 video frame, 2 sound configuration, 3 sound data, 4 shown or hidden,
# 5 time passing and a tick, 6 reset, 7 a read of the ring, 8 the host's clock offset)


def media(op, payload=b""):
    return bytes([op]) + struct.pack(">H", len(payload)) + payload


def key_frame_of_size(encoder, form, size, extra):
    """One key frame of the given size in Annex B form (sets included), by the ffmpeg tool."""
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                           "testsrc=size=%s:rate=1" % size, "-frames:v", "1", "-c:v", encoder,
                           "-preset", "ultrafast"] + extra + ["-f", form, "-"],
                          check=True, capture_output=True).stdout


def video_frame(key, capture, unit):
    return struct.pack(">IBQ", 7, 1 if key else 0, capture) + unit


h264_wide = key_frame_of_size("libx264", "h264", "96x48", ["-tune", "zerolatency"])
seed("viewer_media", "h264-stream",
     media(0, struct.pack(">BII", 1, 64, 64) + h264_key) + media(1, video_frame(True, 5_000_100_000, h264_key)) +
     media(1, video_frame(False, 5_000_200_000, h264_key)) + media(5, bytes([120])) +
     media(4, bytes([0])) + media(1, video_frame(True, 1, h264_key)) + media(4, bytes([1])) +
     media(0, struct.pack(">BII", 1, 96, 48) + h264_wide) +
     media(1, video_frame(True, 5_000_300_000, h264_wide)) + media(6) +
     media(1, video_frame(True, 2, h264_key)))
seed("viewer_media", "hevc-after-h264",
     media(0, struct.pack(">BII", 1, 64, 64) + h264_key) + media(1, video_frame(True, 0, h264_key)) +
     media(0, struct.pack(">BII", 2, 64, 64) + hevc_key) + media(1, video_frame(True, 1 << 63, hevc_key)) +
     media(8, struct.pack(">Q", (1 << 63) + 5)) + media(1, video_frame(True, 0, hevc_key)) +
     media(5, bytes([130])))
seed("viewer_media", "bad-configs",
     media(0, struct.pack(">BII", 3, 64, 64) + h264_key) + media(0, struct.pack(">BII", 1, 0, 64)) +
     media(0, struct.pack(">BII", 1, 7681, 4320) + h264_key) + media(0, b"\x01\x00") +
     media(1, b"\x00" * 12) + media(5))
tone = b"".join(struct.pack("<hh", int(16000 * ((i % 48) / 24 - 1)), -int(16000 * ((i % 48) / 24 - 1)))
                for i in range(480))
seed("viewer_media", "sound",
     media(2, struct.pack(">IB", 48000, 2)) + media(3, bytes(8) + tone) * 12 +
     media(7, struct.pack(">H", 512)) + media(7, struct.pack(">H", 4000)) +
     media(2, struct.pack(">IB", 8000, 1)) + media(3, bytes(8) + tone + b"\x01") +
     media(7, struct.pack(">H", 1)) + media(6) + media(3, bytes(8)) +
     media(2, struct.pack(">IB", 192001, 2)) + media(5, bytes([255])) * 3 + media(3, bytes(9)))
# --- Viewer: what browsing hears on the local network -----------------------------------------
def browse_field(data):
    if isinstance(data, str):
        data = data.encode()
    return bytes([len(data)]) + data


def browse_instance(name, txt, address="192.168.1.20", interface="eth0"):
    wire = b"".join(browse_field(entry) for entry in txt)
    return (browse_field(name) + browse_field(address) + browse_field(interface) +
            struct.pack(">H", len(wire)) + wire)


browse_a = "0a0000000000000000000000000000ff"
browse_b = "fedcba9876543210fedcba9876543210"
seed("host_browser_results", "linux-and-mac", browse_instance(
    "Anna's Laptop", ["id=" + browse_a, "v=1", "n=Anna's Laptop", "os=linux", "desktop=gnome"]) +
    browse_instance("Studio", ["id=" + browse_b, "v=1", "n=Studio"]))
seed("host_browser_results", "two-interfaces", browse_instance(
    "Studio", ["id=" + browse_b.upper()], "fe80::1", "wlan0") +
    browse_instance("Studio", ["id=" + browse_b], "192.168.1.20"))
seed("host_browser_results", "own-and-odd-ids", browse_instance(
    "me", ["id=0123456789ABCDEF0123456789ABCDEF"]) +
    browse_instance("short", ["id=" + browse_a[1:]]) +
    browse_instance("long", ["id=" + browse_a + "0"]) +
    browse_instance("flag", ["id", "n=no value"]))
seed("host_browser_results", "not-utf8", browse_instance(
    b"Bad\xffName", [b"id=" + browse_a.encode(), b"n=\xc3\x28", b"os=\xfflinux"]))
seed("host_browser_results", "many", b"".join(
    browse_instance("host %03d" % i, ["id=%032x" % (i + 1), "n=host %03d" % (70 - i)])
    for i in range(70)))
seed("host_browser_results", "large-record", browse_instance(
    "Big", ["id=" + browse_a] + ["k%03d=" % i + "v" * 240 for i in range(6)]))

# --- What a host sends a viewer link and a pairing ----------------------------------------------


def host_records(mode, records):
    """The mode byte (0 the link, 1 the pairing), then each record: type, time byte, length."""
    out = bytes([mode])
    for kind, after, payload in records:
        if isinstance(payload, str):
            payload = payload.encode()
        out += bytes([kind, after]) + struct.pack(">H", len(payload)) + payload
    return out


ROOM_URL = "wss://relay.example.com/v1/phone/" + "e" * 64
pong = struct.pack(">QQ", 3_600_000_000_000, 3_600_005_000_000)
seed("viewer_link_records", "link-records", host_records(0, [
    (1, 0, '{"name":"Studio","caps":["takeover"],"os":"linux"}'),
    (5, 0, pong), (5, 0, pong[:8]), (5, 0, pong[:3]),
    (42, 0x85, b"\x01"), (3, 0, b"\x01\x00\x00\x07\x80"), (9, 0, '{"bye":3}'),
    (0x99, 0xbc, b""), (9, 0, '{"bye":"Taken over"}')]))
seed("viewer_link_records", "link-silence", host_records(0, [(9, 0xff, '{"message":null}'),
                                                             (9, 0, "{}")]))
seed("viewer_link_records", "link-nested", host_records(0, [(9, 0, NESTED)]))
seed("viewer_link_records", "pairing-complete", host_records(1, [
    (1, 0, '{"name":"Studio","os":"linux","desktop":"gnome","relay":{"url":" ' + ROOM_URL + '"}}'),
    (2, 0, bytes(range(32)) + b'{"name":"Studio"}')]))
seed("viewer_link_records", "pairing-short", host_records(1, [
    (2, 0, bytes(31)), (1, 0x80, '{"name":""}'), (2, 0, bytes(32) + b"[1]"),
    (1, 0, '{"relay":{"url":"https://x/v1/phone/' + "E" * 64 + '"}}')]))
seed("viewer_link_records", "pairing-nested", host_records(1, [(1, 0, NESTED),
                                                               (2, 0, bytes(32) + NESTED.encode())]))
# --- Viewer: the records a viewed host sends a session -------------------------------------------
def host_record(kind, payload=b""):
    if isinstance(payload, str):
        payload = payload.encode()
    return struct.pack(">BH", kind, len(payload)) + payload


relay_room = "ab" * 32
seed("viewer_host_records", "host-info",
     host_record(1, '{"name":"Studio","os":"linux","desktop":"GNOME","caps":["buttons","takeover",'
                    '"clipboardImage",7],"relay":{"url":" wss://relay.example.net/a_b/v1/phone/%s\\t"}}'
                 % relay_room) +
     host_record(1, '{"name":"%s","relay":{"url":"ws://h:80/v1/phone/%s"}}' % ("\u00e9" * 70,
                                                                            relay_room.upper())) +
     host_record(0xFF, bytes([40])))
seed("viewer_host_records", "status",
     host_record(9, '{"message":null,"screenRecording":false,"locked":true}') +
     host_record(9, '{"message":"Updating","accessibility":false,"unlock":"already"}') +
     host_record(9, "not json") + host_record(0xFF, bytes([70])))
seed("viewer_host_records", "cursor",
     host_record(10, bytes(8)) + host_record(10, bytes(9)) + host_record(10, bytes(8) + b"\x01") +
     host_record(13, struct.pack(">ffff", 16, 16, 2, 3) + png_rgb(16, 16)) +
     host_record(13, struct.pack(">ffff", 0, 16, 0, 0) + png_rgb(4, 4)) +
     host_record(13, struct.pack(">ffff", 16, 16, float("nan"), 0) + png_rgb(300, 2)))
seed("viewer_host_records", "clipboard",
     host_record(6, "from the host") + host_record(14, png_rgb(8, 8)) + host_record(0xFD) +
     host_record(6, b"a\xffb") + host_record(0xFD) + host_record(14, png_rgb(2, 2)[:30]) +
     host_record(0xFD))
seed("viewer_host_records", "frames-and-files",
     host_record(4, bytes(3)) + host_record(4, bytes(4)) + host_record(0x2A, b"\x01") +
     host_record(0x28, "https://example.com/") + host_record(0x29, b"\x00\x00\x00\x00hi") +
     host_record(0x20, file_offer("notes.txt", "text/plain", size=3)) + host_record(0x2F) +
     host_record(0xFE, b"\x01") + host_record(2) + host_record(11) + host_record(0x99))

# --- A viewer window's remembered frame in the user defaults ----------------------------------
for name, text in [("on-screen", "[300,200,900,600]"), ("second-screen", "[2000,100,800,500]"),
                   ("gone-screen", "[5000,100,800,500]"), ("small", "[10,10,100,100]"),
                   ("three", "[1,2,3]"), ("text", '["1","2","900","600"]'),
                   ("huge", "[1e308,1e308,1e308,1e308]"), ("negative", "[900,600,-800,-500]"),
                   ("object", '{"x":1}'), ("empty", "")]:
    seed("viewer_frame_memory", name, text)


# --- Relay presence answers ---------------------------------------------------------------------
def presence_answer(status, body):
    return struct.pack(">H", status) + (body.encode() if isinstance(body, str) else body)


for name, status, body in [("online", 200, '{"online":true}'), ("offline", 200, '{"online":false}'),
                           ("extra-keys", 200, '{"online":true,"since":12,"room":"ab"}'),
                           ("not-found", 404, '{"online":true}'), ("string", 200, '{"online":"yes"}'),
                           ("html", 200, "<html>online</html>"), ("array", 200, '[{"online":true}]'),
                           ("empty", 200, "")]:
    seed("relay_presence_answer", name, presence_answer(status, body))
regression("relay_presence_answer", "nested-20000", presence_answer(200, NESTED))

# The scroll dry run: TESSARANTH_SCROLL_BURST, a newline, then scroll records as the session reads
# them (dx, dy big-endian floats, phase, momentum).
def scroll_records(records):
    return b"".join(struct.pack(">ffBB", dx, dy, phase, momentum)
                    for dx, dy, phase, momentum in records)


GESTURE = [(0, 0, 1, 0)] + [(0, 3.0, 2, 0)] * 12 + [(0, 0, 3, 0), (300, 400, 0, 4)]
OLDER_PHONE = [(0, 8.0, 2, 0)] * 5 + [(0, 0, 3, 0), (0, 6.0, 0, 1)] + [(0, 5.0, 0, 2)] * 9 + \
    [(0, 0, 0, 3)]
for name, burst, records in [("no-hold", b"", GESTURE), ("burst-50", b"50", GESTURE),
                             ("older-phone", b"12.5", OLDER_PHONE), ("abc", b"abc", GESTURE),
                             ("inf", b"inf", GESTURE), ("huge", b"20000", []),
                             ("nan-records", b"", [(float("nan"), float("inf"), 2, 1)] * 4 +
                              [(0, 0, 3, 3)])]:
    seed("scroll_dry_run", name, burst + b"\n" + scroll_records(records))

# Record pieces: each piece's payload behind a length byte, as the target reads them.
def piece(kind, length, offset, data):
    body = bytes([kind]) + length.to_bytes(4, "big") + offset.to_bytes(4, "big") + data
    return bytes([len(body)]) + body


seed("record_pieces", "whole", piece(0x5C, 6, 0, b"abc") + piece(0x5C, 6, 3, b"def"))
seed("record_pieces", "out-of-order", piece(0x5C, 6, 3, b"def") + piece(0x5C, 6, 0, b"abc"))
seed("record_pieces", "past-the-end", piece(0x5C, 4, 0, b"abc") + piece(0x5C, 4, 3, b"de"))
seed("record_pieces", "two-records", piece(0x56, 2, 0, b"hi") + piece(0x5C, 3, 0, b"png"))
# A record large enough to take its room in the read budget with its first piece.
seed("record_pieces", "room", piece(0x5C, 2 << 20, 0, b"abc") + piece(0x5C, 2 << 20, 3, b"def"))
