#!/usr/bin/env bash
# The main job: installs what is missing, then runs the example oil spill on the default map
# and writes its pictures to pelagrin-out/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/pelagrin run "$@"
# The command lives in .venv, not on the PATH: say how to reach it.
echo "more: .venv/bin/pelagrin --help, or 'source .venv/bin/activate' once and then plain 'pelagrin'"
