"""List de-duplication written in plain Python, as a yardstick: list
membership, first occurrence kept, the list changed in place."""


def remove_list_dunplicates(ls):
    unique_list = []
    for item in ls:
        if item not in unique_list:
            unique_list.append(item)
    ls.clear()
    ls += unique_list
