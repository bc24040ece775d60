"""The table printer's algorithm written in plain Python, as a yardstick."""


def display_width(text):
    return sum(2 if "\u4e00" <= ch <= "\u9fff" else 1 for ch in text)


def cell_text(cell):
    if isinstance(cell, dict):
        return "\n".join(f"{k}: {v}" for k, v in cell.items())
    if isinstance(cell, (list, tuple)):
        return ", ".join(str(x) for x in cell)
    return str(cell)


def pad(text, width):
    w = display_width(text)
    return text if w >= width else text + " " * (width - w)


def print_as_table(data, headers=None):
    if not data:
        print("No data to display")
        return
    if not isinstance(data[0], (list, tuple)):
        data = [[item] for item in data]
    rows = [[cell_text(cell) for cell in row] for row in data]
    measured = [headers] + rows if headers else rows
    widths = [0] * len(measured[0])
    for row in measured:
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], max(display_width(line) for line in str(cell).split("\n")))

    def make_border(widths):
        return "+" + "+".join("-" * (w + 2) for w in widths) + "+"

    border = make_border(widths)
    print(border)
    if headers:
        print("|" + "".join(f" {pad(str(h), widths[i])} |" for i, h in enumerate(headers)))
        print(border)
    for row in rows:
        height = max(len(cell.split("\n")) for cell in row)
        cells = [cell.split("\n") + [""] * (height - len(cell.split("\n"))) for cell in row]
        for n in range(height):
            print("|" + "".join(f" {pad(cells[i][n], widths[i])} |" for i in range(len(widths))))
    print(border)
