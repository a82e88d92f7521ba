# Writes the disassembly CSV tables of the asmexp fixture (whole program, the function switch_b, the
# range 0x40 to 0x70) from arm-none-eabi-objdump alone: "-d -l" for the instructions, data items, labels
# and source lines, "-t --special-syms" for the functions and the code/data mapping symbols. The export's
# own spelling is applied to objdump's decoding: upper-case mnemonics and registers, immediates above 9 in
# hexadecimal, branch targets as 0x%08X (with the symbol that starts there as the comment), a literal
# load's address and value as its comment, data items as DCnn, encodings as upper-case halfwords or the
# item's value. Lines end in "\n" here; the test adds the CR.
#
# Usage: asmexp_csv.py <asmexp.elf> <output directory> [objdump]
import os
import re
import subprocess
import sys

HEADER = "Instruction,Address,Encoding,Length,Type,Opcode,Operands,Label,Source"
BRANCH = re.compile(r"^(b|bl|blx)(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?$")


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def symbols(objdump, elf):
    """From the symbol table: the functions (address, size, name) in address order, the mapping symbols
    {address: "t"|"a"|"d"}, the names of the other symbols by address and the names a data word pointing
    at a symbol gives. A static name that two files use is written "file::name"."""
    syms, maps, source = [], {}, ""
    for line in run(objdump, "-t", "--special-syms", elf).splitlines():
        m = re.match(r"^([0-9a-f]{8}) (.{7}) (\S+)\t([0-9a-f]{8}) (.*)$", line)
        if not m:
            continue
        addr, flags, section, size, name = int(m[1], 16), m[2], m[3], int(m[4], 16), m[5].strip()
        if re.match(r"^\$[tad](\..*)?$", name):
            # Mapping symbols mark code and data; they name nothing.
            maps[addr] = name[1]
        elif "f" in flags:
            source = name
        elif "d" not in flags and section not in ("*ABS*", "*UND*"):
            syms.append((addr, size, name, flags[0] == "l", source, "F" in flags))
    locals_count = {}
    for s in syms:
        if s[3]:
            locals_count[s[2]] = locals_count.get(s[2], 0) + 1
    display = [(a, size, "%s::%s" % (src, n) if local and locals_count[n] > 1 else n, func)
               for a, size, n, local, src, func in syms]
    funcs = sorted((a, size, n) for a, size, n, func in display if func and size)
    named = {}
    for a, size, n, func in sorted(display):
        named.setdefault(a, n)
    # A function is pointed at with or without the Thumb bit.
    pointed = {}
    for a, size, n, func in sorted(display):
        for v in ((a & ~1, a | 1) if func else (a,)):
            pointed.setdefault(v, n)
    return funcs, maps, named, pointed


def items(objdump, elf, source_dir):
    """Every instruction or data item objdump lists: address -> (encoding bytes, mnemonic, operands, source),
    source being (file, line, text) of the last location objdump printed, None before the first."""
    out, source, files = {}, None, {}
    for raw in run(objdump, "-d", "-l", elf).splitlines():
        loc = re.match(r"^(/?[^\s:]+):(\d+)( \(discriminator \d+\))?$", raw)
        if loc:
            path = loc[1] if os.path.isabs(loc[1]) else os.path.join(source_dir, loc[1])
            if path not in files:
                try:
                    with open(path, encoding="latin-1") as f:
                        files[path] = f.read().split("\n")
                except OSError:
                    files[path] = []
            lines = files[path]
            n = int(loc[2])
            source = (path, n, lines[n - 1].strip() if 0 < n <= len(lines) else "")
            continue
        m = re.match(r"^\s+([0-9a-f]+):\t([0-9a-f ]+?)\s*\t([^\t]+)(?:\t(.*))?$", raw)
        if m:
            addr = int(m[1], 16)
            out[addr] = (m[2].split(), m[3].strip(), (m[4] or "").strip(), source)
    return out


def hex_imm(value):
    sign = "-" if value < 0 else ""
    return "#" + sign + (str(abs(value)) if abs(value) <= 9 else "0x%X" % abs(value))


