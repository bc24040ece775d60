import re
from typing import AnyStr

__all__ = ["InputValidator"]

class InputValidator:
    @staticmethod
    def getEmailRegular() -> str: ...
    @staticmethod
    def getUsernameRegular() -> str: ...
    @staticmethod
    def getPasswordRegular() -> str: ...
    @staticmethod
    def getPhoneRegular() -> str: ...
    # re.fullmatch's rule: a text pattern for a text, a bytes one for bytes.
    @staticmethod
    def validate(input_str: AnyStr, pattern: AnyStr | re.Pattern[AnyStr]) -> bool: ...
