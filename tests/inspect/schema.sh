# Sourced by every inspector script test that makes --json output, after
# tests/e2e/lib.sh: check_schema FILE... passes when each FILE matches the
# schema grindle-inspect ships (inspect/schema/).
SCHEMA=$E2E_REPO/inspect/schema/grindle-inspect.v1.json
check_schema() {
  local file
  for file in "$@"; do
    check "$file matches the shipped JSON schema" \
      /usr/bin/python3 "$E2E_REPO/tests/inspect/validate_json.py" "$SCHEMA" "$file"
  done
}
