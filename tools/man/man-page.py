#!/usr/bin/env python3
"""Writes a tool's manual page, in pandoc's Markdown, from a template and the
tool's own --help and --version, so that the page says what the program says.

Usage: man-page.py TEMPLATE TOOL OUTPUT

TEMPLATE is the page in Markdown (tools/man/NAME.SECTION.md) with, each on a
line of its own, the places of the parts of --help:
  {{synopsis}}         the usage forms ("usage: TOOL ..."), one a line
  {{options}}          the option list ("  --name VALUE  what it does") and
                       the notes under it
  {{exit status}}      the text after "Exit status:"
  {{paragraph WORDS}}  the paragraph that begins with WORDS
  {{description}}      every other paragraph, in --help's order
Paragraphs are parted by empty lines, and a line that begins with
"Exit status:" begins one. Every part of --help lands on the page: a part
with no place, or a place that names no part, is an error.
"""

import re
import subprocess
import sys

EXIT_LABEL = re.compile(r"^Exit status:\s*")
USAGE_LABEL = re.compile(r"^usage:\s*", re.IGNORECASE)
OPTION_LINE = re.compile(r"^ {1,10}(-\S.*?)(?: {2,}(\S.*))?$")
PLACE = re.compile(r"^\{\{(synopsis|options|exit status|description|paragraph (.+))\}\}$")


class PageError(Exception):
    pass


def escape(text):
    """The text as Markdown that pandoc gives back letter for letter."""
    return re.sub(r"([!-/:-@\[-`{-~])", r"\\\1", text)


def mark_words(text, program=None):
    """Options in bold, the values they take (words in capitals) in italics."""
    parts = []
    for piece in re.split(r"(\s+|[\[\]|]|\.\.\.)", text):
        if not piece:
            continue
        if piece.isspace():
            parts.append(" ")
        elif piece == program or piece.startswith("-"):
            name, equals, value = piece.partition("=")
            parts.append("**%s**" % escape(name + equals) + ("*%s*" % escape(value) if value else ""))
        elif re.fullmatch(r"[A-Z][A-Z0-9_]*", piece):
            parts.append("*%s*" % escape(piece))
        else:
            parts.append(escape(piece))
    return "".join(parts)


def paragraphs(help_text):
    found, current = [], []
    for line in help_text.splitlines():
        if not line.strip() or (EXIT_LABEL.match(line) and current):
            if current:
                found.append(current)
            current = [line] if line.strip() else []
        else:
            current.append(line.rstrip())
    if current:
        found.append(current)
    return found


def prose(lines):
    return escape(" ".join(line.strip() for line in lines))


def synopsis(lines):
    first = USAGE_LABEL.sub("", lines[0]).strip()
    program = first.split()[0]
    forms = [first]
    for line in lines[1:]:
        line = line.strip()
        if line.split()[0] == program:
            forms.append(line)
        else:
            forms[-1] += " " + line
    return "\n".join("| " + mark_words(form, program) for form in forms)


def options(lines):
    entries, notes = [], []
    for line in lines:
        option = OPTION_LINE.match(line)
        if option and not notes:
            entries.append([option.group(1), option.group(2) or ""])
        elif line.startswith(" ") and entries and not notes:
            entries[-1][1] += " " + line.strip()
        else:
            notes.append(line)
    text = "\n\n".join("%s\n:   %s" % (mark_words(term), escape(what.strip()))
                       for term, what in entries)
    return text + ("\n\n" + prose(notes) if notes else "")


def parts_of(help_text):
    """The parts of --help by their place: (place, text) in --help's order."""
    parts = []
    for lines in paragraphs(help_text):
        if USAGE_LABEL.match(lines[0]):
            parts.append(("synopsis", synopsis(lines)))
        elif EXIT_LABEL.match(lines[0]):
            parts.append(("exit status", prose([EXIT_LABEL.sub("", lines[0])] + lines[1:])))
        elif OPTION_LINE.match(lines[0]):
            parts.append(("options", options(lines)))
        else:
            parts.append((" ".join(lines).strip(), prose(lines)))
    return parts


KINDS = ("synopsis", "options", "exit status")


def fill(template, parts, where):
    """The template with each place holding its parts of --help."""
    lines = template.splitlines()
    places, taken = {}, set()
    for number, line in enumerate(lines):
        place = PLACE.match(line.strip())
        if not place:
            continue
        name, words = place.groups()
        if name == "description":
            places[number] = None
            continue
        if words is not None:
            found = [i for i, (key, _) in enumerate(parts)
                     if key not in KINDS and key.startswith(words) and i not in taken][:1]
        else:
            found = [i for i, (key, _) in enumerate(parts) if key == name]
        if not found:
            raise PageError("%s: %s names no part of --help" % (where, line.strip()))
        places[number] = found
        taken.update(found)
    rest = [i for i in range(len(parts)) if i not in taken]
    if rest and None not in places.values():
        raise PageError("%s has no place for the --help paragraph \"%s\""
                        % (where, parts[rest[0]][0][:60]))
    out = []
    for number, line in enumerate(lines):
        if number in places:
            chosen = rest if places[number] is None else places[number]
            out.append("\n\n".join(parts[i][1] for i in chosen))
        else:
            out.append(line)
    return "\n".join(out) + "\n"


def run(tool, option):
    result = subprocess.run([tool, option], stdout=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise PageError("%s %s ended with status %d" % (tool, option, result.returncode))
    return result.stdout.decode("utf-8")


def main(argv):
    if len(argv) != 4:
        print("usage: man-page.py TEMPLATE TOOL OUTPUT", file=sys.stderr)
        return 2
    template_path, tool, output = argv[1:]
    try:
        name, section = re.match(r"(.+)\.(\d)\.md$", template_path.rsplit("/", 1)[-1]).groups()
        with open(template_path, encoding="utf-8") as template:
            body = fill(template.read(), parts_of(run(tool, "--help")), template_path)
        version = run(tool, "--version").strip()
    except (PageError, OSError, AttributeError) as failure:
        print("man-page.py: %s" % failure, file=sys.stderr)
        return 1
    header = ("---\ntitle: %s\nsection: %s\nheader: User Commands\nfooter: %s\n"
              "hyphenate: false\n---\n\n" % (name.upper(), section, escape(version)))
    with open(output, "w", encoding="utf-8") as page:
        page.write(header + body)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
