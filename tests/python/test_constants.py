"""Product constants, the logo and the banner."""
import pathlib

import pytest

from tolvane.tolcore import constants

COLOUR_PREFIX = "\x1b[38;2;255;114;0m"
RESET = "\x1b[0m"


def test_public_list_in_order():
    assert constants.__all__ == [
        "CRASH_REPORT_DSN", "SERVICE_BASE_URL", "INTERNAL_ERROR_TEXT", "FATAL_ERROR_TEXT",
        "FULL_RELOAD_TEXT", "FRAME_RELOAD_TEXT", "ERROR_REPORT_TEXT_2", "ROLLBACK_TEXT",
        "ERROR_REPORT_TEXT_3", "PROJECT_CONFIG_FILE", "ENGINE_BUILTIN_NAME", "SETTINGS_DIR_NAME",
        "USER_CONFIG_FILE"]


def test_values():
    assert constants.RUN_MARKER_VAR == "ZT_RUN"
    assert constants.ENGINE_BUILTIN_NAME == "__zt_core__"
    assert constants.SETTINGS_DIR_NAME == ".tolvane"
    assert constants.USER_SETTINGS_DIR == pathlib.Path.home() / ".tolvane"
    assert constants.USER_CONFIG_FILE == constants.USER_SETTINGS_DIR / "config.json"
    assert constants.PROJECT_CONFIG_FILE == pathlib.Path("tolvane_config.py")
    assert not constants.PROJECT_CONFIG_FILE.is_absolute()
    assert constants.LOGO_COLOUR == (255, 114, 0) and constants.LOGO_MARGIN == 0
    assert constants.Path is pathlib.Path


def test_endpoints_stay_on_this_machine_by_default():
    assert constants.SERVICE_BASE_URL.startswith("https://")
    assert constants.SERVICE_BASE_URL.endswith("/api/")
    dsn = constants.CRASH_REPORT_DSN
    scheme, rest = dsn.split("://")
    key, host_project = rest.split("@")
    host, project = host_project.split("/")
    assert scheme == "https" and len(key) == 32 and int(key, 16) >= 0
    assert host.endswith(".invalid") and project.isdigit()
    assert ".invalid/" in constants.SERVICE_BASE_URL


def test_message_texts_are_nonempty_text():
    for name in ["INTERNAL_ERROR_TEXT", "FATAL_ERROR_TEXT", "FULL_RELOAD_TEXT", "ROLLBACK_TEXT",
                 "FRAME_RELOAD_TEXT", "ERROR_REPORT_TEXT_2", "RUN_TARGET_TEXT",
                 "SCRIPT_LOOKUP_TEXT", "ERROR_REPORT_TEXT_3"]:
        value = getattr(constants, name)
        assert isinstance(value, str) and value.strip(), name


def test_logo_of_the_installed_version():
    banner = "Tolvane " + constants.version
    bar = "\u25a0" * len(banner)
    assert constants.make_logo() == bar + "\n" + banner + "\n" + bar
    assert constants.LOGO == COLOUR_PREFIX + constants.make_logo() + RESET


@pytest.mark.parametrize("version, width", [("1.2.3", 13), ("", 8), ("10.20.300", 17)])
def test_make_logo_follows_the_version(monkeypatch, version, width):
    monkeypatch.setattr(constants, "version", version)
    bar = "\u25a0" * width
    assert constants.make_logo() == f"{bar}\nTolvane {version}\n{bar}"


def test_rebinding_is_seen_by_the_next_reader(monkeypatch):
    import tolvane.tolcore.constants as again

    monkeypatch.setattr(constants, "SERVICE_BASE_URL", "https://elsewhere.invalid/api/")
    assert again.SERVICE_BASE_URL == "https://elsewhere.invalid/api/"


def test_crash_report_dsn_setting(python):
    dsn = "https://00000000000000000000000000000000@crash.example.invalid/9"
    out = python("from tolvane.tolcore import constants; print(constants.CRASH_REPORT_DSN)",
                 env={"ZT_CRASHREPORTDSN": dsn})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == dsn


def test_empty_version_in_a_stub_package(python, package_copy):
    (package_copy / "__version__.py").write_text('version = ""\n')
    out = python("from tolvane.tolcore import constants; print(repr(constants.LOGO))",
                 pythonpath=package_copy.parent)
    assert out.returncode == 0, out.stderr
    bar = "\u25a0" * 8
    assert eval(out.stdout) == f"{COLOUR_PREFIX}{bar}\nTolvane \n{bar}{RESET}"
