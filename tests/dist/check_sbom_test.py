#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""check_sbom.py on a small dist/ of its own: two jars with a native file or two, their POMs from
java/iopelm.pom.in, the project's LICENSE and the bills cmake/IopelmSbom.py writes for them, which
must pass; then copies each with one fault, which must fail, the message naming it.

    check_sbom_test.py SOURCE VERSION WORK
"""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
GROUP = "io.github.iopelm"
FILES = {
    "iopelm": {"linux-x86-64/libiopelm.so": b"\x7fELF library", "linux-x86-64/iopelm-probe": b"\x7fELF probe"},
    "iopelm-sim": {"iopelm-sim/linux-x86-64/libiopelm.so": b"\x7fELF simulator"},
}
HELPER = "pkg:maven/org.example/helper@1.2?type=jar"
HELPER_POM = ("<dependencies><dependency><groupId>org.example</groupId><artifactId>helper</artifactId>"
              "<version>1.2</version></dependency></dependencies>")


def make_dist(source, version, dist):
    with open(os.path.join(source, "java", "iopelm.pom.in"), encoding="utf-8") as stream:
        template = stream.read()
    os.makedirs(os.path.join(dist, "debug", "linux-x86-64"))
    shutil.copy(os.path.join(source, "LICENSE"), dist)
    with open(os.path.join(dist, "debug", "linux-x86-64", "build-info.json"), "w", encoding="utf-8") as stream:
        json.dump({"compiler": "GCC 12.2.0", "runtimes": []}, stream)
    for artifact, files in FILES.items():
        pom = template
        for key, value in (("POM_GROUP", GROUP), ("POM_ARTIFACT", artifact), ("PROJECT_VERSION", version),
                           ("POM_DESCRIPTION", artifact + " for the test"), ("POM_URL", "https://example.org/iopelm")):
            pom = pom.replace("@%s@" % key, value)
        assert re.search(r"@[A-Z_]+@", pom) is None, pom
        with open(os.path.join(dist, artifact + ".pom"), "w", encoding="utf-8") as stream:
            stream.write(pom)
        with zipfile.ZipFile(os.path.join(dist, artifact + ".jar"), "w") as jar:
            jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
            for entry, data in files.items():
                jar.writestr(entry, data)
                os.makedirs(os.path.dirname(os.path.join(dist, entry)), exist_ok=True)
                with open(os.path.join(dist, entry), "wb") as stream:
                    stream.write(data)
        subprocess.run([sys.executable, os.path.join(source, "cmake", "IopelmSbom.py"),
                        "--jar", os.path.join(dist, artifact + ".jar"), "--group", GROUP, "--artifact", artifact,
                        "--version", version, "--build-info", os.path.join(dist, "debug"), "--epoch", "0",
                        "--output", os.path.join(dist, artifact + ".cdx.json")], check=True)


class CheckSbom(unittest.TestCase):
    source = version = work = None

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.good = os.path.join(cls.work, "good")
        make_dist(cls.source, cls.version, cls.good)
        cls.jar = "pkg:maven/%s/iopelm@%s?type=jar" % (GROUP, cls.version)
        cls.library = cls.jar + "!/linux-x86-64/libiopelm.so"

    def check(self, dist, version=None):
        result = subprocess.run([sys.executable, os.path.join(HERE, "check_sbom.py"), dist, version or self.version],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def broken(self, name, change):
        """A copy of the good dist/ whose iopelm.cdx.json change(bom, dist) has altered."""
        dist = os.path.join(self.work, name)
        shutil.rmtree(dist, ignore_errors=True)
        shutil.copytree(self.good, dist)
        path = os.path.join(dist, "iopelm.cdx.json")
        with open(path, encoding="utf-8") as stream:
            bom = json.load(stream)
        change(bom, dist)
        with open(path, "w", encoding="utf-8") as stream:
            json.dump(bom, stream, indent=2)
        return dist

    def component(self, bom, ref):
        return next(component for component in bom["components"] if component["bom-ref"] == ref)

    def with_helper(self, bom, dist, version="1.2", licence="MIT"):
        """The POM declaring a dependency, the bill listing it at version and under licence."""
        edit(os.path.join(dist, "iopelm.pom"), "</project>", HELPER_POM + "</project>")
        purl = HELPER.replace("@1.2", "@" + version)
        bom["components"].append({"type": "library", "bom-ref": purl, "group": "org.example", "name": "helper",
                                  "version": version, "purl": purl, "licenses": [{"license": {"id": licence}}]})
        bom["dependencies"][0]["dependsOn"].append(purl)

    def test_good_bills_pass(self):
        status, output = self.check(self.good)
        self.assertEqual(status, 0, output)
        # A dependency of the POM, listed, keeps its own version and licence.
        status, output = self.check(self.broken("dependency", self.with_helper))
        self.assertEqual(status, 0, output)

    def test_each_fault_is_named(self):
        other = lambda purl: purl.replace("@" + self.version, "@9.9.9")
        cases = [
            ("jar-licence", lambda bom, dist: bom["metadata"]["component"].update(licenses=[{"license": {"id": "MIT"}}]),
             "%s is under [{'license': {'id': 'MIT'}}], not the project's Apache-2.0" % self.jar),
            ("file-licence", lambda bom, dist: self.component(bom, self.library).update(
                licenses=[{"license": {"id": "GPL-2.0-only"}}]),
             "%s is under [{'license': {'id': 'GPL-2.0-only'}}]" % self.library),
            ("pom-licence", lambda bom, dist: edit(os.path.join(dist, "iopelm-sim.pom"), "Apache License, Version 2.0", "MIT License"),
             "iopelm-sim.pom names the licences ['MIT License'], but dist/LICENSE is Apache-2.0"),
            ("dependencies-emptied", lambda bom, dist: bom.update(dependencies=[]),
             "the dependency graph has no entry for the jar, %s" % self.jar),
            ("file-not-depended-on", lambda bom, dist: bom["dependencies"][0]["dependsOn"].remove(self.library),
             "the jar's dependencies lack %s, a file the jar carries" % self.library),
            ("dangling-ref", lambda bom, dist: bom["dependencies"][0]["dependsOn"].append(self.jar + "!/linux-x86-64/gone.so"),
             "the dependency graph names %s!/linux-x86-64/gone.so, no component of the bill" % self.jar),
            ("stray-component", lambda bom, dist: bom["components"].append(
                {"type": "library", "bom-ref": self.jar + "!/extra", "name": "extra", "licenses": [{"license": {"id": "Apache-2.0"}}]}),
             "lists %s!/extra, neither a file the jar carries nor a dependency of its POM" % self.jar),
            ("pom-dependency-missing", lambda bom, dist: edit(os.path.join(dist, "iopelm.pom"), "</project>", HELPER_POM + "</project>"),
             "the jar's dependencies lack %s, a dependency of its POM" % HELPER),
            ("jar-purl-version", lambda bom, dist: bom["metadata"]["component"].update(
                purl=other(bom["metadata"]["component"]["purl"])),
             "%s is of version 9.9.9, not %s (the build's)" % (other(self.jar), self.version)),
            ("file-purl-version", lambda bom, dist: json_replace(bom, self.library, other(self.library)),
             "%s is of version 9.9.9, not %s (the build's)" % (other(self.library), self.version)),
            ("dependency-purl-version", lambda bom, dist: self.with_helper(bom, dist, version="1.3"),
             "%s is of version 1.3, not 1.2 (the POM's dependency)" % HELPER.replace("1.2", "1.3")),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                status, output = self.check(self.broken(name, change))
                self.assertEqual(status, 1, output)
                self.assertIn(message, output)
        with self.subTest("build-version"):
            status, output = self.check(self.good, version="9.9.9")
            self.assertEqual(status, 1, output)
            self.assertIn("iopelm.pom is of version %s, but the build's is 9.9.9" % self.version, output)


def edit(path, old, new):
    with open(path, encoding="utf-8") as stream:
        text = stream.read()
    assert old in text, (path, old)
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text.replace(old, new))


def json_replace(node, old, new):
    """Every string old in node, wherever it is, made new."""
    for key, value in (node.items() if isinstance(node, dict) else enumerate(node)):
        if value == old:
            node[key] = new
        elif isinstance(value, (dict, list)):
            json_replace(value, old, new)


if __name__ == "__main__":
    CheckSbom.source, CheckSbom.version, CheckSbom.work = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
