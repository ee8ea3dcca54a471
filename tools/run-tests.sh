#!/usr/bin/env bash
# Installs what is needed, builds in a fresh directory and runs the whole test suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVARIX_BUILD_DIR:-$top/build-tests}

"$top/tools/install-deps.sh"
# The C++ sources keep one layout (.clang-format); a file that drifted fails here, early.
if [ -d "$top/.git" ]; then
    git -C "$top" ls-files -z '*.cpp' '*.h' | (cd "$top" && xargs -0 clang-format --dry-run -Werror)
fi
rm -rf "$build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARIX_WERROR=ON
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
