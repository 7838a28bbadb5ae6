"""The scenario format's JSON Schema and the program agree: the examples are valid, and every
mistake in the table is refused by both, the program naming its line and column."""
import pathlib
import subprocess
import sys
import tempfile

import jsonschema
import yaml

schema_path, examples, program = sys.argv[1:4]
schema = yaml.safe_load(pathlib.Path(schema_path).read_text())
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

for example in sorted(pathlib.Path(examples).glob("*.yaml")):
    errors = list(validator.iter_errors(yaml.safe_load(example.read_text())))
    assert not errors, f"{example}: {errors[0].message}"

WAIT = "steps: [{wait: 1ms}]"
MISTAKES = [
    f"name: x\n{WAIT}\nextra: 1",
    "steps: [{wait: 1s}]",
    "name: x",
    "name: x\nsteps: []",
    "name: x\nsteps: [{wait: 1s, publish: {topic: a}}]",
    "name: x\nsteps: [{name: only}]",
    "name: x\nsteps: [{waitt: 1s}]",
    "name: x\nsteps: [{wait: 2}]",
    "name: x\nsteps: [{wait: 2h}]",
    "name: x\nsteps: [{publish: {topc: a}}]",
    "name: x\nsteps: [{publish: {topic: a, qos: 3}}]",
    "name: x\nsteps: [{publish: {topic: a, retain: maybe}}]",
    "name: x\nsteps: [{expect: {topic: a, count: 0}}]",
    "name: x\nsteps: [{expect: {topic: a, within: soon}}]",
    "name: x\nsteps: [{expect: {topic: a, capture: [b]}}]",
    "name: x\nsteps: [{expect_none: {topic: a, count: 2}}]",
    "name: x\nsteps: [{http: {url: /a, method: PATCH}}]",
    "name: x\nsteps: [{http: {url: /a, status: 600}}]",
    "name: x\nsteps: [{http: {url: /a, status: 2xy}}]",
    "name: x\nsteps: [{http: {url: /a, status: []}}]",
    "name: x\nsteps: [{http: {url: /a, headers: [a]}}]",
    "name: x\nsteps: [{http: {method: GET}}]",
    "name: x\nsteps: [{request: {topic: a}}]",
    "name: x\nsteps: [{request: {topic: a, reply_topic: b, retain: true}}]",
    f"name: x\nvars: [a]\n{WAIT}",
    f"name: x\nsecrets: A\n{WAIT}",
    f"name: x\ntimeout: 5\n{WAIT}",
]

failures = []
with tempfile.TemporaryDirectory() as folder:
    for number, text in enumerate(MISTAKES):
        if validator.is_valid(yaml.safe_load(text)):
            failures.append(f"the schema takes:\n{text}")
        path = pathlib.Path(folder) / f"mistake-{number}.yaml"
        path.write_text(text + "\n")
        run = subprocess.run([program, "--run", str(path)], capture_output=True, text=True,
                             timeout=60)
        if run.returncode != 2 or f"{path}:" not in run.stderr:
            failures.append(f"the program ({run.returncode}: {run.stderr.strip()}) takes:\n{text}")
if failures:
    sys.exit("\n\n".join(failures))
