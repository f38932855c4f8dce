"""Validates grindle-inspect --json output against the schema it ships.

usage: validate_json.py SCHEMA DOCUMENT...
Prints one line per document that does not validate (with the path of the
first faults) and exits 1; exits 0 when every document validates.

A small validator of the JSON Schema keywords the schema uses (type, enum,
const, properties, required, additionalProperties, items, minimum, anyOf,
$ref into $defs). A keyword it does not know is an error, so the schema
cannot silently rely on one that is not checked."""
import json
import sys

KNOWN = {"$schema", "$id", "title", "description", "$defs", "type", "enum", "const", "properties",
         "required", "additionalProperties", "items", "minimum", "anyOf", "$ref"}
TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "boolean": lambda v: isinstance(v, bool),
    "null": lambda v: v is None,
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
}


def faults(root, schema, value, path):
    """The faults of `value` against `schema`, as "path: what" strings."""
    unknown = set(schema) - KNOWN
    if unknown:
        raise SystemExit("schema uses keywords this validator does not check: %s" % sorted(unknown))
    if "$ref" in schema:
        ref = schema["$ref"]
        assert ref.startswith("#/$defs/"), ref
        return faults(root, root["$defs"][ref[len("#/$defs/"):]], value, path)
    if "anyOf" in schema:
        options = [faults(root, s, value, path) for s in schema["anyOf"]]
        if all(options):
            return min(options, key=len)
    out = []
    if "type" in schema and not TYPES[schema["type"]](value):
        return ["%s: %s is not %s" % (path, json.dumps(value)[:60], schema["type"])]
    if "enum" in schema and value not in schema["enum"]:
        out.append("%s: %r not in %s" % (path, value, schema["enum"]))
    if "const" in schema and value != schema["const"]:
        out.append("%s: %r is not %r" % (path, value, schema["const"]))
    if "minimum" in schema and TYPES["number"](value) and value < schema["minimum"]:
        out.append("%s: %r below %r" % (path, value, schema["minimum"]))
    if isinstance(value, dict):
        props = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                out.append("%s: missing %s" % (path, key))
        extra = schema.get("additionalProperties", True)
        for key, v in value.items():
            if key in props:
                out += faults(root, props[key], v, path + "/" + key)
            elif extra is False:
                out.append("%s: unexpected key %s" % (path, key))
            elif isinstance(extra, dict):
                out += faults(root, extra, v, path + "/" + key)
    if isinstance(value, list) and "items" in schema:
        for i, v in enumerate(value):
            out += faults(root, schema["items"], v, "%s/%d" % (path, i))
    return out


def main():
    schema = json.load(open(sys.argv[1]))
    bad = 0
    for name in sys.argv[2:]:
        try:
            doc = json.load(open(name, encoding="utf-8"))
        except ValueError as e:
            print("%s: not JSON: %s" % (name, e))
            bad += 1
            continue
        found = faults(schema, schema, doc, "")
        if found:
            print("%s: does not match %s: %s" % (name, sys.argv[1], "; ".join(found[:5])))
            bad += 1
    sys.exit(1 if bad else 0)


main()
