"""The one exception type the command turns into a one-line message."""

# Exit codes: 2 follows argparse for a bad command line, 1 is everything
# the user can fix outside the command line (files, map content).
USAGE = 2
FAILURE = 1


class CliError(Exception):
    """A user error: printed as one line, exits with ``exit_code``, no traceback."""

    def __init__(self, message: str, exit_code: int = FAILURE) -> None:
        super().__init__(message)
        self.exit_code = exit_code
