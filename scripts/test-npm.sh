#!/usr/bin/env bash
# Tests the npm package as a user meets it: installed by npm into an empty project from the file
# alone (no registry), then npm/tests run there with Node's test runner.
# Usage: scripts/test-npm.sh PACKAGE     (a tarball from scripts/package.sh, or a package folder)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PACKAGE" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
package=$(realpath "$1")

project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
cd "$project"
printf '{"name": "varnelle-user", "private": true, "type": "module"}\n' >package.json
npm install --offline --no-audit --no-fund --no-package-lock --silent "$package"
cp "$repo"/npm/tests/*.test.js .
node --test ./*.test.js
