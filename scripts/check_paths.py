#!/usr/bin/env python3
"""Fails when a README, a docs page or a script names a repository path that does not exist.

check_paths.py [--root DIR]: reads README.md, every Markdown file under docs/, src/ and
scripts/, and every script under scripts/, .ci/ and tests/integration/, picks out the
words that start with one of the tree's top folders (src/, tests/, scripts/, bench/,
fuzz/, docs/) and checks that each names a file or folder. A word cut by a shell or
format variable (`scripts/data/make_$kind.sh`, `{name}`) or a wildcard is a pattern,
not a path, and is skipped. Prints one line per missing path and exits 1 when there is
any: a file moved without its mentions follows it.
"""
import argparse
import os
import re
import sys

TOPS = ('src', 'tests', 'scripts', 'bench', 'fuzz', 'docs')
# A path starts a word, or follows a variable holding the tree's root ("$root/scripts/...").
WORD = re.compile(r'(?:^|(?<=[\s`\'"(=:,\[|>])|\$\{?(?:root|src|here|GALVORIN_SOURCE_DIR)\}?"?/)'
                  r'((?:' + '|'.join(TOPS) + r')/[A-Za-z0-9_./+-]*)(.?)')


def sources(root):
    yield 'README.md'
    for top, exts in (('docs', ('.md',)), ('src', ('.md',)), ('scripts', ('.md', '.sh', '.py')),
                      ('.ci', ('',)), ('tests/integration', ('.sh', '.py'))):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith(exts) or (exts == ('',) and '.' not in name):
                    yield os.path.relpath(os.path.join(dirpath, name), root)


def missing(root):
    problems = []
    for rel in sources(root):
        path = os.path.join(root, rel)
        if not os.path.isfile(path):
            continue
        with open(path, encoding='utf-8', errors='replace') as f:
            for lineno, line in enumerate(f, 1):
                for m in WORD.finditer(line):
                    word, after = m.group(1), m.group(2)
                    if after in ('$', '{', '*', '<', '['):
                        continue  # a pattern, not a path
                    word = word.rstrip('.,:;')
                    if word.rstrip('/') in TOPS:
                        continue
                    if not os.path.exists(os.path.join(root, word)):
                        problems.append(f'{rel}:{lineno}: names {word}, which does not exist')
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = ap.parse_args()
    problems = missing(args.root)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f'path check: {len(problems)} path(s) named but missing', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
