#!/usr/bin/env bash
# Builds and runs every test on a fresh Debian machine: as root, installs
# what building and the tests need first (.ci/install-deps build); as
# another user, goes on with what is there (GoogleTest then comes from its
# sources in /usr/src/googletest, and a test whose outside tool is missing
# says it is skipped and why). Then `cmake --workflow --preset dev`.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  bash .ci/install-deps build
fi
exec cmake --workflow --preset dev
