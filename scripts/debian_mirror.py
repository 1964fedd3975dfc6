"""Prints the Debian archive this machine's apt uses (its first main archive,
not a security or updates one), so that a root made from it reaches the same
mirror. Reads the one-line sources.list files and the deb822 .sources files.
Exits non-zero when apt names no such archive.
"""

import glob
import sys

SOURCES = "/etc/apt/sources.list"


def one_line_entries(path):
    with open(path) as file:
        for line in file:
            fields = line.split("#", 1)[0].split()
            if not fields or fields[0] != "deb":
                continue
            fields = fields[1:]
            if fields and fields[0].startswith("["):  # options: [arch=amd64 signed-by=...]
                while fields and not fields[0].endswith("]"):
                    fields = fields[1:]
                fields = fields[1:]
            if len(fields) >= 2:
                yield fields[0], [fields[1]]


def deb822_entries(path):
    with open(path) as file:
        stanzas = file.read().split("\n\n")
    for stanza in stanzas:
        fields = {}
        for line in stanza.splitlines():
            if line and not line[0].isspace() and not line.startswith("#") and ":" in line:
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"]) != ["no"]:
            for uri in fields.get("uris", []):
                yield uri, fields.get("suites", [])


def entries():
    for path in [SOURCES, *sorted(glob.glob(SOURCES + ".d/*.list"))]:
        try:
            yield from one_line_entries(path)
        except FileNotFoundError:
            pass
    for path in sorted(glob.glob(SOURCES + ".d/*.sources")):
        yield from deb822_entries(path)


def main_archive():
    for uri, suites in entries():
        # A main archive serves a plain suite (bookworm), not only -updates or -security ones.
        secondary = "security" in uri or all("-" in suite for suite in suites)
        if uri.startswith(("http://", "https://")) and not secondary:
            return uri
    return None


if __name__ == "__main__":
    mirror = main_archive()
    if mirror is None:
        sys.exit("apt names no Debian main archive in " + SOURCES + " or " + SOURCES + ".d/")
    print(mirror)
