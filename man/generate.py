#!/usr/bin/env python3
"""Fills the man pages' and the bash completions' generated parts from the tables the
programs themselves use, so that neither can fall behind them:

- the settings from platform/settings.h (each *_VARIABLE and the comment above it);
- the options from the program's own --help (its option table), and each subcommand's.

  generate.py man TEMPLATE OUTPUT --settings HEADER [-- PROGRAM [ARGS...]]
  generate.py completion TEMPLATE OUTPUT -- PROGRAM [ARGS...]
  generate.py readme --settings HEADER         (the README's settings table)
  generate.py names --settings HEADER | -- PROGRAM [ARGS...]   (for the checks)

A man template marks its generated parts with roff comments, so that it still renders:
  .\\" @ENVIRONMENT@            every setting
  .\\" @ENVIRONMENT NAME...@    the settings named
  .\\" @OPTIONS@                the program's options
  .\\" @COMMANDS@               each subcommand, its arguments and options
A completion template holds @OPTIONS@ (the option words), @COMMANDS@ (the subcommand
words), @SUBCOMMAND_OPTIONS@ (a case arm per subcommand) and @VALUES@ (a case arm per
option whose values the help lists).
"""

import argparse
import os
import re
import subprocess
import sys

# --- the settings -----------------------------------------------------------------


