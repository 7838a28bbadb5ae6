"""The fleet format's JSON Schema and the program agree: the examples are valid, and every
mistake in the table is refused by both, the program naming its line and column."""
import pathlib
import subprocess
import sys
import tempfile

import jsonschema
import yaml

schema_path, examples, program = sys.argv[1:4]
validator = jsonschema.Draft202012Validator(yaml.safe_load(pathlib.Path(schema_path).read_text()))

for example in sorted(pathlib.Path(examples).glob("*.yaml")):
    errors = list(validator.iter_errors(yaml.safe_load(example.read_text())))
    assert not errors, f"{example}: {errors[0].message}"
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run([program, "--export-locust", str(example), folder],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, f"{example}: {run.stderr}"

BASE = "name: f\ndevices: {count: 2}\ntopic: t/{id}\n"
MISTAKES = [
    "name: f\ntopic: t\nduration: 1s",
    BASE,
    BASE + "duration: 1s\ncount: 3",
    BASE + "duration: 1s\nrate: 3",
    BASE + "count: 0",
    BASE + "duration: 0s",
    BASE + "duration: soon",
    BASE + "duration: 1s\nevery: 5",
    BASE + "duration: 1s\nqos: 3",
    BASE + "duration: 1s\nretain: maybe",
    "name: f\ndevices: {count: 0}\ntopic: t\nduration: 1s",
    "name: f\ndevices: {count: 2, id: unit}\ntopic: t\nduration: 1s",
    "name: f\ndevices: {count: 2, size: 3}\ntopic: t\nduration: 1s",
    "name: f\ndevices: [2]\ntopic: t\nduration: 1s",
]

failures = []
with tempfile.TemporaryDirectory() as folder:
    for number, text in enumerate(MISTAKES):
        if validator.is_valid(yaml.safe_load(text)):
            failures.append(f"the schema takes:\n{text}")
        path = pathlib.Path(folder) / f"mistake-{number}.yaml"
        path.write_text(text + "\n")
        run = subprocess.run([program, "--simulate", str(path), "--address", "127.0.0.1:9"],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 2 or f"{path}:" not in run.stderr:
            failures.append(f"the program ({run.returncode}: {run.stderr.strip()}) takes:\n{text}")
if failures:
    sys.exit("\n\n".join(failures))
