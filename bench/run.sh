#!/usr/bin/env bash
# Builds and runs every benchmark and prints the table (see run.py --help).
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
