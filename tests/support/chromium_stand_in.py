"""A stand-in `chromium` for tests: a script to put first on PATH that starts Debian's chromium with
switches of the test's. The player finds it as it finds Debian's."""
import os
import pathlib
import shlex

# Nothing that talks to the network on its own, no GPU on these machines.
QUIET = ["--disable-gpu", "--disable-background-networking", "--disable-component-update", "--use-mock-keychain"]


def write_chromium(folder, switches=(), sandbox_off_as_root=True):
    """Writes `folder`/chromium. Chromium refuses to run as root with its sandbox, and the tests run
    as root in CI: there the stand-in switches the sandbox off, unless `sandbox_off_as_root` is false
    (a case about that refusal)."""
    switches = list(switches)
    if sandbox_off_as_root and os.geteuid() == 0:
        switches.append("--no-sandbox")
    script = pathlib.Path(folder) / "chromium"
    script.write_text("#!/bin/sh\nexec /usr/bin/chromium " + " ".join(shlex.quote(s) for s in switches) +
                      ' "$@"\n')
    script.chmod(0o755)
    return script
