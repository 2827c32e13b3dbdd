"""The engine's exception kinds, the cleaned traceback of user code and the error guards."""
import os
import pathlib
import sys
import textwrap

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "fixtures" / "objects"))
import symbols  # noqa: E402

import tolvane.tolcore  # noqa: E402
from tolvane.tolcore import constants  # noqa: E402
from tolvane.tolcore.core import errors  # noqa: E402
from tolvane.tolcore.diagnostics import crash_reports  # noqa: E402
from tolvane.tolcore.diagnostics import test_context as tc  # noqa: E402

ENGINE_DIR = os.path.dirname(tolvane.tolcore.__file__)


@pytest.mark.parametrize("name, base, field", [
    ("EngineException", Exception, None),
    ("ReloadFailure", errors.EngineException, "info"),
    ("InternalError", Exception, "exception"),
    ("UserError", BaseException, "exception"),
    ("ReportedError", Exception, "message"),
    ("ReturnFromModule", Exception, None),
])
def test_kinds_bases_and_fields(name, base, field):
    cls = getattr(errors, name)
    assert cls.__bases__ == (base,) and cls.__module__ == "tolvane.tolcore.core.errors"
    if field is None:
        assert str(cls("text")) == "text"
        return
    value = {"reason": "Class Deleted"}
    by_position, by_name = cls(value), cls(**{field: value})
    assert getattr(by_position, field) is value and getattr(by_name, field) is value
    assert repr(by_name) == f"{name}({field}={value!r})"
    # The text is the interpreter's default, from the positional arguments only.
    assert (str(by_position), str(by_name)) == (str(value), "")
    with pytest.raises(TypeError):
        cls()


def test_the_export_list_and_the_exception_family():
    assert errors.__all__ == ["ReloadFailure", "ReportedError", "internal_guard", "UserError",
                              "user_code_guard", "clean_traceback"]
    with pytest.raises(errors.UserError):
        try:
            raise errors.UserError(ValueError("x"))
        except Exception:  # pragma: no cover - must not catch
            pytest.fail("a UserError was caught as an Exception")
    assert not issubclass(errors.InternalError, errors.EngineException)


def test_clean_traceback_drops_engine_and_frozen_frames():
    text = textwrap.dedent(f"""\
        Traceback (most recent call last):
          File "/home/me/app.py", line 3, in <module>
            main()
          File "{ENGINE_DIR}/loader.py", line 10, in load
            run(code)
          File "<frozen importlib._bootstrap>", line 1178, in _find_and_load
          File "<frozen importlib._bootstrap_external>", line 940, in exec_module
          File "{ENGINE_DIR}-other/x.py", line 1, in f
            g()
          File "/home/me/app.py", line 7, in main
            1 / 0
        ZeroDivisionError: division by zero
        """)
    assert errors.clean_traceback(text) == textwrap.dedent("""\
        Traceback (most recent call last):
          File "/home/me/app.py", line 3, in <module>
            main()
          File "/home/me/app.py", line 7, in main
            1 / 0
        ZeroDivisionError: division by zero
        """)
    plain = "Traceback (most recent call last):\n  File \"/a.py\", line 1\nValueError\n"
    assert errors.clean_traceback(plain) == plain


@pytest.fixture
def reports(monkeypatch):
    """The crash reports that would leave the machine, and the order of events; none is sent."""
    sent = []
    monkeypatch.setattr(crash_reports, "report_exception", lambda exc: sent.append(exc))
    return sent


def messages(records):
    return [(r.levelno, r.getMessage()) for r in records]


def notice(name, sent=False):
    """A notice of the guards as shown: the report's line only when a report was sent."""
    report = constants.ERROR_REPORT_TEXT_2 + "\n" if sent else ""
    return str(getattr(constants, name)).format(report=report)


def test_internal_guard_reports_and_wraps(reports, capfd):
    calls = []
    with symbols.logged() as records, pytest.raises(errors.InternalError) as caught:
        with errors.internal_guard(on_error=lambda: calls.append(list(reports))):
            raise ValueError("broken")
    failure = caught.value.exception
    assert type(failure) is ValueError and caught.value.__context__ is failure
    assert calls == [[]] and reports == [failure]  # on_error first, then one report
    assert messages(records) == [(40, "Tolcore Error"), (25, notice("INTERNAL_ERROR_NOTICE"))]
    assert "ValueError" in records[0].data["traceback"]
    err = capfd.readouterr().err
    assert notice("INTERNAL_ERROR_NOTICE") in err and "has been sent" not in err


@pytest.mark.parametrize("answer, sent", [(True, True), (False, False), (None, False)])
def test_the_notice_says_a_report_was_sent_only_when_one_was(monkeypatch, answer, sent):
    monkeypatch.setattr(crash_reports, "report_exception", lambda exc: answer)
    with symbols.logged() as records, pytest.raises(errors.InternalError):
        with errors.internal_guard():
            raise ValueError("broken")
    shown = records[-1].getMessage()
    assert shown == notice("INTERNAL_ERROR_NOTICE", sent)
    assert ("A report of this error has been sent" in shown) is sent
    assert shown.startswith(constants.INTERNAL_ERROR_TEXT)
    assert shown.endswith(constants.ERROR_REPORT_TEXT_3)


def test_a_failing_crash_report_is_no_report_sent(monkeypatch):
    def broken(exc):
        raise OSError("the service is down")

    monkeypatch.setattr(crash_reports, "report_exception", broken)
    with symbols.logged() as records, pytest.raises(errors.InternalError):
        with errors.internal_guard():
            raise ValueError("broken")
    assert records[-1].getMessage() == notice("INTERNAL_ERROR_NOTICE")


