"""The page refresher: its script and where pages get it, its WebSocket server as a browser meets
it (handshake, origin, frames, limits), and the web-framework base that starts one per server."""
import base64
import hashlib
import os
import socket
import struct
import time
import types

import pytest

from tolvane.tolcore.diagnostics.test_harness import test_harness
from tolvane.tolcore.integrations.page_reload import PageRefresher, WebFrameworkPlugin, \
    WebsocketServer

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Log:
    def __init__(self):
        self.lines = []

    def info(self, message):
        self.lines.append(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def started(server_port=8000):
    refresher = PageRefresher("127.0.0.1", free_port(), Log(), server_port)
    refresher.start()
    return refresher


class Browser:
    """A WebSocket client speaking as a browser does, on a raw socket."""

    def __init__(self, port, origin="http://127.0.0.1:8000", key=b"dGhlIHNhbXBsZSBub25jZQ=="):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        lines = [f"GET / HTTP/1.1", f"Host: 127.0.0.1:{port}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key.decode()}",
                 "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append(f"Origin: {origin}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.answer = b""
        while b"\r\n\r\n" not in self.answer:
            try:
                chunk = self.sock.recv(4096)
            except ConnectionError:
                chunk = b""
            if not chunk:
                break
            self.answer += chunk
        self.status = self.answer.split(b" ", 2)[1].decode() if self.answer else None
        self.key = key

    def accept_value(self):
        for line in self.answer.decode().split("\r\n"):
            if line.lower().startswith("sec-websocket-accept:"):
                return line.split(":", 1)[1].strip()

    def frame(self):
        head = self.recv(2)
        size = head[1] & 0x7F
        if size == 126:
            size = struct.unpack("!H", self.recv(2))[0]
        return head[0] & 0x0F, self.recv(size)

    def recv(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def send(self, opcode, payload, masked=True):
        mask = b"\x01\x02\x03\x04"
        head = bytes([0x80 | opcode, (0x80 if masked else 0) | len(payload)]) if len(payload) < 126 \
            else bytes([0x80 | opcode, (0x80 if masked else 0) | 126]) + struct.pack("!H", len(payload))
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) if masked else payload
        self.sock.sendall(head + (mask if masked else b"") + body)


def wait_for(test, timeout=5):
    deadline = time.monotonic() + timeout
    while not test():
        assert time.monotonic() < deadline
        time.sleep(0.01)


@pytest.mark.parametrize("page, expected", [
    ("<html><head><title>t</title></head></html>", "<html>{}<head><title>t</title></head></html>"),
    ("<html><head lang=en></head></html>", "{}<html><head lang=en></head></html>"),
    ("<HTML><HEAD></HEAD></HTML>", "{}<HTML><HEAD></HEAD></HTML>"),
    ("<head></head><head></head>", "{}<head></head><head></head>"),
    ("", "{}"),
])
def test_the_script_lands_before_the_first_head_tag_or_at_the_start(page, expected):
    refresher = started()
    assert refresher.inject(page) == expected.format(refresher.script)


def test_the_script_is_filled_only_by_start():
    refresher = PageRefresher("127.0.0.1", free_port(), Log(), 8000)
    assert refresher.inject("<head>") == "<head>"
    refresher.start()
    script = refresher.script
    assert "<!--Tolvane page reloader-->" in script
    assert f'"127.0.0.1:{refresher.port}"' in script
    assert not any(mark in script for mark in ("{info}", "{port}", "{address}"))
    assert "// <![CDATA[" in script and "// ]]>" in script
    assert refresher.logger.lines == [f"Starting reload websocket server on port {refresher.port}"]


def test_a_page_of_its_server_connects_and_is_told_to_reload():
    refresher = started()
    browser = Browser(refresher.port)
    assert browser.status == "101"
    expected = base64.b64encode(hashlib.sha1(browser.key + GUID.encode()).digest()).decode()
    assert browser.accept_value() == expected
    wait_for(lambda: refresher.server.clients == 1)
    counted = test_harness.page_reload_count
    refresher.reload()
    assert browser.frame() == (0x1, b"reload")
    assert refresher.logger.lines[-1] == "Reloading page"
    assert test_harness.page_reload_count == counted + 1
    browser.send(0x9, b"ping?")
    assert browser.frame() == (0xA, b"ping?")
    browser.send(0x1, b"ignored")
    browser.send(0x8, b"\x03\xe8")
    assert browser.frame()[0] == 0x8
    wait_for(lambda: refresher.server.clients == 0)


@pytest.mark.parametrize("origin", [None, "http://evil.example:8000", "http://127.0.0.1:9000",
                                    "https://127.0.0.1:8000", "null", "http://127.0.0.2:8000"])
def test_pages_of_another_origin_are_refused(origin):
    refresher = started()
    browser = Browser(refresher.port, origin=origin)
    assert browser.status == "403"
    assert refresher.server.clients == 0


@pytest.mark.parametrize("origin", ["http://localhost:8000", "http://[::1]:8000",
                                    "http://LOCALHOST:8000"])
def test_loopback_names_of_the_server_are_its_pages(origin):
    assert Browser(started().port, origin=origin).status == "101"


def test_unmasked_or_long_frames_end_the_connection():
    refresher = started()
    for masked, payload in [(False, b"x"), (True, b"x" * 2000)]:
        browser = Browser(refresher.port)
        browser.send(0x1, payload, masked=masked)
        assert browser.frame()[0] == 0x8
        with pytest.raises((EOFError, ConnectionError)):
            browser.frame()


def test_clients_beyond_the_limit_are_turned_away():
    port = free_port()
    server = WebsocketServer("127.0.0.1", port, 8000, max_clients=2)
    server.run_forever(threaded=True)
    kept = [Browser(port), Browser(port)]
    wait_for(lambda: server.clients == 2)
    assert Browser(port).status is None
    assert [b.status for b in kept] == ["101", "101"]


def test_a_busy_port_or_another_address_is_refused_at_once():
    refresher = started()
    with pytest.raises(OSError):
        WebsocketServer("127.0.0.1", refresher.port, 8000)
    with pytest.raises(ValueError):
        WebsocketServer("0.0.0.0", free_port(), 8000)
    with pytest.raises(OverflowError):
        WebsocketServer("127.0.0.1", 70000, 8000)


def test_reload_after_returns_at_once_and_reloads_later():
    refresher = started()
    browser = Browser(refresher.port)
    wait_for(lambda: refresher.server.clients == 1)
    begun = time.monotonic()
    refresher.reload_after(0.3)
    refresher.reload_after(0.3)
    assert time.monotonic() - begun < 0.2
    assert browser.frame() == (0x1, b"reload") and browser.frame() == (0x1, b"reload")
    assert time.monotonic() - begun >= 0.3


def web_plugin():
    return WebFrameworkPlugin(types.SimpleNamespace(core=types.SimpleNamespace(debugger=None)))


def test_the_refresher_takes_the_next_port_when_one_is_busy():
    plugin = web_plugin()
    plugin.logger = Log()
    server_port = free_port() - 4512
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", server_port + 4512))
        busy.listen()
        refresher = plugin.create_page_refresher(server_port)
        assert refresher.port == server_port + 4513
        assert plugin.refresher_port_offset == 4513 and WebFrameworkPlugin.refresher_port_offset == 4512
        assert plugin.logger.lines == [
            f"Starting reload websocket server on port {server_port + 4512}",
            f"Couldn't create page reloader on {server_port + 4512} port",
            f"Starting reload websocket server on port {server_port + 4513}",
            "Injecting page reloader"]
        again = plugin.create_page_refresher(server_port)
        assert again.port == server_port + 4514


@pytest.mark.parametrize("port, why", [(61100, "no port is left above it"),
                                       (0, "its port is not known"),
                                       (None, "its port is not known")])
def test_no_refresher_when_no_port_serves(port, why):
    plugin = web_plugin()
    plugin.logger = Log()
    assert plugin.create_page_refresher(port) is None
    assert plugin.logger.lines == [f"No page reloader for the server on port {port}: {why}"]


def test_after_a_reload_the_pages_reload_unless_a_frame_restarted(python):
    out = python("""
import types
from tolvane.tolcore.diagnostics.test_harness import test_harness
from tolvane.tolcore.integrations.page_reload import WebFrameworkPlugin
plugin = WebFrameworkPlugin(types.SimpleNamespace(core=None))
plugin.on_after_reload("/a.py", [])
calls = []
plugin.page_refresher = types.SimpleNamespace(reload=lambda: calls.append(1))
for actions in ([], [object()]):
    plugin.on_after_reload("/a.py", actions)
from tolvane.tolcore.frame_reload import UpdateFrame
class Restart(UpdateFrame): pass
# Restarts as the instance test sees them: their fields play no part.
for restart in (UpdateFrame, Restart):
    plugin.on_after_reload("/a.py", [object(), restart.__new__(restart)])
print(calls)
""")
    assert out.stdout.split() == ["[1,", "1]"], out.stderr
