#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The CycloneDX 1.5 bill of materials of one packed jar: the jar itself (its Maven coordinates,
SHA-256 and licence) and, as its components, each native library and probe it carries, with its
platform, path in the jar and SHA-256, and the compiler runtimes linked into it statically, with
their versions as that platform's compiler gave them (debug/PLATFORM/build-info.json in dist/).

Written here because Debian packages no CycloneDX generator, and the Maven and Gradle plugins see
the Java dependencies only, not the native files inside a jar. The output depends only on its
inputs: entries in jar order, the time from SOURCE_DATE_EPOCH, the serial number derived from the
jar's hash.

    IopelmSbom.py --jar JAR --group G --artifact A --version V --build-info DIR --epoch S --output OUT
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import sys
import uuid
import zipfile

LICENCE = "Apache-2.0"
NATIVE = re.compile(r"^(?:(?P<prefix>[^/]+)/)?(?P<platform>(?:linux|win32)-[a-z0-9-]+)/"
                    r"(?P<name>libiopelm\.so|iopelm\.dll|iopelm-probe|iopelm-probe\.exe)$")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def runtime_component(runtime, parent_ref):
    component = {
        "type": "library",
        "bom-ref": parent_ref + "#" + runtime["name"],
        "name": runtime["name"],
        "version": runtime["version"],
        "licenses": [{"expression": runtime["licence"]}],
        "properties": [{"name": "iopelm:linked", "value": runtime["linked"]}],
    }
    if runtime.get("release_date"):
        component["properties"].append({"name": "iopelm:release-date", "value": runtime["release_date"]})
    return component


def main():
    parser = argparse.ArgumentParser()
    for option in ("jar", "group", "artifact", "version", "build-info", "epoch", "output"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    with open(args.jar, "rb") as stream:
        jar_bytes = stream.read()
    purl = "pkg:maven/%s/%s@%s?type=jar" % (args.group, args.artifact, args.version)
    components = []
    with zipfile.ZipFile(args.jar) as jar:
        for entry in jar.infolist():
            match = NATIVE.match(entry.filename)
            if not match:
                continue
            platform, name = match.group("platform"), match.group("name")
            info_path = os.path.join(args.build_info, platform, "build-info.json")
            try:
                with open(info_path, encoding="utf-8") as stream:
                    info = json.load(stream)
            except OSError as error:
                sys.exit("IopelmSbom.py: %s carries %s, but %s: %s" % (args.jar, entry.filename, info_path, error))
            ref = "%s!/%s" % (purl, entry.filename)
            component = {
                "type": "application" if "probe" in name else "library",
                "bom-ref": ref,
                "name": name,
                "version": args.version,
                "description": "%s for %s, built by %s" % (
                    "the probe" if "probe" in name else "the native library", platform, info["compiler"]),
                "hashes": [{"alg": "SHA-256", "content": sha256(jar.read(entry))}],
                "licenses": [{"license": {"id": LICENCE}}],
                "properties": [
                    {"name": "iopelm:platform", "value": platform},
                    {"name": "iopelm:path", "value": entry.filename},
                ],
            }
            runtimes = [runtime_component(runtime, ref) for runtime in info["runtimes"]]
            if runtimes:
                component["components"] = runtimes
            components.append(component)

    timestamp = datetime.datetime.fromtimestamp(int(args.epoch), datetime.timezone.utc)
    bom = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.5",
        "serialNumber": "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, purl + "#" + sha256(jar_bytes))),
        "version": 1,
        "metadata": {
            "timestamp": timestamp.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": [{"type": "application", "name": "IopelmSbom.py", "version": args.version}]},
            "component": {
                "type": "library",
                "bom-ref": purl,
                "group": args.group,
                "name": args.artifact,
                "version": args.version,
                "purl": purl,
                "hashes": [{"alg": "SHA-256", "content": sha256(jar_bytes)}],
                "licenses": [{"license": {"id": LICENCE}}],
            },
        },
        "components": components,
        "dependencies": [{"ref": purl, "dependsOn": [component["bom-ref"] for component in components]}],
    }
    with open(args.output, "w", encoding="utf-8", newline="\n") as stream:
        json.dump(bom, stream, indent=2, sort_keys=False)
        stream.write("\n")


if __name__ == "__main__":
    main()
