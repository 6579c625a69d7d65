"""The README's parameter table: every fact of a row (uniform name, host
name, default, range, group) from the table; only the last column, what the
parameter does, is written in the README itself, and kept as it stands.
"""

from .source import GENERATOR, PARAM_TABLE, SourceError, read_text

README = "README.md"
BEGIN = (f"<!-- The parameter table below is written by {GENERATOR} from {PARAM_TABLE}: "
         f"edit a row's description (its last column) here, everything else there. -->")
END = "<!-- End of the generated parameter table. -->"
HEADER = ["| uniform name | host name | default | range | what it does |",
          "|---|---|---|---|---|"]


def number(value):
    return format(value, "g")


def facts(item):
    """The uniform name, host name, default and range cells of an input."""
    label = item["LABEL"]
    if item["TYPE"] == "color":
        # The names a host lists for the four rows; the render tool takes either.
        return (label + ", " + label + "_green, _blue, _alpha",
                ", ".join(number(v) for v in item["DEFAULT"]), "0 … 1 each")
    if item["TYPE"] == "bool":
        return label, "on" if item["DEFAULT"] else "off", "on/off"
    return label, number(item["DEFAULT"]), f"{number(item['MIN'])} … {number(item['MAX'])}"


def cells(line):
    """The five cells of a table line, or None for a line of another shape."""
    stripped = line.strip()
    if not (stripped.startswith("| ") and stripped.endswith(" |")):
        return None
    parts = stripped[2:-2].split(" | ", 4)
    return parts if len(parts) == 5 else None


def described(block, where):
    """{uniform name: description} of the rows in the README's table now."""
    out = {}
    for offset, line in block:
        row = cells(line)
        if row is None or not (row[0].startswith("`") and row[0].endswith("`")):
            continue
        name = row[0][1:-1]
        if name in out:
            raise SourceError(f"{where}:{offset}: the parameter table has two rows for `{name}`")
        out[name] = (offset, row[4].strip())
    return out


def readme_text(inputs, text=None):
    """Answers (the README with its parameter table written from `inputs`, the
    uniform names whose row has no description yet)."""
    if text is None:
        text = read_text(README)
    lines = text.split("\n")
    try:
        start = lines.index(BEGIN)
        end = lines.index(END, start)
    except ValueError:
        raise SourceError(f"{README}: the parameter table must stand between the lines "
                          f"{BEGIN!r} and {END!r}") from None
    block = [(n + 1, lines[n]) for n in range(start + 1, end)]
    descriptions = described(block, README)
    known = {item["NAME"] for item in inputs}
    for name, (offset, _) in descriptions.items():
        if name not in known:
            raise SourceError(f"{README}:{offset}: the parameter table describes `{name}`, "
                              f"which {PARAM_TABLE} has no row for; rename or remove the row")

    table = list(HEADER)
    group = None
    undescribed = []
    for item in inputs:
        if item["GROUP"] != group:
            group = item["GROUP"]
            table.append(f"| **{group}** | | | | |")
        description = descriptions.get(item["NAME"], (None, ""))[1]
        if not description:
            undescribed.append(item["NAME"])
        host, default, span = facts(item)
        table.append(f"| `{item['NAME']}` | {host} | {default} | {span} | {description} |"
                     if description else
                     f"| `{item['NAME']}` | {host} | {default} | {span} | |")
    return "\n".join(lines[:start + 1] + table + lines[end:]), undescribed
