#!/usr/bin/env bash
# Three training seeds of examples/train_response_ppo.py side by side (one core each), then their table and curve.
#   bash examples/response_training/run.sh [minutes]   (from the repository's root, with the extras gym and train)
set -euo pipefail
here=examples/response_training
minutes="${1:-40}"
export OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1
for seed in 0 1 2; do
  .venv/bin/python examples/train_response_ppo.py --minutes "$minutes" --seed "$seed" --out "$here/seed$seed" \
    > "$here/seed$seed.log" 2>&1 &
done
wait
.venv/bin/python examples/summarise_response_training.py "$here"
