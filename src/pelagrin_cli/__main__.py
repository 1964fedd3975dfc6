"""Allows ``python -m pelagrin_cli`` where the console script is not on PATH."""

import sys

from pelagrin_cli.cli import main

sys.exit(main())
