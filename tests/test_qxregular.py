import inspect
import re

import pytest

import qxregular
from module_layout import assert_namespace
from qxregular import InputValidator

EMAIL = r"^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$"
USERNAME = r"^[a-zA-Z][a-zA-Z0-9_]{3,19}$"
PASSWORD = r"^(?=.*[a-z])(?=.*[A-Z])(?=.*\d)[a-zA-Z\d@$!%*?&]{8,}$"
PHONE = r"^\+?\d{1,3}[-.\s]?\(?\d{1,3}\)?[-.\s]?\d{1,4}[-.\s]?\d{1,4}[-.\s]?\d{1,9}$"

GETTERS = {
    "getEmailRegular": (EMAIL, 48),
    "getUsernameRegular": (USERNAME, 28),
    "getPasswordRegular": (PASSWORD, 53),
    "getPhoneRegular": (PHONE, 74),
}

DOCS = {
    "InputValidator": "\n    输入验证正则表达式集合\n    适用于PyQt5和网页表单的输入验证\n    ",
    "getEmailRegular": (
        "\n        获取电子邮件正则表达式\n        规则:\n"
        "        - 允许字母、数字、点(.)、下划线(_)、百分号(%)、加号(+)、减号(-)\n"
        "        - @符号前至少1个字符\n        - @符号后至少1个点(.)\n"
        "        - 域名部分至少2个字符\n        - 支持国际化域名\n        "),
    "getUsernameRegular": (
        "\n        获取用户名正则表达式\n        规则:\n        - 允许4-20个字符\n"
        "        - 允许字母、数字、下划线\n        - 必须以字母开头\n        "),
    "getPasswordRegular": (
        "\n        获取密码正则表达式\n        规则:\n        - 至少8个字符\n"
        "        - 包含至少1个大写字母\n        - 包含至少1个小写字母\n"
        "        - 包含至少1个数字\n        - 可以包含特殊字符 @$!%*?&\n        "),
    "getPhoneRegular": (
        "\n        获取手机号正则表达式\n        规则:\n        - 支持国际号码格式\n"
        "        - 支持带+或不带+\n        - 支持带空格或分隔符\n        "),
    "validate": (
        "\n        通用验证方法\n        :param input_str: 要验证的字符串\n"
        "        :param pattern: 正则表达式模式\n"
        "        :return: 匹配返回True\uff0c否则False\n        "),
}


