#!/usr/bin/env python3
"""The icon files in icons/ are byte for byte what scripts/make-icons.py draws."""
import filecmp
import subprocess
import sys
import tempfile
from pathlib import Path

root = Path(sys.argv[1])
with tempfile.TemporaryDirectory() as out:
    subprocess.run([sys.executable, str(root / "scripts" / "make-icons.py"), out], check=True)
    names = sorted(p.name for p in Path(out).iterdir())
    match, mismatch, errors = filecmp.cmpfiles(out, root / "icons", names, shallow=False)
    if mismatch or errors:
        sys.exit(f"icons differ from the generator's output: {mismatch + errors}")
    print(f"{len(match)} icon files match")
