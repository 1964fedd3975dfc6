"""The error raised for forcing files that cannot drive a run."""

from pelagrin_cli.errors import CliError


class ForcingError(CliError):
    """A forcing file or option that cannot be used: one line, exit code 1."""
