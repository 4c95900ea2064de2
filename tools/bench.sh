#!/usr/bin/env bash
# Builds the library and its benchmarks with the shipped flags and prints one line per figure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
cmake --preset linux
cmake --build --preset linux --target bench