def test_nested_internal_guards_report_twice(reports):
    with pytest.raises(errors.InternalError) as caught:
        with errors.internal_guard():
            with errors.internal_guard():
                raise KeyError("k")
    assert type(caught.value.exception) is errors.InternalError
    assert [type(e) for e in reports] == [KeyError, errors.InternalError]


GUARDS = {"internal": errors.internal_guard, "user_code": errors.user_code_guard,
          "user_hook": lambda: errors.user_hook_guard(critical=False)}
OUTSIDE_THE_FAMILY = [(guard, exception) for guard in GUARDS
                      for exception in (KeyboardInterrupt(), SystemExit(2))]
# The hook guard acts on a UserError (its own test below); the other two let it pass.
OUTSIDE_THE_FAMILY += [(guard, errors.UserError(ValueError("u"))) for guard in
                       ("internal", "user_code")]


@pytest.mark.parametrize("guard, exception", OUTSIDE_THE_FAMILY,
                         ids=lambda v: v if isinstance(v, str) else type(v).__name__)
def test_exceptions_outside_the_family_pass_the_guards(guard, exception, reports, capfd):
    with symbols.logged() as records, pytest.raises(type(exception)) as caught:
        with GUARDS[guard]():
            raise exception
    assert caught.value is exception
    assert reports == [] and records == [] and capfd.readouterr().err == ""


def test_user_code_guard_shows_the_failure_and_raises_user_error(reports, capfd):
    with symbols.logged() as records, pytest.raises(errors.UserError) as caught:
        with errors.user_code_guard():
            {}["missing"]
    failure = caught.value.exception
    assert type(failure) is KeyError and caught.value.__context__ is failure
    assert messages(records) == [(20, "User Error")] and reports == []
    err = capfd.readouterr().err
    assert "KeyError: 'missing'" in err and __file__ in err


@pytest.mark.parametrize("guard", ["user_code", "user_hook"])
def test_engine_exceptions_pass_the_user_guards_unchanged(guard, reports, capfd):
    failure = errors.ReloadFailure({"reason": "Changed base class", "class": "a.B"})
    with symbols.logged() as records, pytest.raises(errors.ReloadFailure) as caught:
        with GUARDS[guard]():
            raise failure
    assert caught.value is failure and records == [] and capfd.readouterr().err == ""


def test_a_reload_failure_in_the_internal_guard_is_an_internal_error(reports):
    with pytest.raises(errors.InternalError) as caught:
        with errors.internal_guard():
            raise errors.ReloadFailure({"reason": "Class Deleted"})
    assert type(caught.value.exception) is errors.ReloadFailure
    assert reports == [caught.value.exception]


def test_a_failing_hook_shows_its_traceback_then_the_notice_and_the_caller_goes_on(reports, capfd):
    after = []
    with symbols.logged() as records:
        with errors.user_hook_guard(critical=False):
            raise ValueError("hook failed")
        after.append("ran")
    assert after == ["ran"] and reports == []
    assert messages(records) == [(20, "User Error"), (25, str(constants.USER_HOOK_ERROR_NOTICE))]
    err = capfd.readouterr().err
    assert err.index("ValueError: hook failed") < err.index(str(constants.USER_HOOK_ERROR_NOTICE))
    with pytest.raises(TypeError):
        errors.user_hook_guard()  # critical has no default


def test_report_internal_raises_a_user_error_again_unreported(reports):
    user_error = errors.UserError(ValueError("u"))
    with pytest.raises(errors.UserError) as caught:
        try:
            raise user_error
        except errors.UserError as e:
            errors.report_internal(e)
    assert caught.value is user_error and reports == []


def test_report_internal_prints_the_full_traceback_when_a_test_run_asks(monkeypatch, reports,
                                                                        capfd):
    original = tc.test_context

    def debugging():
        context = original()
        context.debug = True
        return context

    monkeypatch.setattr(tc, "test_context", debugging)
    monkeypatch.setattr(sys, "stderr", open(os.devnull, "w"))  # the real one is still written
    try:
        raise LookupError("deep")
    except LookupError as e:
        errors.report_internal(e)
    sys.stderr.close()
    err = capfd.readouterr().err
    assert err.index("Traceback (most recent call last)") < err.index(
        notice("INTERNAL_ERROR_NOTICE"))
    assert "LookupError: deep" in err


CRITICAL = """\
import sys
from tolvane.tolcore.core import errors
from tolvane.tolcore.diagnostics import crash_reports
crash_reports.report_exception = lambda exc: print("reported", type(exc).__name__)
with errors.{guard}:
    {body}
print("after the block")
"""


@pytest.mark.parametrize("guard, body, name, reported", [
    ("internal_guard(critical=True)", "raise ValueError('x')", "CRITICAL_ERROR_NOTICE", True),
    ("user_hook_guard(critical=True)", "raise ValueError('x')", "USER_HOOK_ERROR_NOTICE", False),
])
def test_critical_guards_end_the_process_with_exit_code_1(python, guard, body, name, reported):
    result = python(CRITICAL.format(guard=guard, body=body))
    assert result.returncode == 1, result.stderr
    assert "after the block" not in result.stdout
    assert ("reported ValueError" in result.stdout) is reported
    assert notice(name) in result.stderr
    assert "has been sent" not in result.stderr
