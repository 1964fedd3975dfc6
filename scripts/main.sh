#!/usr/bin/env bash
# The main job: installs what is missing, then runs the example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python examples/show_map.py "$@"
