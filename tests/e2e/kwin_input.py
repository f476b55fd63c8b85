"""A user's pointer and keys on a headless KWin, through KWin's fake-input protocol
(org_kde_kwin_fake_input), spoken directly on the Wayland socket: the protocol needs no file
descriptors, so a few framed messages are the whole client. KWin takes the input as a device's only
when it runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1."""
import socket
import struct

# Linux input event codes.
BTN_LEFT = 0x110
KEY_ESC = 1
KEY_BACKSPACE = 14
KEYS = {c: code for code, c in enumerate("1234567890", 2)}
KEYS.update({c: code for code, c in enumerate("qwertyuiop", 16)})
KEYS.update({c: code for code, c in enumerate("asdfghjkl", 30)})
KEYS.update({c: code for code, c in enumerate("zxcvbnm", 44)})
KEYS[" "] = 57

_DISPLAY = 1
_REGISTRY = 2
INTERFACE = "org_kde_kwin_fake_input"
# Request opcodes, in the order fake-input.xml declares them.
_AUTHENTICATE, _BUTTON, _MOTION_ABSOLUTE, _KEY = 0, 2, 9, 10


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def _fixed(value):
    return struct.pack("=i", int(round(value * 256)))


class FakeInput:
    def __init__(self, socket_path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(20)
        self.sock.connect(socket_path)
        self.next_id = _REGISTRY + 1
        self.buffer = b""
        self._send(_DISPLAY, 1, struct.pack("=I", _REGISTRY))  # wl_display.get_registry
        offered = self._roundtrip()
        if INTERFACE not in offered:
            raise RuntimeError("KWin offers no fake-input protocol")
        name, version = offered[INTERFACE]
        self.input = self._new_id()
        version = min(version, 4)
        self._send(_REGISTRY, 0, struct.pack("=I", name) + _string(INTERFACE) +
                   struct.pack("=II", version, self.input))  # wl_registry.bind
        self._send(self.input, _AUTHENTICATE, _string("orrely-tests") + _string("input standing for a user's"))
        self._roundtrip()

    def close(self):
        self.sock.close()

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def _send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("=II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def _roundtrip(self):
        """wl_display.sync, reading events until its callback is done; the globals seen meanwhile."""
        callback = self._new_id()
        self._send(_DISPLAY, 0, struct.pack("=I", callback))
        offered = {}
        while True:
            while len(self.buffer) < 8:
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise RuntimeError("KWin closed the connection (a protocol error?)")
                self.buffer += chunk
            obj, word = struct.unpack_from("=II", self.buffer)
            size, opcode = word >> 16, word & 0xFFFF
            while len(self.buffer) < size:
                self.buffer += self.sock.recv(4096)
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if obj == _DISPLAY and opcode == 0:
                raise RuntimeError("Wayland protocol error")
            if obj == _REGISTRY and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("=II", body)
                interface = body[8:8 + length - 1].decode()
                version = struct.unpack_from("=I", body, 8 + length + (-length % 4))[0]
                offered[interface] = (name, version)
            if obj == callback:
                return offered

    def click(self, x, y):
        self._send(self.input, _MOTION_ABSOLUTE, _fixed(x) + _fixed(y))
        self._send(self.input, _BUTTON, struct.pack("=II", BTN_LEFT, 1))
        self._roundtrip()
        self._send(self.input, _BUTTON, struct.pack("=II", BTN_LEFT, 0))
        self._roundtrip()

    def key(self, code):
        self._send(self.input, _KEY, struct.pack("=II", code, 1))
        self._roundtrip()
        self._send(self.input, _KEY, struct.pack("=II", code, 0))
        self._roundtrip()

    def type(self, text):
        for c in text:
            self.key(KEYS[c])
