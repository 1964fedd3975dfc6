#!/usr/bin/env bash
# The main job: installs what is missing, then runs a spill on the default map
# and writes its pictures to pelagrin-out/run/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/pelagrin run "$@"
