#!/usr/bin/env python3
"""Writes the programs of docs/game-guide.md into a folder, for the tests to build and run.

A program is a ```c block right after a line <!-- program: NAME --> (or <!-- program: NAME status N --> for one
that ends with status N); the ```text block that follows it is what the program prints (given the sample data
root as its argument). Writes NAME.c and NAME.out for each, and programs.txt with a line "NAME STATUS" each. Exits 1 when a program has no output block or a name repeats.
"""
import re
import sys

guide, out = sys.argv[1], sys.argv[2]
text = open(guide, encoding='utf-8').read()
pattern = re.compile(r'<!-- program: (\w+)(?: status (\d+))? -->\s*```c\n(.*?)```\s*```text\n(.*?)```', re.S)
names = []
lines = []
for m in pattern.finditer(text):
    name, status, code, expected = m.group(1), m.group(2) or '0', m.group(3), m.group(4)
    if name in names:
        sys.exit(f'{guide}: program {name} twice')
    names.append(name)
    lines.append(f'{name} {status}\n')
    with open(f'{out}/{name}.c', 'w', encoding='utf-8') as f:
        f.write(code)
    with open(f'{out}/{name}.out', 'w', encoding='utf-8') as f:
        f.write(expected)
if len(names) != text.count('<!-- program: '):
    sys.exit(f'{guide}: a program without its ```c and ```text blocks')
with open(f'{out}/programs.txt', 'w', encoding='utf-8') as f:
    f.write(''.join(lines))
