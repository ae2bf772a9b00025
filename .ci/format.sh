#!/usr/bin/env bash
# Formatting: every tracked C and C++ file through clang-format with the repository's
# .clang-format, rewritten in place; any difference it makes fails, and git shows it. Versions of
# clang-format lay code out differently, so this uses the one Debian ships, installing it when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null 2>&1 || bash .ci/packages.sh format
clang-format --version

mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp' '*.cc')
clang-format -i -- "${files[@]}"
if ! git diff --exit-code --stat -- "${files[@]}"; then
    git --no-pager diff -- "${files[@]}" | head -n 200
    echo "clang-format changed the files above: format them with clang-format -i and commit" >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files as formatted"
