"""Allows ``python -m pelagrin_cli`` where the console script is not on PATH."""

import sys

from pelagrin_cli.command import main

sys.exit(main())
