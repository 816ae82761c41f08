#!/usr/bin/env bash
# Lints the API document with Redocly's linter (tests/openapi/node_modules, installed by
# scripts/install-deps from the lock file). Errors and warnings both fail.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
redocly="$here/node_modules/.bin/redocly"
if [ ! -x "$redocly" ]; then
  echo "Redocly's linter is not installed in $here/node_modules: run scripts/install-deps" >&2
  exit 1
fi
cd "$here"  # the ignore file names the document relative to this folder
export REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true NO_COLOR=1
set +e
output="$("$redocly" lint --config redocly.yaml ../../server/web/openapi.json 2>&1)"
status=$?
set -e
echo "$output" | grep -v '[║═]'
if [ $status -ne 0 ]; then exit $status; fi
if echo "$output" | grep -q 'You have [0-9]* warning'; then
  echo "The API document has lint warnings" >&2
  exit 1
fi
