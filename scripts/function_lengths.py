#!/usr/bin/env python3
"""Lists the longest functions of C++ sources: function_lengths.py [--max N] FILE...

A brace-matching reading, good enough for this code base's clang-format style: a block opened
directly in a namespace or a class whose head holds a parameter list is a function. Lambdas and
blocks inside functions count towards their function. Exits 1 when a function is longer than
--max lines (default 150)."""
import re
import sys


def strip(text):
    # Comments, strings and character literals cannot hold braces that count.
    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
                  lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text, flags=re.S)


def functions(path):
    text = strip(open(path, encoding='utf-8').read())
    stack, head, line, found = [], '', 1, []
    for ch in text:
        if ch == '\n':
            line += 1
        if ch == '{':
            h = head.strip()
            outer = stack[-1][0] if stack else 'ns'
            if re.search(r'\bnamespace\b', h) or h.startswith('extern "C"'):
                kind = 'ns'
            elif re.search(r'\b(class|struct|union|enum)\b[^(]*$', h):
                kind = 'cls'
            elif outer in ('ns', 'cls') and '(' in h and not h.endswith('='):
                kind = 'fn'
            else:
                kind = 'blk'
            name = re.sub(r'\s+', ' ', h.split('(')[0].split()[-1] if h.split('(')[0].split() else h)
            stack.append((kind, line, name))
            head = ''
        elif ch == '}':
            if stack:
                kind, start, name = stack.pop()
                if kind == 'fn':
                    found.append((line - start + 1, path, start, name))
            head = ''
        elif ch == ';':
            head = ''
        else:
            head += ch
    return found


def main(argv):
    limit = 150
    if len(argv) > 1 and argv[0] == '--max':
        limit = int(argv[1])
        argv = argv[2:]
    found = sorted((f for p in argv for f in functions(p)), reverse=True)
    for n, path, start, name in found[:10]:
        print(f'{n:5d}  {path}:{start}  {name}')
    over = [f for f in found if f[0] > limit]
    if over:
        print(f'{len(over)} functions longer than {limit} lines')
    return 1 if over else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
