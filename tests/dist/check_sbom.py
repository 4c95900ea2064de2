#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The bills of materials in dist/ (iopelm.cdx.json, iopelm-sim.cdx.json): valid CycloneDX 1.5 by
the schema vendored in cyclonedx/ (Debian's python3-jsonschema, offline); the jar's own SHA-256 and
coordinates as dist/ has them; the licence of the jar and of each of its files the one of dist/'s
LICENSE and the POM; every package URL of the project's at the build's VERSION, and each of a
dependency at the POM's; the dependency graph: the jar depending on each of its files and each
dependency its POM declares, and on nothing else, every reference one of a component; one
component for each native library and probe the jar carries, no more, each with its platform and
the SHA-256 of the jar's entry and of dist/'s file; on Windows the statically linked libstdc++ and
libgcc at the version the platform's compiler gives now, and the mingw-w64 runtime.

    check_sbom.py DIST VERSION
"""
import copy
import hashlib
import json
import os
import re
import subprocess
import sys
import zipfile
from xml.etree import ElementTree

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMAS = os.path.join(HERE, "cyclonedx")
COMPILERS = {"win32-x86": "i686-w64-mingw32-g++", "win32-x86-64": "x86_64-w64-mingw32-g++"}
NATIVE = re.compile(r"^(?:iopelm-sim/)?((?:linux|win32)-[a-z0-9-]+)/(libiopelm\.so|iopelm\.dll|iopelm-probe(?:\.exe)?)$")
PURL = re.compile(r"^pkg:maven/([^/@]+)/([^/@]+)@([^?#!]+)")
POM = "{http://maven.apache.org/POM/4.0.0}"
# The SPDX id of each licence the project may ship under, by the words its LICENSE text opens with.
LICENCES = {"Apache-2.0": "Apache License Version 2.0"}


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


def words(text):
    return " ".join(re.findall(r"[A-Za-z0-9.]+", text))


def read_pom(path):
    """The POM's coordinates, its licences' names and the package URLs of what it depends on at run time."""
    project = ElementTree.parse(path).getroot()

    def text(element, name):
        found = element.find(POM + name)
        return found.text.strip() if found is not None and found.text else None
    pom = {"group": text(project, "groupId"), "artifact": text(project, "artifactId"), "version": text(project, "version"),
           "licences": [text(licence, "name") for licence in project.iterfind(POM + "licenses/" + POM + "license")],
           "dependencies": {}}
    for dependency in project.iterfind(POM + "dependencies/" + POM + "dependency"):
        if text(dependency, "scope") not in (None, "compile", "runtime"):
            continue
        version = text(dependency, "version")
        if version == "${project.version}":
            version = pom["version"]
        coordinates = (text(dependency, "groupId"), text(dependency, "artifactId"))
        pom["dependencies"][coordinates] = "pkg:maven/%s/%s@%s?type=%s" % (
            coordinates + (version, text(dependency, "type") or "jar"))
    return pom


def project_licence(dist, poms):
    """The SPDX id of dist/LICENSE, which every POM must name alike."""
    with open(os.path.join(dist, "LICENSE"), encoding="utf-8") as stream:
        text = words(stream.read())
    known = [licence for licence, title in LICENCES.items() if text.startswith(title)]
    if not known:
        fail("dist/LICENSE opens with '%s', none of the licences this check knows: %s" % (text[:60], LICENCES))
    licence = known[0]
    for artifact, pom in sorted(poms.items()):
        if [words(name or "") for name in pom["licences"]] != [LICENCES[licence]]:
            fail("%s.pom names the licences %s, but dist/LICENSE is %s (%s)" % (
                artifact, pom["licences"], licence, LICENCES[licence]))
    return licence


def strings(node, keys):
    """Every string under one of keys anywhere in node, lists of them included."""
    if isinstance(node, dict):
        for key, value in node.items():
            if key in keys and isinstance(value, str):
                yield value
            elif key in keys and isinstance(value, list):
                yield from (item for item in value if isinstance(item, str))
            else:
                yield from strings(value, keys)
    elif isinstance(node, list):
        for item in node:
            yield from strings(item, keys)


def check_purls(path, bom, pom, version):
    """Every package URL names the project's group at the build's version, or a dependency of the
    POM at the POM's version for it."""
    for purl in sorted(set(strings(bom, ("purl", "bom-ref", "ref", "dependsOn")))):
        if not purl.startswith("pkg:"):
            continue
        match = PURL.match(purl)
        if not match:
            fail("%s: %s is no Maven package URL" % (path, purl))
        group, artifact, named = match.groups()
        declared = pom["dependencies"].get((group, artifact))
        if declared:
            wanted = PURL.match(declared).group(3)
        elif group == pom["group"]:
            wanted = version
        else:
            fail("%s: %s is neither the project's (%s) nor a dependency its POM declares" % (path, purl, pom["group"]))
        if named != wanted:
            fail("%s: %s is of version %s, not %s (%s)" % (
                path, purl, named, wanted, "the POM's dependency" if declared else "the build's"))


def carried(component):
    """Whether the component is a file the jar carries, not a dependency."""
    return any(item["name"] == "iopelm:path" for item in component.get("properties", []))


def check_graph(path, bom, pom):
    """The jar depends on the files it carries and on the POM's dependencies, on nothing else, and
    the graph refers to components of the bill alone."""
    jar_ref = bom["metadata"]["component"]["bom-ref"]
    known = set(strings(bom["metadata"]["component"], ("bom-ref",))) | set(strings(bom["components"], ("bom-ref",)))
    graph = {}
    for entry in bom.get("dependencies", []):
        if entry["ref"] in graph:
            fail("%s: the dependency graph has %s twice" % (path, entry["ref"]))
        graph[entry["ref"]] = entry.get("dependsOn", [])
        for ref in [entry["ref"]] + graph[entry["ref"]]:
            if ref not in known:
                fail("%s: the dependency graph names %s, no component of the bill" % (path, ref))
    if jar_ref not in graph:
        fail("%s: the dependency graph has no entry for the jar, %s: %s" % (path, jar_ref, bom.get("dependencies")))
    files = {component["bom-ref"] for component in bom["components"] if carried(component)}
    wanted = files | set(pom["dependencies"].values())
    for component in bom["components"]:
        if component.get("bom-ref") not in wanted:
            fail("%s lists %s, neither a file the jar carries nor a dependency of its POM" % (path, component.get("bom-ref")))
    depends = set(graph[jar_ref])
    for ref in sorted(wanted - depends):
        fail("%s: the jar's dependencies lack %s, %s" % (
            path, ref, "a dependency of its POM" if ref not in files else "a file the jar carries"))
    for ref in sorted(depends - wanted):
        fail("%s: the jar depends on %s, neither a file it carries nor a dependency of its POM" % (path, ref))


def main():
    dist, version = sys.argv[1:3]
    schema = validator()
    poms = {artifact: read_pom(os.path.join(dist, artifact + ".pom")) for artifact in ("iopelm", "iopelm-sim")}
    for artifact, pom in sorted(poms.items()):
        if pom["version"] != version:
            fail("%s.pom is of version %s, but the build's is %s" % (artifact, pom["version"], version))
    licence = project_licence(dist, poms)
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
        pom = poms[artifact]
        if main_component["name"] != artifact or main_component["version"] != version:
            fail("%s describes %s %s, not %s %s" % (path, main_component["name"], main_component["version"], artifact, version))
        match = PURL.match(main_component.get("purl", ""))
        if not match or match.groups()[:2] != (pom["group"], artifact):
            fail("%s: the jar's package URL %s is not of %s:%s" % (path, main_component.get("purl"), pom["group"], artifact))
        if main_component["hashes"] != [{"alg": "SHA-256", "content": sha256(jar_bytes)}]:
            fail("%s: the jar's SHA-256 is not %s's" % (path, jar_path))
        for component in [main_component] + [component for component in bom["components"] if carried(component)]:
            if component.get("licenses") != [{"license": {"id": licence}}]:
                fail("%s: %s is under %s, not the project's %s" % (
                    path, component["bom-ref"], component.get("licenses"), licence))
        check_purls(path, bom, pom, version)
        check_graph(path, bom, pom)

        with zipfile.ZipFile(jar_path) as jar:
            entries = {entry: jar.read(entry) for entry in jar.namelist() if NATIVE.match(entry)}
        listed = {}
        for component in filter(carried, bom["components"]):
            properties = {item["name"]: item["value"] for item in component.get("properties", [])}
            listed[properties.get("iopelm:path")] = (component, properties)
        if set(listed) != set(entries):
            fail("%s lists %s, but the jar carries %s" % (path, sorted(map(str, listed)), sorted(entries)))
        for entry, data in sorted(entries.items()):
            component, properties = listed[entry]
            platform, name = NATIVE.match(entry).groups()
            if properties.get("iopelm:platform") != platform or component["name"] != name:
                fail("%s: %s listed as %s for %s" % (path, entry, component["name"], properties.get("iopelm:platform")))
            if component["version"] != version:
                fail("%s: %s listed at version %s, not %s" % (path, entry, component["version"], version))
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
        print("%s: valid CycloneDX 1.5; %s %s under %s and its %d native files with their SHA-256, the jar"
              " depending on them and its POM's %d dependencies%s" % (
            os.path.basename(path), artifact, version, licence, len(entries), len(pom["dependencies"]),
            "; static runtimes on %s" % ", ".join(sorted({NATIVE.match(e).group(1) for e in entries} & set(COMPILERS)))))


if __name__ == "__main__":
    main()