def read_settings(header):
    """[(name, meaning)] in the header's order: the comment lines above each variable."""
    settings, comment = [], []
    with open(header, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if line.startswith("//"):
                comment.append(line[2:].strip())
                continue
            match = re.search(r'_VARIABLE\s*=\s*"([A-Z0-9_]+)"', line)
            if match:
                settings.append((match.group(1), " ".join(comment)))
            comment = []
    return settings


def readme_table(settings):
    rows = ["| Setting | Meaning |", "|---|---|"]
    for name, meaning in settings:
        escaped = meaning.replace("|", "\\|")
        rows.append(f"| `{name}` | {escaped} |")
    return "\n".join(rows) + "\n"


# --- the options, read from --help ------------------------------------------------


def run_help(program, words):
    environment = dict(os.environ, COLUMNS="1000")  # argparse wraps at the terminal's width
    result = subprocess.run(program + words + ["--help"], capture_output=True, text=True, env=environment,
                            check=False)
    if result.returncode != 0:
        sys.exit(f"generate.py: {' '.join(program + words)} --help exited {result.returncode}: {result.stderr}")
    return result.stdout


class Entry:
    """An option, a positional or a subcommand: its words, its value and its help."""

    def __init__(self, synopsis, help_text):
        self.synopsis = synopsis
        self.help = help_text
        # "-h, --help", "-o,--output FILE", "--kind TEXT:{a,b}", "RUN TEXT REQUIRED"
        match = re.match(r"(-[\w-]+(?:,\s*-[\w-]+)*|\S+)\s*(.*)$", synopsis)
        head, value = match.group(1), match.group(2)
        self.names = [name for name in re.split(r",\s*", head) if name]
        value = value.replace(" REQUIRED", "")
        self.choices = []
        match = re.match(r"(\S+?):\{([^}]*)\}$", value)  # CLI11's TEXT:{a,b,c}
        if match:
            value, self.choices = match.group(1), match.group(2).split(",")
        elif ":" in value and value.startswith("TEXT:"):
            value = value[len("TEXT:"):]
        self.value = value.strip()


class Help:
    def __init__(self, text):
        self.options, self.positionals, self.commands = [], [], []
        self.values = {}  # option -> its values, from a "... (--option):" section
        section, entry = None, None
        for line in text.splitlines():
            if line and not line[0].isspace():
                section, entry = line.rstrip(":").strip().lower(), None
                match = re.search(r"\((--[\w-]+)\)$", section)
                if match:
                    section = ("values", match.group(1))
                continue
            if not line.strip():
                entry = None
                continue
            if isinstance(section, tuple):
                for word in re.split(r",\s*", line.strip().rstrip(",")):
                    if not re.match(r"[\w-]", word):
                        continue  # the "..." of a list of codes
                    self.values.setdefault(section[1], []).append(value_word(word))
                continue
            indent = len(line) - len(line.lstrip())
            if entry is not None and indent > 4:
                entry.help = (entry.help + " " + line.strip()).strip()
                continue
            synopsis, _, help_text = re.split(r"(\s{2,})", line.strip() + "  ", maxsplit=1)
            entry = Entry(synopsis, help_text.strip())
            if section in ("options", "optional arguments"):
                self.options.append(entry)
            elif section == "positionals":
                self.positionals.append(entry)
            elif section == "subcommands":
                self.commands.append(entry)
            else:
                entry = None
        for option in self.options:
            if option.choices:
                for name in option.names:
                    self.values.setdefault(name, option.choices)


def value_word(word):
    """A value as the completion offers it: NAME=N is offered as NAME=, NAME[=N] as NAME."""
    word = re.sub(r"\[.*\]$", "", word)
    return re.sub(r"=.*$", "=", word)


def read_help(program, words=()):
    return Help(run_help(program, list(words)))


# --- roff -------------------------------------------------------------------------


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    text = re.sub(r"`([^`]+)`", r"\\fB\1\\fP", text)
    return "\\&" + text if text[:1] in (".", "'") else text


def sentence(text):
    return text if text.endswith(".") else text + "."


def man_entry(entry):
    names = ", ".join(f"\\fB{roff(name)}\\fP" for name in entry.names)
    value = f" \\fI{roff(entry.value)}\\fP" if entry.value else ""
    lines = [".TP", names + value]
    if entry.choices and not all(choice in entry.help for choice in entry.choices):
        lines.append(roff(sentence(entry.help)) + " One of " + ", ".join(f"\\fB{roff(c)}\\fP" for c in entry.choices) + ".")
    else:
        lines.append(roff(sentence(entry.help)))
    return lines


def environment_entries(settings, names):
    chosen = [s for s in settings if not names or s[0] in names]
    missing = set(names) - {s[0] for s in chosen}
    if missing:
        sys.exit(f"generate.py: no setting {', '.join(sorted(missing))} in the header")
    lines = []
    for name, meaning in chosen:
        lines += [".TP", f".B {name}", roff(sentence(meaning))]
    return lines


def command_entries(program):
    lines = []
    for command in read_help(program).commands:
        name = command.names[0]
        sub = read_help(program, [name])
        arguments = " ".join(f"\\fI{roff(p.names[0])}\\fP" for p in sub.positionals)
        lines += [".SS " + f'"{name}' + (" " + arguments if arguments else "") + '"', roff(sentence(command.help))]
        for positional in sub.positionals:
            positional.value = ""
        for entry in sub.positionals + [o for o in sub.options if "--help" not in o.names]:
            lines += man_entry(entry)
    return lines


def fill_man(template, settings, program):
    out = []
    for line in template.splitlines():
        match = re.fullmatch(r'\.\\" @(\w+)((?: [\w]+)*)@', line)
        if not match:
            out.append(line)
        elif match.group(1) == "ENVIRONMENT":
            out += environment_entries(settings, match.group(2).split())
        elif match.group(1) == "OPTIONS":
            options = read_help(program).options
            if not options:
                sys.exit(f"generate.py: {' '.join(program)} --help lists no options")
            for entry in options:
                out += man_entry(entry)
        elif match.group(1) == "COMMANDS":
            out += command_entries(program)
        else:
            sys.exit(f"generate.py: unknown marker {line}")
    return "\n".join(out) + "\n"


# --- bash completion --------------------------------------------------------------


def words(entries):
    return " ".join(name for entry in entries for name in entry.names)


def fill_completion(template, program):
    top = read_help(program)
    values = dict(top.values)
    valued_options = list(top.options)
    sub_arms = []
    for command in top.commands:
        sub = read_help(program, [command.names[0]])
        values.update(sub.values)
        valued_options += sub.options
        sub_arms.append(f"    {command.names[0]}) options='{words(sub.options)}' ;;")
    value_arms = [f"    {name}) COMPREPLY=($(compgen -W '{' '.join(choices)}' -- \"$cur\")); return ;;"
                  for name, choices in values.items()]
    # The other options that take a value: nothing to offer but the option list.
    valued = list(dict.fromkeys(n for o in valued_options if o.value for n in o.names if n not in values))
    if valued:
        value_arms.append(f"    {' | '.join(valued)}) return ;;")
    return (template.replace("@OPTIONS@", words(top.options))
            .replace("@COMMANDS_ALTERNATIVES@", " | ".join(c.names[0] for c in top.commands))
            .replace("@COMMANDS@", " ".join(c.names[0] for c in top.commands))
            .replace("    @SUBCOMMAND_OPTIONS@\n", "\n".join(sub_arms) + ("\n" if sub_arms else ""))
            .replace("    @VALUES@\n", "\n".join(value_arms) + ("\n" if value_arms else "")))


# --- the command line -------------------------------------------------------------


def main():
    argv = sys.argv[1:]
    program = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["man", "completion", "readme", "names"])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--settings")
    args = parser.parse_args(argv)
    settings = read_settings(args.settings) if args.settings else []
    if args.mode == "readme":
        sys.stdout.write(readme_table(settings))
        return
    if args.mode == "names":
        # A line per name: "- NAME" for a setting, an option or a subcommand, "SUBCOMMAND
        # NAME" for a subcommand's option.
        names = [("-", name) for name, _ in settings]
        if program:
            top = read_help(program)
            names += [("-", n) for o in top.options for n in o.names]
            for command in top.commands:
                names.append(("-", command.names[0]))
                names += [(command.names[0], n) for o in read_help(program, [command.names[0]]).options for n in o.names]
        sys.stdout.write("".join(f"{scope} {name}\n" for scope, name in dict.fromkeys(names)))
        return
    template_path, output_path = args.files
    with open(template_path, encoding="utf-8") as file:
        template = file.read()
    text = fill_man(template, settings, program) if args.mode == "man" else fill_completion(template, program)
    with open(output_path, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
