#!/usr/bin/env bash
# Builds everything and runs every test: native suites (ctest, including the X11 and end-to-end
# suites, which start their own Xvfb) and the interface's unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=${ORRELY_TEST_BUILD_DIR:-build-test}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRELY_WERROR=ON \
      -DORRELY_TEST_AUTOMATION=ON >/dev/null
cmake --build "$build" -j "$jobs"

if [[ -f ui/package.json ]]; then
  (cd ui && npm run --silent test)
fi

cd "$build"
# The desktop suites drive real X servers and WebKit processes; one that trips over a busy machine
# gets a second run (a test that fails twice still fails the build).
ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2

# Proof under faults: the layers below the shell again under ASan and UBSan, the fuzz targets for a
# bounded time, and the kill suite (scripts/sanitize.sh).
cd "$OLDPWD"
bash scripts/sanitize.sh
