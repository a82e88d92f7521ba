# Counts the peripherals, registers and fields of a CMSIS-SVD device file the way the standard defines
# them (derivedFrom peripherals, register, cluster and field arrays) and prints some registers outside
# clusters with their address, reset value and access.
import sys
import xml.etree.ElementTree as ET

ACCESS = {"read-write": 2, "rw": 2, "read-only": 0, "ro": 0, "write-only": 1, "wo": 1}


def num(text):
    t = text.strip().replace("+", "")
    if t.startswith("#"):
        return int(t[1:], 2)
    if t.lower().startswith("0x"):
        return int(t, 16)
    if len(t) > 1 and t.startswith("0"):
        return int(t, 8)
    return int(t)


def child(e, name):
    return e.find(name) if e is not None else None


def text(e, name):
    c = child(e, name)
    return c.text if c is not None and c.text is not None else None


def dim_count(e):
    return num(text(e, "dim")) if child(e, "dim") is not None else 1


def dim_names(e):
    n = dim_count(e)
    if child(e, "dim") is None:
        return [None]
    idx = text(e, "dimIndex")
    if idx and "-" in idx:
        a, b = idx.split("-", 1)
        lst = [str(i) for i in range(int(a, 0), int(b, 0) + 1)]
    elif idx:
        lst = idx.split(",")
    else:
        lst = []
    return [lst[i] if i < len(lst) else str(i) for i in range(n)]


def props(e, inherited):
    out = dict(inherited)
    if text(e, "size") is not None:
        out["size"] = num(text(e, "size"))
    if text(e, "resetValue") is not None:
        out["reset"] = num(text(e, "resetValue"))
    a = text(e, "access")
    if a is not None and a.strip().lower() in ACCESS:
        out["access"] = ACCESS[a.strip().lower()]
    return out


def walk(elem, periph, base, offset, inherited, samples, counts, in_cluster):
    for r in elem.findall("register"):
        p = props(r, inherited)
        fields = 0
        fe = child(r, "fields")
        if fe is not None:
            for f in fe.findall("field"):
                fields += dim_count(f)
        inc = num(text(r, "dimIncrement")) if child(r, "dimIncrement") is not None else 0
        for i, name in enumerate(dim_names(r)):
            counts[1] += 1
            counts[2] += fields
            if in_cluster:
                continue
            rname = text(r, "name").replace("%s", name) if name is not None else text(r, "name")
            addr = base + offset + num(text(r, "addressOffset") or "0") + i * inc
            samples.append((periph, rname, addr, p.get("reset", 0), p.get("access", 2)))
    for c in elem.findall("cluster"):
        coff = num(text(c, "addressOffset") or "0")
        inc = num(text(c, "dimIncrement")) if child(c, "dimIncrement") is not None else 0
        for i in range(dim_count(c)):
            walk(c, periph, base, offset + coff + i * inc, props(c, inherited), samples, counts, True)


def main(path):
    root = ET.parse(path).getroot()
    device = props(root, {"size": 32, "reset": 0, "access": 2})
    periphs = root.find("peripherals").findall("peripheral")
    ordered = [p for p in periphs if "derivedFrom" not in p.attrib] + [p for p in periphs if "derivedFrom" in p.attrib]
    effective = {}
    counts = [0, 0, 0]
    samples = []
    for p in ordered:
        name = text(p, "name")
        base_p = effective.get(p.attrib.get("derivedFrom")) if "derivedFrom" in p.attrib else None
        if "derivedFrom" in p.attrib and base_p is None:
            continue
        regs = child(p, "registers")
        inherited = device if base_p is None else base_p["props"]
        eff = {"props": props(p, inherited), "regs": regs if regs is not None else (base_p["regs"] if base_p else None)}
        effective[name] = eff
        counts[0] += 1
        if eff["regs"] is not None:
            walk(eff["regs"], name, num(text(p, "baseAddress")), 0, eff["props"], samples, counts, False)
    print("counts %d %d %d" % tuple(counts))
    for s in samples[::37]:
        print("sample %s %s %d %d %d" % s)


main(sys.argv[1])
