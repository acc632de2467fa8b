#!/usr/bin/env python3
"""The command blocks of a docs/ page, as tests/integration/docs_pages.sh runs them.

    doc_blocks.py PAGE

A command block is a fenced block, or a run of lines indented four or more columns past
the text they belong to (an indented block, also inside a list item). A block whose last
non-blank line before it is the comment <!-- synopsis --> (at any indent) is a synopsis:
listed, never run. Writes one record per block, NUL-terminated: the section (the "## "
heading it is under, or the page's title before the first one), the synopsis flag (0 or
1) and the block's text with its indent taken off, separated by \\x1f.
"""
import re
import sys

MARK = "<!-- synopsis -->"


def blocks(text):
    out = []
    section = ""
    block, fence, text_indent, prev_blank = [], None, 0, True
    marked, last_text = False, ""

    def flush():
        nonlocal block, marked
        if block:
            width = min(len(l) - len(l.lstrip()) for l in block if l.strip())
            out.append((section, marked, "\n".join(l[width:] for l in block).rstrip() + "\n"))
        block = []

    for line in text.split("\n"):
        indent = len(line) - len(line.lstrip())
        if fence is not None:
            if line.strip().startswith("```"):
                fence = None
                flush()
                last_text = ""
            else:
                block.append(line[fence:] if line[:fence].strip() == "" else line)
            continue
        if line.startswith("#") and re.match(r"#{1,2} ", line):
            flush()
            section = line.split(" ", 1)[1].strip()
            text_indent, prev_blank, last_text = 0, True, ""
            continue
        if line.strip().startswith("```"):
            flush()
            marked, last_text = last_text == MARK, ""
            fence = indent
            continue
        if not line.strip():
            if block:
                block.append("")
            prev_blank = True
            continue
        if indent >= text_indent + 4 and (prev_blank or block):
            if not block:
                marked, last_text = last_text == MARK, ""
            block.append(line)
            prev_blank = False
            continue
        flush()
        last_text = line.strip()
        if last_text == MARK:
            prev_blank = True  # a comment line is no paragraph: an indented block may follow
            continue
        m = re.match(r"(\s*)([-*]|\d+\.)\s+", line)
        text_indent = len(m.group(0)) if m else indent
        prev_blank = False
    flush()
    return out


def main():
    for section, marked, body in blocks(open(sys.argv[1]).read()):
        sys.stdout.write("%s\x1f%d\x1f%s\0" % (section, int(marked), body))


if __name__ == "__main__":
    main()
