#!/usr/bin/env python3
"""Writes the expected instruction trace CSV of a trace from the reference tools alone.

Input: the trace's rows, one hexadecimal address per line, newest first (the first row is the PC), an empty
line between two function blocks. Output (stdout): the CSV columns that objdump, nm and addr2line decide,
in the export's form:

    Timestamp[#Insts],Address,Encoding,Length,Label,Source

Timestamp: "PC" for the first row, else the row's store index (instruction counts, no references).
Address: 8 hexadecimal digits. Encoding and Length: objdump -d's bytes of the instruction (halfwords run
together, upper case) and their count. Label: on a block's first row the function that contains the address
(nm -S), elsewhere a symbol that starts at the address; written only when it differs from the previous
row's. Source: the trimmed source line of the address (addr2line) in double quotes, written only when file
or line differ from the previous row's.
"""
import argparse
import re
import subprocess
import sys

MARKER = 0xFFFFFFF0


def run(args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, check=True).stdout


def objdump_insts(objdump, elf):
    insts = {}
    line_re = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(\S+)")
    for line in run([objdump, "-d", elf]).splitlines():
        m = line_re.match(line)
        if not m or m.group(3).startswith("."):
            continue
        groups = m.group(2).split()
        insts[int(m.group(1), 16)] = ("".join(groups).upper(), sum(len(g) // 2 for g in groups))
    return insts


def nm_symbols(nm, elf):
    funcs, starts = [], {}
    for line in run([nm, "-S", "--defined-only", elf]).splitlines():
        parts = line.split()
        if len(parts) == 4:
            value, size, kind, name = int(parts[0], 16), int(parts[1], 16), parts[2], parts[3]
        elif len(parts) == 3:
            value, size, kind, name = int(parts[0], 16), 0, parts[1], parts[2]
        else:
            continue
        if name.startswith("$") or kind in "aAN":
            continue
        if kind in "TtWw":
            value &= ~1
            if size:
                funcs.append((value, size, name))
        starts.setdefault(value, name)
    return funcs, starts


def source_lines(addr2line, elf, addrs):
    out = run([addr2line, "-e", elf], "\n".join("%x" % a for a in addrs) + "\n").splitlines()
    locs = {}
    for a, text in zip(addrs, out):
        text = re.sub(r" \(discriminator \d+\)$", "", text.strip())
        path, _, line = text.rpartition(":")
        locs[a] = (path, int(line)) if path and path != "??" and line.isdigit() and int(line) > 0 else None
    return locs


def quote(text):
    return '"' + text.replace('"', '""') + '"'


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--elf", required=True)
    p.add_argument("--rows", required=True)
    p.add_argument("--objdump", default="arm-none-eabi-objdump")
    p.add_argument("--nm", default="arm-none-eabi-nm")
    p.add_argument("--addr2line", default="arm-none-eabi-addr2line")
    args = p.parse_args()

    blocks, block = [], []
    with open(args.rows) as f:
        for line in f:
            line = line.strip()
            if line:
                block.append(int(line, 16))
            elif block:
                blocks.append(block)
                block = []
    if block:
        blocks.append(block)

    insts = objdump_insts(args.objdump, args.elf)
    funcs, starts = nm_symbols(args.nm, args.elf)
    code = sorted({a for b in blocks for a in b if a < MARKER})
    locs = source_lines(args.addr2line, args.elf, code)
    files = {}

    def line_text(loc):
        if loc[0] not in files:
            try:
                with open(loc[0], encoding="utf-8") as src:
                    files[loc[0]] = src.read().split("\n")
            except OSError:
                files[loc[0]] = []
        lines = files[loc[0]]
        return lines[loc[1] - 1].strip() if loc[1] <= len(lines) else ""

    out = ["Timestamp[#Insts],Address,Encoding,Length,Label,Source"]
    row, prev_sym, prev_loc = 0, None, None
    for i, b in enumerate(blocks):
        if i:
            out.append("")
        for j, a in enumerate(b):
            inst = a < MARKER
            sym = None
            if inst and j == 0:
                containing = [name for start, size, name in funcs if start <= a < start + size]
                sym = ("function", containing[0]) if containing else None
            if inst and sym is None and a in starts:
                sym = ("symbol", starts[a])
            label = sym[1] if sym and sym != prev_sym else ""
            if any(c in label for c in ',"\n'):
                label = quote(label)
            prev_sym = sym
            loc = locs.get(a) if inst else None
            source = ""
            if loc != prev_loc:
                if loc:
                    source = quote(line_text(loc))
                prev_loc = loc
            encoding, length = insts.get(a, ("", 0)) if inst else ("", "")
            stamp = "PC" if row == 0 else str(row - 1)
            out.append("%s,%08X,%s,%s,%s,%s" % (stamp, a, encoding, length, label, source))
            row += 1
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
