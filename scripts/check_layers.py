#!/usr/bin/env python3
"""Fails when an #include in src/ runs up the declared layer order.

check_layers.py [--root DIR]: reads DIR/src/layers.txt (lowest layer first) and checks
every quoted #include of every .h/.cpp file under DIR/src. A file belongs to the layer
of the nearest listed folder above it. It may include headers of its own layer and of
layers listed before it; a header ending in _internal.h only from its own folder.
Prints one line per offending include and exits 1 when there is any.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def load_layers(src):
    layers = []
    with open(os.path.join(src, 'layers.txt')) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                layers.append(line.rstrip('/'))
    return layers


def layer_of(rel, layers):
    """Index of the nearest listed folder holding rel (a path under src/), or None."""
    best = None
    for i, layer in enumerate(layers):
        if rel.startswith(layer + '/') and (best is None or len(layer) > len(layers[best])):
            best = i
    return best


def check(root):
    src = os.path.join(root, 'src')
    layers = load_layers(src)
    problems = []
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            mine = layer_of(rel, layers)
            if mine is None:
                problems.append(f'{rel}: not in any layer of src/layers.txt')
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # a system or generated header, or one next to the file
                    theirs = layer_of(target, layers)
                    if theirs is None:
                        continue
                    if theirs > mine:
                        problems.append(f'{rel}:{lineno}: includes "{target}" of layer {layers[theirs]}, '
                                        f'above {layers[mine]}')
                    elif target.endswith('_internal.h') and os.path.dirname(target) != os.path.dirname(rel):
                        problems.append(f'{rel}:{lineno}: includes "{target}", internal to {os.path.dirname(target)}')
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = ap.parse_args()
    problems = check(args.root)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f'layer check: {len(problems)} include(s) against the order of src/layers.txt', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
