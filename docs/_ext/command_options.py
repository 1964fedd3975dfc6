"""A directive that lists a `pelagrin` subcommand's options from the command's own parser.

The tables are built when the docs are, so they cannot drift from `pelagrin COMMAND --help`.
"""

from __future__ import annotations

import argparse

from docutils import nodes
from docutils.parsers.rst import Directive
from sphinx.application import Sphinx

from pelagrin_cli.cli import build_parser


def subcommand_parser(name: str) -> argparse.ArgumentParser:
    """The parser of `pelagrin NAME`."""
    parser = build_parser()
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            return action.choices[name]
    raise KeyError(name)


def option_rows(parser: argparse.ArgumentParser) -> list[tuple[str, str, str]]:
    """(flags with their value names, help with defaults filled in, default) for every option but --help."""
    formatter = parser._get_formatter()
    rows = []
    for action in parser._actions:
        if isinstance(action, argparse._HelpAction) or action.help == argparse.SUPPRESS:
            continue
        flags = ", ".join(action.option_strings) or action.dest
        if action.nargs != 0:
            metavar = formatter._format_args(action, formatter._get_default_metavar_for_optional(action))
            flags = f"{flags} {metavar}"
        default = action.default
        shown = "" if default in (None, False, argparse.SUPPRESS) or isinstance(default, bool) else str(default)
        rows.append((flags, formatter._expand_help(action) if action.help else "", shown))
    return rows


def _table(rows: list[tuple[str, str, str]]) -> nodes.table:
    table = nodes.table()
    group = nodes.tgroup(cols=3)
    table += group
    for width in (30, 60, 10):
        group += nodes.colspec(colwidth=width)
    head, body = nodes.thead(), nodes.tbody()
    group += head
    group += body
    for cells, section, literal_first in ((("option", "meaning", "default"), head, False),) + tuple(
        (row, body, True) for row in rows
    ):
        line = nodes.row()
        for index, text in enumerate(cells):
            entry = nodes.entry()
            paragraph = nodes.paragraph()
            paragraph += nodes.literal(text=text) if literal_first and index == 0 else nodes.Text(text)
            entry += paragraph
            line += entry
        section += line
    return table


class CommandOptions(Directive):
    """``pelagrin-options:: run`` renders the options of `pelagrin run` as a table."""

    required_arguments = 1

    def run(self) -> list[nodes.Node]:
        parser = subcommand_parser(self.arguments[0])
        usage = nodes.literal_block(text=parser.format_usage().strip())
        return [usage, _table(option_rows(parser))]


def setup(app: Sphinx) -> dict[str, object]:
    app.add_directive("pelagrin-options", CommandOptions)
    return {"parallel_read_safe": True}