def test_module_namespace():
    assert_namespace(qxregular, ["re", "__all__", "InputValidator"])
    assert qxregular.re is re
    assert qxregular.__all__ == ["InputValidator"]
    namespace = {}
    exec("from qxregular import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == ["InputValidator"]


def test_class_frame():
    assert type(InputValidator) is type and InputValidator.__bases__ == (object,)
    assert list(vars(InputValidator)) == [
        "__module__", "__doc__", *GETTERS, "validate", "__dict__", "__weakref__"]
    assert InputValidator.__module__ == "qxregular"
    assert InputValidator.__qualname__ == "InputValidator"
    assert vars(InputValidator()) == {}


@pytest.mark.parametrize("name", [*DOCS])
def test_docstrings_are_byte_exact(name):
    obj = InputValidator if name == "InputValidator" else getattr(InputValidator, name)
    assert obj.__doc__ == DOCS[name]
    assert obj.__doc__.encode() == DOCS[name].encode()


@pytest.mark.parametrize("name", [*GETTERS, "validate"])
def test_static_methods(name):
    member = vars(InputValidator)[name]
    assert isinstance(member, staticmethod)
    fn = getattr(InputValidator, name)
    assert fn is getattr(InputValidator(), name)  # no instance is bound
    assert fn.__name__ == name and fn.__qualname__ == f"InputValidator.{name}"
    assert fn.__module__ == "qxregular"
    assert fn.__annotations__ == {} and fn.__defaults__ is None and fn.__kwdefaults__ is None
    expected = "(input_str, pattern)" if name == "validate" else "()"
    assert str(inspect.signature(fn)) == expected


@pytest.mark.parametrize("name", [*GETTERS])
def test_getters_return_one_fixed_text(name):
    text, length = GETTERS[name]
    fn = getattr(InputValidator, name)
    first = fn()
    assert first == text and len(first) == length and type(first) is str
    assert fn() is first and getattr(InputValidator(), name)() is first
    with pytest.raises(TypeError) as info:
        fn(1)
    assert str(info.value) == f"InputValidator.{name}() takes 0 positional arguments but 1 was given"


CASES = [
    # user name
    (USERNAME, "abc", False), (USERNAME, "abcd", True), (USERNAME, "a" + "b" * 19, True),
    (USERNAME, "a" + "b" * 20, False), (USERNAME, "1abc", False), (USERNAME, "_abc", False),
    (USERNAME, "abcé", False), (USERNAME, "éabc", False), (USERNAME, "a_1_", True),
    # password
    (PASSWORD, "aB3defgh", True), (PASSWORD, "aB3defg", False), (PASSWORD, "aB3defgh#", False),
    (PASSWORD, "aB3def gh", False), (PASSWORD, "aBcdefgh", False), (PASSWORD, "AB3DEFGH", False),
    (PASSWORD, "ab3defgh", False), (PASSWORD, "aB3@$!%*?&", True),
    # telephone
    (PHONE, "12345", True), (PHONE, "1234", False), (PHONE, "+12345", True),
    (PHONE, "1-2-3-4-5", True), (PHONE, "1.2.3.4.5", True), (PHONE, "1 2 3 4 5", True),
    (PHONE, "1(2345", True), (PHONE, "12)345", True), (PHONE, "+86 (10) 1234-5678", True),
    (PHONE, "1--2345", False), (PHONE, "1-.2345", False), (PHONE, "++12345", False),
    (PHONE, "1\t2\t3\t4\t5", True), (PHONE, "\uff11\uff12\uff13\uff14\uff15", True),
    # e-mail
    (EMAIL, "a@b.c", False), (EMAIL, "a@b.cd", True), (EMAIL, "ab.cd", False),
    (EMAIL, "a@b..cd", True), (EMAIL, "a_b%c+d-e.f@x-y.org", True), (EMAIL, "a@b.c1", False),
    (EMAIL, "用户@b.cd", False),
]


@pytest.mark.parametrize("pattern, text, expected", CASES)
def test_validate(pattern, text, expected):
    assert InputValidator.validate(text, pattern) is expected
    assert InputValidator().validate(input_str=text, pattern=pattern) is expected


@pytest.mark.parametrize("name", [*GETTERS])
def test_trailing_line_break_never_matches(name):
    pattern = getattr(InputValidator, name)()
    valid = {"getEmailRegular": "a@b.cd", "getUsernameRegular": "abcd",
             "getPasswordRegular": "aB3defgh", "getPhoneRegular": "12345"}[name]
    assert InputValidator.validate(valid, pattern) is True
    assert InputValidator.validate(valid + "\n", pattern) is False


def test_validate_accepts_what_fullmatch_accepts():
    assert InputValidator.validate("abc", re.compile("a.c")) is True
    assert InputValidator.validate("abcd", re.compile("a.c")) is False
    assert InputValidator.validate(b"abc", b"a.c") is True
    assert InputValidator.validate("", "") is True


@pytest.mark.parametrize("text, pattern, error", [
    ("abc", "(", re.error),
    (b"abc", "abc", TypeError),
    ("abc", b"abc", TypeError),
    (123, "123", TypeError),
    ("abc", 5, TypeError),
])
def test_validate_errors_come_from_re(text, pattern, error):
    with pytest.raises(error) as ours:
        InputValidator.validate(text, pattern)
    with pytest.raises(error) as theirs:
        re.fullmatch(pattern, text)
    assert str(ours.value) == str(theirs.value)


def test_validate_looks_up_re_at_each_call(monkeypatch):
    calls = []

    class FakeRe:
        @staticmethod
        def fullmatch(*args, **kwargs):
            calls.append((args, kwargs))
            return answers.pop(0)

    answers = [None, object()]
    monkeypatch.setattr(qxregular, "re", FakeRe)
    assert InputValidator.validate("text", "pat") is False
    assert InputValidator.validate("text", "pat") is True
    assert calls == [(("pat", "text"), {}), (("pat", "text"), {})]
    monkeypatch.delattr(qxregular, "re")
    with pytest.raises(NameError, match="^name 're' is not defined$"):
        InputValidator.validate("text", "pat")


def test_wrong_argument_counts():
    with pytest.raises(TypeError) as info:
        InputValidator.validate("x")
    assert str(info.value) == \
        "InputValidator.validate() missing 1 required positional argument: 'pattern'"
    with pytest.raises(TypeError) as info:
        InputValidator.validate("x", "y", "z")
    assert str(info.value) == \
        "InputValidator.validate() takes 2 positional arguments but 3 were given"
