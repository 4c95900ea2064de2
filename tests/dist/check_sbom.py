#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The bills of materials in dist/ (iopelm.cdx.json, iopelm-sim.cdx.json): valid CycloneDX 1.5 by
the schema vendored in cyclonedx/ (Debian's python3-jsonschema, offline); the jar's own SHA-256 and
coordinates as dist/ has them; one component for each native library and probe the jar carries,
no more, each with its platform and the SHA-256 of the jar's entry and of dist/'s file; on Windows
the statically linked libstdc++ and libgcc at the version the platform's compiler gives now, and
the mingw-w64 runtime.

    check_sbom.py DIST
"""
import copy
import hashlib
import json
import os
import re
import subprocess
import sys
import zipfile

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "cyclonedx")
COMPILERS = {"win32-x86": "i686-w64-mingw32-g++", "win32-x86-64": "x86_64-w64-mingw32-g++"}
NATIVE = re.compile(r"^(?:iopelm-sim/)?((?:linux|win32)-[a-z0-9-]+)/(libiopelm\.so|iopelm\.dll|iopelm-probe(?:\.exe)?)$")


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def validator():
    def load(name):
        with open(os.path.join(SCHEMAS, name), encoding="utf-8") as stream:
            return json.load(stream)
    bom = load("bom-1.5.SNAPSHOT.schema.json")
    # The schema names the other two by file names relative to its $id: resolved from here, and
    # nothing is ever fetched.
    base = bom["$id"].rsplit("/", 1)[0] + "/"
    store = {base + name: load(name) for name in ("spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json")}

    def refuse(uri):
        fail("the schema refers to %s, which is not vendored" % uri)
    resolver = jsonschema.RefResolver.from_schema(bom, store=store, handlers={"http": refuse, "https": refuse})
    jsonschema.Draft7Validator.check_schema(bom)
    return jsonschema.Draft7Validator(bom, resolver=resolver)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def pom_version(pom):
    with open(pom, encoding="utf-8") as stream:
        match = re.search(r"^  <version>([^<]+)</version>", stream.read(), re.M)
    return match.group(1) if match else None


def main():
    dist = sys.argv[1]
    schema = validator()
    # The validator itself: a bill without its format and with a licence id SPDX does not know.
    with open(os.path.join(dist, "iopelm.cdx.json"), encoding="utf-8") as stream:
        broken = json.load(stream)
    broken = copy.deepcopy(broken)
    del broken["bomFormat"]
    broken["metadata"]["component"]["licenses"] = [{"license": {"id": "Apache-2.0-or-so"}}]
    errors = sorted(error.message for error in schema.iter_errors(broken))
    if not any("bomFormat" in error for error in errors) or not any("Apache-2.0-or-so" in error for error in errors):
        fail("the schema does not catch a broken bill: %s" % errors)

    for artifact, natives_root in (("iopelm", dist), ("iopelm-sim", dist)):
        path = os.path.join(dist, artifact + ".cdx.json")
        with open(path, encoding="utf-8") as stream:
            bom = json.load(stream)
        errors = sorted(schema.iter_errors(bom), key=lambda error: list(error.path))
        if errors:
            fail("%s is not CycloneDX 1.5: %s at %s" % (path, errors[0].message, list(errors[0].path)))
        jar_path = os.path.join(dist, artifact + ".jar")
        with open(jar_path, "rb") as stream:
            jar_bytes = stream.read()
        main_component = bom["metadata"]["component"]
        version = pom_version(os.path.join(dist, artifact + ".pom"))
        if main_component["name"] != artifact or main_component["version"] != version:
            fail("%s describes %s %s, not %s %s" % (path, main_component["name"], main_component["version"], artifact, version))
        if main_component["hashes"] != [{"alg": "SHA-256", "content": sha256(jar_bytes)}]:
            fail("%s: the jar's SHA-256 is not %s's" % (path, jar_path))

        with zipfile.ZipFile(jar_path) as jar:
            entries = {entry: jar.read(entry) for entry in jar.namelist() if NATIVE.match(entry)}
        listed = {}
        for component in bom["components"]:
            properties = {item["name"]: item["value"] for item in component.get("properties", [])}
            listed[properties.get("iopelm:path")] = (component, properties)
        if set(listed) != set(entries):
            fail("%s lists %s, but the jar carries %s" % (path, sorted(map(str, listed)), sorted(entries)))
        for entry, data in sorted(entries.items()):
            component, properties = listed[entry]
            platform, name = NATIVE.match(entry).groups()
            if properties.get("iopelm:platform") != platform or component["name"] != name:
                fail("%s: %s listed as %s for %s" % (path, entry, component["name"], properties.get("iopelm:platform")))
            if component["hashes"] != [{"alg": "SHA-256", "content": sha256(data)}]:
                fail("%s: the SHA-256 of %s is not the jar's entry's" % (path, entry))
            with open(os.path.join(natives_root, entry), "rb") as stream:
                if sha256(stream.read()) != sha256(data):
                    fail("%s: dist/%s is not the jar's %s" % (path, entry, entry))
            runtimes = {runtime["name"]: runtime for runtime in component.get("components", [])}
            if platform in COMPILERS:
                asked = subprocess.run([COMPILERS[platform], "-dumpfullversion"], check=True,
                                       capture_output=True, text=True).stdout.strip()
                for runtime in ("libstdc++", "libgcc"):
                    if runtime not in runtimes or runtimes[runtime]["version"] != asked:
                        fail("%s: %s should list the static %s %s: %s" % (path, entry, runtime, asked, runtimes.get(runtime)))
                if "mingw-w64-crt" not in runtimes:
                    fail("%s: %s does not list the static mingw-w64 runtime" % (path, entry))
                links = {runtime["name"]: runtime["properties"] for runtime in runtimes.values()}
                if any({"name": "iopelm:linked", "value": "static"} not in value for value in links.values()):
                    fail("%s: %s lists runtimes not marked static: %s" % (path, entry, links))
            elif runtimes:
                fail("%s: %s links nothing statically, but lists %s" % (path, entry, sorted(runtimes)))
        print("%s: valid CycloneDX 1.5; %s %s and its %d native files with their SHA-256%s" % (
            os.path.basename(path), artifact, version, len(entries),
            "; static runtimes on %s" % ", ".join(sorted({NATIVE.match(e).group(1) for e in entries} & set(COMPILERS)))))


if __name__ == "__main__":
    main()
