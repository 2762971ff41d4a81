#!/usr/bin/env python3
"""A program's manual page against its --help: the page renders without a
warning, names every option, command, argument and environment variable that
--help lists and nothing that --help leaves out, and carries the version the
program reports.

    manual_test.py PROGRAM MANUAL_PAGE
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")
VARIABLE = re.compile(r"\bTOLVARIN_[A-Z_]+\b")


def item_names(item):
    """What one entry of a list names: its options, and a leading command
    (lower case) or argument (upper case) word."""
    names = {f"option {o.split('=')[0]}" for o in OPTION.findall(item)}
    first = item.split()[0] if item.split() else ""
    if re.fullmatch(r"[a-z][a-z-]*", first):
        names.add(f"command {first}")
    elif re.fullmatch(r"[A-Z]+", first):
        names.add(f"argument {first}")
    names.update(f"variable {v}" for v in VARIABLE.findall(item))
    return names


def help_names(text):
    """Entries of --help are the lines indented by two spaces; the entry ends
    at the first run of two spaces or at '='."""
    names = set()
    for line in text.splitlines():
        match = re.match(r"  (\S.*?)(?:  |$)", line)
        if match:
            names |= item_names(match.group(1).split("=")[0])
    names.update(f"variable {v}" for v in VARIABLE.findall(text))
    return names


def roff_text(line):
    """The text of one roff line: font escapes and macro names gone."""
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace("\\(ti", "~")
    line = re.sub(r"^\.[A-Z]{1,2}\s*", "", line)
    return line.replace('"', "")


def manual_names(source):
    """Entries of the page are the tags of .TP paragraphs in its COMMANDS,
    ARGUMENTS, OPTIONS and ENVIRONMENT sections."""
    names = set()
    section = None
    lines = source.splitlines()
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            section = line[3:].strip().strip('"')
        elif line.startswith(".TP") and i + 1 < len(lines):
            if section in ("COMMANDS", "ARGUMENTS", "OPTIONS", "ENVIRONMENT"):
                names |= item_names(roff_text(lines[i + 1]))
    return names


def main():
    program, page = sys.argv[1], sys.argv[2]
    env = dict(os.environ, LC_ALL="C.UTF-8")
    env.pop("DISPLAY", None)
    failures = []

    with open(page, encoding="utf-8") as f:
        source = f.read()
    rendered = subprocess.run(["groff", "-ww", "-z", "-man", "-Tutf8", page],
                              capture_output=True, text=True, env=env)
    if rendered.returncode != 0 or rendered.stderr:
        failures.append(f"groff warns about {page}:\n{rendered.stderr}")

    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, env=env, timeout=30)
    version = subprocess.run([program, "--version"], capture_output=True, text=True, env=env, timeout=30)
    if help_text.returncode != 0 or version.returncode != 0:
        failures.append(f"--help or --version failed: {help_text.stderr}{version.stderr}")

    in_help = help_names(help_text.stdout)
    in_manual = manual_names(source)
    for name in sorted(in_help - in_manual):
        failures.append(f"--help lists {name}, the manual page does not")
    for name in sorted(in_manual - in_help):
        failures.append(f"the manual page lists {name}, --help does not")
    if not any(n.startswith("option --help") for n in in_manual):
        failures.append("no options found in the manual page: is it parsed at all?")

    title = re.search(r'^\.TH\s+\S+\s+\d+\s+"[^"]*"\s+"([^"]*)"', source, re.M)
    # "tolvarin-update 1.0.0" in the page's footer, "tolvarin-flash 1.0.0" from the program.
    page_version = title.group(1).split()[-1] if title else "?"
    reported = version.stdout.split()[-1] if version.stdout.split() else "?"
    if page_version != reported:
        failures.append(f"the page is of version {page_version}, the program says {reported}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{os.path.basename(page)}: agrees with --help and renders cleanly")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