def operands(mnemonic, ops, addr, image):
    """objdump's operands in the plugin's spelling."""
    comment = ""
    if "\t@" in ops or " @ " in ops or ops.startswith("@"):
        ops, comment = re.split(r"\s*@\s*", ops, maxsplit=1)
    ops = ops.strip()
    base = mnemonic.split(".")[0]
    if BRANCH.match(base) and re.match(r"^[0-9a-f]+ <", ops):
        # A target that a symbol starts at is named in the comment, as objdump names it.
        sym = re.match(r"^[0-9a-f]+ <([^>+]+)>$", ops)
        return "0x%08X" % int(ops.split()[0], 16) + (" ; " + sym[1] if sym else "")
    # "[r0, #0]" is "[r0]".
    ops = re.sub(r", #0\]", "]", ops)
    # Decimal immediates: the plugin writes those above 9 in hexadecimal.
    ops = re.sub(r"#(-?\d+)\b", lambda m: hex_imm(int(m[1])), ops)
    text = ops.upper().replace("0X", "0x")
    lit = re.match(r"^\(([0-9a-f]+) <", comment)
    if base.startswith("ldr") and "[PC," in text and lit:
        where = int(lit[1], 16)
        size = {"ldrb": 1, "ldrsb": 1, "ldrh": 2, "ldrsh": 2, "ldrd": 8}.get(base, 4)
        value = int.from_bytes(image[where:where + size], "little")
        text += " ; [0x%08X] = 0x%0*X" % (where, size * 2, value)
    return text


def main():
    elf, outdir = sys.argv[1], sys.argv[2]
    objdump = sys.argv[3] if len(sys.argv) > 3 else "arm-none-eabi-objdump"
    funcs, maps, named, pointed = symbols(objdump, elf)
    listing = items(objdump, elf, os.path.dirname(os.path.abspath(elf)))
    # The flash image by address, for the literal values.
    image = bytearray(0x10000)
    for line in run(objdump, "-s", "-j", ".text", "-j", ".vectors", "-j", ".rodata", elf).splitlines():
        m = re.match(r"^ ([0-9a-f]{4,8}) ((?:[0-9a-f]{2,8} ){1,4})", line)
        if m:
            data = bytes.fromhex(m[2].replace(" ", ""))
            a = int(m[1], 16)
            image[a:a + len(data)] = data

    def kind_at(addr):
        k = None
        for a in sorted(maps):
            if a <= addr:
                k = maps[a]
        return {"t": "Thumb code", "a": "ARM code", "d": "Data"}.get(k, "")

    starts = sorted(maps)

    def data_item(addr):
        """A data item runs to the next mapping symbol, 4 bytes at most; sizes 1, 2 and 4 show the value,
        others (cut by a mapping symbol) their bytes one by one."""
        nxt = next((a for a in starts if a > addr), addr + 4)
        size = min(nxt - addr, 4)
        raw = bytes(image[addr:addr + size])
        if size in (1, 2, 4):
            value = int.from_bytes(raw, "little")
            text = "0x%0*X" % (size * 2, value)
            if size == 4 and value in pointed:
                text += " ; " + pointed[value]
            return size, "%0*X" % (size * 2, value), "DC%d" % (size * 8), text
        return size, " ".join("%02X" % b for b in raw), "DC8", ", ".join("0x%02X" % b for b in raw)

    def row_fields(addr):
        if kind_at(addr) == "Data":
            size, encoding, opcode, text = data_item(addr)
            return size, encoding, opcode, text, listing.get(addr, (None, None, None, None))[3]
        enc, mnem, ops, src = listing[addr]
        size = sum(len(h) for h in enc) // 2
        encoding = " ".join(h.upper() for h in enc)
        opcode = mnem.upper()
        if opcode.endswith(".N"):
            opcode = opcode[:-2]
        return size, encoding, opcode, operands(mnem, ops, addr, image), src

    def table(ranges):
        rows, prev_sym, prev_src = [HEADER], None, None
        for i, (start, end) in enumerate(ranges):
            if i:
                rows.append("")
            a, n = start, 1
            while a < end:
                size, encoding, opcode, text, src = row_fields(a)
                sym = None
                if n == 1:
                    sym = next((f[2] for f in funcs if f[0] <= a < f[0] + f[1]), None)
                if sym is None:
                    sym = named.get(a)
                label = sym if sym != prev_sym and sym else ""
                prev_sym = sym
                # Written where the (file, line) pair changes; an address without one changes it too.
                key = src[:2] if src else None
                source = ""
                if key != prev_src:
                    source = '"%s"' % src[2] if src else ""
                    prev_src = key
                rows.append(",".join(["%5d" % n, "%08X" % a, encoding, str(size), kind_at(a), opcode,
                                      '"%s"' % text, label, source]))
                a += size
                n += 1
        return "\n".join(rows) + "\n"

    cases = {
        "asmexp_program.csv": [(f[0], f[0] + f[1]) for f in funcs],
        "asmexp_function.csv": [(f[0], f[0] + f[1]) for f in funcs if f[2] == "switch_b"],
        "asmexp_range.csv": [(0x40, 0x70)],
    }
    for name, ranges in cases.items():
        with open(os.path.join(outdir, name), "w", encoding="latin-1", newline="\n") as f:
            f.write(table(ranges))


if __name__ == "__main__":
    main()
