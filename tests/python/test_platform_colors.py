"""Platform facts and terminal colours."""
import signal

import pytest

from tolvane.tolcore.utils import colors, platform

ESC = "\x1b"


def test_linux_facts():
    assert platform.__platform__ == "linux" == platform.LINUX
    assert platform.detect_platform() == "linux"
    assert (platform.is_linux(), platform.is_mac(), platform.is_bsd(), platform.is_windows()) == (
        True, False, False, False)
    assert platform.PATH_SEP == "/"
    assert (platform.WINDOWS, platform.BSD, platform.MAC, platform.UNKNOWN) == (
        "windows", "bsd", "darwin", "unknown")


def test_handled_signals_on_linux():
    names = ["SIGRTMIN", "SIGHUP", "SIGQUIT", "SIGILL", "SIGINT", "SIGTRAP", "SIGABRT", "SIGBUS",
             "SIGFPE", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM"]
    assert platform.HANDLED_SIGNALS == [getattr(signal, n) for n in names]
    assert all(isinstance(s, signal.Signals) for s in platform.HANDLED_SIGNALS)


def test_platform_tests_read_the_kind_at_each_call(monkeypatch):
    sep, handled = platform.PATH_SEP, list(platform.HANDLED_SIGNALS)
    monkeypatch.setattr(platform, "__platform__", platform.MAC)
    assert platform.is_mac() and not platform.is_linux()
    assert platform.PATH_SEP == sep and platform.HANDLED_SIGNALS == handled


@pytest.mark.parametrize("text, colour, expected", [
    ("ok", (0, 225, 225), ESC + "[38;2;0;225;225mok" + ESC + "[0m"),
    (5, (1, 2, 3), ESC + "[38;2;1;2;3m5" + ESC + "[0m"),
    ("x", (1, 2, 3, 4), ESC + "[38;2;1;2;3mx" + ESC + "[0m"),
    ("x", (300, -1, 0), ESC + "[38;2;300;-1;0mx" + ESC + "[0m"),
    ("a\nb", [9, 9, 9], ESC + "[38;2;9;9;9ma\nb" + ESC + "[0m"),
    ("", (0, 0, 0), ESC + "[38;2;0;0;0m" + ESC + "[0m"),
])
def test_colorize(text, colour, expected):
    assert colors.colorize(text, colour) == expected


def test_colorize_ok_is_23_characters():
    assert len(colors.colorize("ok", (0, 225, 225))) == 23


def test_colorize_errors_propagate():
    with pytest.raises(IndexError):
        colors.colorize("x", (1, 2))

    class Bad:
        def __format__(self, spec):
            raise RuntimeError("no format")

    with pytest.raises(RuntimeError, match="no format"):
        colors.colorize(Bad(), (1, 2, 3))
    assert colors.__all__ == ["colorize"]
