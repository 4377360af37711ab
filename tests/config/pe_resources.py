#!/usr/bin/env python3
"""Reads the resources back from the built glowmere-player.exe and checks them.

usage: pe_resources.py <exe> <icons-dir> <version major.minor.patch>
"""
import re
import struct
import sys
from pathlib import Path

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


class PE:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
        sections, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        assert magic == 0x20B, "not a PE32+ image"
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        self.resource_rva = struct.unpack_from("<I", data, opt + 112 + 2 * 8)[0]
        self.sections = []
        for i in range(sections):
            base = opt + opt_size + 40 * i
            vsize, vaddr, rsize, raddr = struct.unpack_from("<IIII", data, base + 8)
            self.sections.append((vaddr, max(vsize, rsize), raddr))

    def offset(self, rva):
        for vaddr, size, raddr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raddr
        raise ValueError(f"rva {rva:#x} is in no section")

    def resources(self):
        """{type: {name: [bytes per language]}} with integer ids or str names."""
        root = self.offset(self.resource_rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
                if name & 0x80000000:
                    at = root + (name & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    name = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                yield name, target

        out = {}
        for rtype, t in entries(root):
            out[rtype] = {}
            for name, n in entries(root + (t & 0x7FFFFFFF)):
                blobs = []
                for _lang, leaf in entries(root + (n & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, root + leaf)
                    blobs.append(self.data[self.offset(rva):self.offset(rva) + size])
                out[rtype][name] = blobs
        return out


def version_blocks(data, at=0):
    """Parses one VS_VERSIONINFO-style block: (key, value bytes, children)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    pos = (key_end + 2 + 3) & ~3
    size = value_length * 2 if value_type == 1 else value_length
    value = data[pos:pos + size]
    pos = (pos + size + 3) & ~3
    children = []
    while pos < end:
        child, pos = version_blocks(data, pos)
        pos = (pos + 3) & ~3
        children.append(child)
    return (key, value, value_type, children), end


def main():
    exe, icons = Path(sys.argv[1]), Path(sys.argv[2])
    version = sys.argv[3]
    major, minor, patch = (int(part) for part in version.split("."))
    fixed_ms, fixed_ls = major << 16 | minor, patch << 16
    pe = PE(exe.read_bytes())
    check(pe.subsystem == 2, f"subsystem is {pe.subsystem}, expected 2 (Windows GUI, no console)")
    res = pe.resources()

    # Version resource.
    versions = res.get(RT_VERSION, {})
    check(len(versions) == 1, f"expected one version resource, found {len(versions)}")
    (key, fixed, _t, children), _ = version_blocks(versions[next(iter(versions))][0])
    check(key == "VS_VERSION_INFO", f"version resource key {key!r}")
    sig, _struc, fv_ms, fv_ls, pv_ms, pv_ls, mask, flags, os_, ftype, subtype = struct.unpack_from("<11I", fixed)
    check(sig == 0xFEEF04BD, "VS_FIXEDFILEINFO signature")
    check((fv_ms, fv_ls) == (fixed_ms, fixed_ls), f"file version {fv_ms:#x}.{fv_ls:#x}, expected {version}.0")
    check((pv_ms, pv_ls) == (fixed_ms, fixed_ls), f"product version {pv_ms:#x}.{pv_ls:#x}, expected {version}.0")
    check(flags == 0, f"file flags {flags:#x}, expected none")
    check(ftype == 1, f"file type {ftype}, expected VFT_APP")
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[3]:
                check(table[0] == "000004b0", f"string table {table[0]!r}, expected language neutral, Unicode")
                for name, value, _vt, _c in table[3]:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    expected = {
        "CompanyName": "glowmere",
        "FileDescription": "Glowmere Player",
        "ProductName": "Glowmere Player",
        "FileVersion": "0.1.0",
        "ProductVersion": "0.1.0",
    }
    check(strings == expected, f"string table {strings}, expected {expected}")

    # Icon group 32512 with six PNG images.
    groups = res.get(RT_GROUP_ICON, {})
    check(list(groups) == [32512], f"icon groups {list(groups)}, expected [32512]")
    if 32512 in groups:
        group = groups[32512][0]
        _reserved, kind, count = struct.unpack_from("<HHH", group)
        check(kind == 1 and count == 6, f"icon group type {kind} with {count} images, expected 1 with 6")
        sizes = []
        for i in range(count):
            ident = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
            image = res[RT_ICON][ident][0]
            check(image[:8] == b"\x89PNG\r\n\x1a\n", f"icon image {ident} is not a PNG")
            width, height = struct.unpack_from(">II", image, 16)
            check(width == height, f"icon image {ident} is {width}x{height}")
            check(image == (icons / f"{width}x{height}.png").read_bytes(),
                  f"icon image {ident} differs from icons/{width}x{height}.png")
            sizes.append(width)
        check(sorted(sizes) == [16, 24, 32, 48, 64, 256], f"icon sizes {sorted(sizes)}")

    # Manifest: the Common Controls v6 dependency and nothing else.
    manifests = res.get(RT_MANIFEST, {})
    check(len(manifests) == 1 and all(len(v) == 1 for v in manifests.values()),
          f"expected exactly one manifest, found {manifests.keys()}")
    for blobs in manifests.values():
        text = blobs[0].decode("utf-8")
        identities = re.findall(r"<assemblyIdentity\b[^>]*>", text)
        check(len(identities) == 1, f"manifest names {len(identities)} assemblies")
        for tag in identities:
            for attr in ('name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"',
                         'processorArchitecture="*"', 'type="win32"'):
                check(attr in tag, f"manifest dependency lacks {attr}")
        for absent in ("trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness", "compatibility"):
            check(absent not in text, f"manifest must not hold {absent}")

    if failures:
        for failure in failures:
            print("FAIL:", failure)
        sys.exit(1)
    print("version resource, icon group 32512 and manifest are as configured")


if __name__ == "__main__":
    main()
