from typing import Any

__all__: list[str] = []

def remove_list_dunplicates(ls: list[Any]) -> None: ...
