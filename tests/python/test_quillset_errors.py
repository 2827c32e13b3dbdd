"""The settings library's errors: attributes, messages and their one-line representations."""
import pytest

import tolvane.tolcore.quillset as qs
from tolvane.tolcore.quillset import exceptions as ex

ERRORS = ["RedefinedVarError", "WrongTypeError", "NoTypeError", "NoValueError",
          "ComputedVarError", "UndefinedVarError", "ValidationErrors"]


@pytest.mark.parametrize("cls, kwargs, attrs, text", [
    (ex.RedefinedVarError, {"var_name": "APP_PORT"}, {"var_name": "APP_PORT"},
     'Variable "APP_PORT" is redefined'),
    (ex.WrongTypeError, {"var_name": "port", "type_": int, "got_type": str},
     {"var_name": "port", "type_": int, "got_type": str},
     'Expected type "int" for var "port" got "str"'),
    (ex.NoTypeError, {"var_name": 5}, {"var_name": 5}, 'Type annotation for var "5" is missing'),
    (ex.NoValueError, {"var_name": "port", "type_": int}, {"var_name": "port", "type_": int},
     'Expected value of type "int" for var "port" not None'),
    (ex.UndefinedVarError, {"parent_fullname": "app", "var_name": "colour"},
     {"var_name": "colour"}, 'Var grup "app" does not have var "colour"'),
])
def test_messages_and_attributes(cls, kwargs, attrs, text):
    error = cls(**kwargs)
    assert str(error) == text and error.args == (text,)
    assert repr(error) == "%s(%r)" % (cls.__name__, text)
    for name, value in attrs.items():
        assert getattr(error, name) is value
    assert not hasattr(error, "parent_fullname")
    # Positional arguments in the declared order work as well.
    assert str(cls(*kwargs.values())) == text


def test_computed_error_keeps_the_exception_in_its_message_only():
    error = ex.ComputedVarError(var_name="app.name", exception=ValueError("bad"))
    assert not hasattr(error, "exception") and error.var_name == "app.name"
    assert str(error).split("\n") == ['During computing "app.name" following error occured: ',
                                      "ValueError('bad')"]


def test_validation_errors_one_line_per_error_fixed_at_construction():
    listed = [ex.NoValueError(var_name="port", type_=int),
              ex.ComputedVarError(var_name="x", exception=KeyError("k")),
              ex.WrongTypeError(var_name="timeout", type_=float, got_type=str)]
    error = ex.ValidationErrors(listed)
    assert error.errors is listed
    lines = str(error).split("\n")
    assert lines[0] == """NoValueError('Expected value of type "int" for var "port" not None')"""
    assert lines[1] == repr(listed[1]) and "\\n" in lines[1]
    assert lines[2] == """WrongTypeError('Expected type "float" for var "timeout" got "str"')"""
    listed.append(ex.NoTypeError(var_name="late"))
    assert len(str(error).split("\n")) == 3
    assert str(ex.ValidationErrors([listed[0]])) == repr(listed[0])
    assert str(ex.ValidationErrors([])) == ""
    assert "errors" in ex.ValidationErrors.__dict__["__annotations__"]
    assert "errors" not in ex.ValidationErrors.__dict__


def test_hierarchy_and_package_surface():
    assert ex.QuillsetError.__bases__ == (Exception,)
    assert str(ex.QuillsetError("plain")) == "plain"
    for name in ERRORS:
        cls = getattr(ex, name)
        assert cls.__bases__ == (ex.QuillsetError,) and getattr(qs, name) is cls
        assert cls.__module__ == "tolvane.tolcore.quillset.exceptions"
    with pytest.raises(qs.QuillsetError):
        raise ex.NoTypeError(var_name="x")
    with pytest.raises(Exception):
        raise ex.ValidationErrors([])


def test_unrenderable_argument_fails_construction():
    with pytest.raises(AttributeError):
        ex.NoValueError(var_name="x", type_=object())
    with pytest.raises(TypeError):
        ex.NoTypeError()
