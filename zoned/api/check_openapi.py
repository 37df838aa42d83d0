#!/usr/bin/env python3
"""check_openapi.py - validates openapi.yaml and checks answers of the service against it.

    check_openapi.py openapi.yaml                 # the file alone
    check_openapi.py openapi.yaml answers.jsonl   # and every answer in the file

An answer is one JSON line: {"path": "/api/v1/...?query", "status": 200, "content_type": "...",
"body": "..."}. Its operation is found by the path's template; its status must be one the
operation documents, its content type the documented one, and a JSON body must match the
schema (the subset this file uses: type, nullable, required, properties, additionalProperties
false, items, enum, minimum, maximum, format date-time, $ref). The file is validated against
the OpenAPI Initiative's JSON Schema of OpenAPI 3.0 documents (openapi-3.0-schema.json beside
this script, as the OpenAPI Initiative publishes it for 3.0.3 under the Apache License 2.0)
with python3-jsonschema, and by the checks here (operations
with responses, every $ref found, only the schema keywords of the subset).
"""
import json
import re
import sys
from pathlib import Path
from urllib.parse import urlsplit

import jsonschema
import yaml

META_SCHEMA = Path(__file__).with_name("openapi-3.0-schema.json")

KEYWORDS = {"type", "nullable", "required", "properties", "additionalProperties", "items",
            "enum", "minimum", "maximum", "format", "$ref", "description"}
DATE_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


def resolve(spec, node):
    while isinstance(node, dict) and "$ref" in node:
        ref = node["$ref"]
        if not ref.startswith("#/"):
            raise ValueError(f"a $ref outside the file: {ref}")
        node = spec
        for part in ref[2:].split("/"):
            if part not in node:
                raise ValueError(f"a $ref that is not there: {ref}")
            node = node[part]
    return node


def check_schema_keywords(spec, schema, where):
    schema = resolve(spec, schema)
    unknown = set(schema) - KEYWORDS
    if unknown:
        raise ValueError(f"{where}: keywords outside the checked subset: {sorted(unknown)}")
    for name, sub in schema.get("properties", {}).items():
        check_schema_keywords(spec, sub, f"{where}.{name}")
    if "items" in schema:
        check_schema_keywords(spec, schema["items"], f"{where}[]")


def validate_file(spec):
    if not str(spec.get("openapi", "")).startswith("3."):
        raise ValueError("not an OpenAPI 3 file")
    for key in ("title", "version"):
        if key not in spec.get("info", {}):
            raise ValueError(f"info has no {key}")
    for path, item in spec["paths"].items():
        for method, operation in item.items():
            if not operation.get("responses"):
                raise ValueError(f"{method} {path} has no responses")
            for status, response in operation["responses"].items():
                response = resolve(spec, response)
                for media, content in response.get("content", {}).items():
                    check_schema_keywords(spec, content["schema"], f"{path} {status} {media}")
            for parameter in operation.get("parameters", []):
                resolve(spec, parameter)
    meta = json.loads(META_SCHEMA.read_text())
    errors = sorted(jsonschema.Draft4Validator(meta).iter_errors(spec), key=lambda e: list(e.path))
    if errors:
        where = "/".join(str(part) for part in errors[0].path)
        raise ValueError(f"not a valid OpenAPI 3.0 document at {where or 'its root'}: "
                         f"{errors[0].message} ({len(errors)} error(s))")
    return "the OpenAPI 3.0 JSON Schema and the file's own checks"


def match(spec, schema, value, where):
    schema = resolve(spec, schema)
    if value is None:
        if schema.get("nullable"):
            return
        raise ValueError(f"{where}: null")
    kind = schema.get("type")
    checks = {
        "object": lambda v: isinstance(v, dict),
        "array": lambda v: isinstance(v, list),
        "string": lambda v: isinstance(v, str),
        "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
        "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
        "boolean": lambda v: isinstance(v, bool),
    }
    if kind and not checks[kind](value):
        raise ValueError(f"{where}: {value!r} is not of type {kind}")
    if "enum" in schema and value not in schema["enum"]:
        raise ValueError(f"{where}: {value!r} not in {schema['enum']}")
    if "minimum" in schema and value < schema["minimum"]:
        raise ValueError(f"{where}: {value} below {schema['minimum']}")
    if "maximum" in schema and value > schema["maximum"]:
        raise ValueError(f"{where}: {value} above {schema['maximum']}")
    if schema.get("format") == "date-time" and not DATE_TIME.match(value):
        raise ValueError(f"{where}: {value!r} is not a date-time")
    if kind == "object":
        for name in schema.get("required", []):
            if name not in value:
                raise ValueError(f"{where}: no {name}")
        properties = schema.get("properties", {})
        for name, sub in value.items():
            if name in properties:
                match(spec, properties[name], sub, f"{where}.{name}")
            elif schema.get("additionalProperties") is False:
                raise ValueError(f"{where}: {name} is not a property")
    if kind == "array":
        for index, item in enumerate(value):
            match(spec, schema["items"], item, f"{where}[{index}]")


def operation_of(spec, path):
    for template, item in spec["paths"].items():
        pattern = "^" + re.sub(r"\{[^}]+\}", "[^/]+", re.escape(template).replace(r"\{", "{")
                               .replace(r"\}", "}")) + "$"
        if re.match(pattern, path):
            return template, item["get"]
    return None, None


def check_answer(spec, answer):
    path = urlsplit(answer["path"]).path
    template, operation = operation_of(spec, path)
    if operation is None:
        raise ValueError(f"{path}: no operation of the file")
    status = str(answer["status"])
    if status not in operation["responses"]:
        raise ValueError(f"{path}: status {status} is not documented")
    response = resolve(spec, operation["responses"][status])
    content = response.get("content", {})
    if not content:
        if answer["body"]:
            raise ValueError(f"{path} {status}: a body where none is documented")
        return template
    media = answer["content_type"].split(";")[0].strip()
    if media not in content:
        raise ValueError(f"{path} {status}: content type {media} is not documented")
    if media == "application/json":
        match(spec, content[media]["schema"], json.loads(answer["body"]), f"{path} {status}")
    return template


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        spec = yaml.safe_load(file)
    how = validate_file(spec)
    print(f"valid OpenAPI 3 file ({how})")
    if len(sys.argv) > 2:
        count = 0
        with open(sys.argv[2], encoding="utf-8") as file:
            for line in file:
                if line.strip():
                    check_answer(spec, json.loads(line))
                    count += 1
        print(f"{count} answers match the file")


if __name__ == "__main__":
    try:
        main()
    except (ValueError, KeyError) as error:
        print(f"check_openapi.py: {error}", file=sys.stderr)
        sys.exit(1)
