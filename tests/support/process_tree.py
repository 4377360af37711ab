"""What the tests and the benchmarks read of running processes from /proc: who started whom, what
is named how, who is traced, and how much memory a process holds. A process that ends while it is
being read counts as gone, never as an error."""
import os
import pathlib
import signal

PROC = pathlib.Path("/proc")


def _state_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses)."""
    return (PROC / str(pid) / "stat").read_text().rsplit(")", 1)[1].split()


def alive(pid):
    """Running, and not a zombie waiting for its parent."""
    try:
        return _state_fields(pid)[0] != "Z"
    except (OSError, IndexError):
        return False


def children(pid):
    """The processes `pid` started that are still its children (from every thread of it)."""
    found = []
    for task in (PROC / str(pid) / "task").glob("*"):
        try:
            found += [int(c) for c in (task / "children").read_text().split()]
        except OSError:
            pass
    return found


def descendants(pid):
    """`pid` and every process below it."""
    below = {}
    for entry in PROC.iterdir():
        if entry.name.isdigit():
            try:
                below.setdefault(int(_state_fields(entry.name)[1]), []).append(int(entry.name))
            except (OSError, IndexError, ValueError):
                continue
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(below.get(current, []))
    return found


def all_processes():
    return [int(entry.name) for entry in PROC.iterdir() if entry.name.isdigit()]


def named(pids, prefix):
    """Those of `pids` whose name (comm, at most 15 characters) starts with `prefix`."""
    found = []
    for pid in pids:
        try:
            if (PROC / str(pid) / "comm").read_text().startswith(prefix):
                found.append(pid)
        except OSError:
            pass
    return found


def traced(pid):
    """Whether a debugger or supervisor is attached to `pid` with ptrace."""
    try:
        for line in (PROC / str(pid) / "status").read_text().splitlines():
            if line.startswith("TracerPid:"):
                return line.split()[1] != "0"
    except OSError:
        pass
    return False


def memory_kib(pid):
    """{"Pss", "Rss", "Uss"} of `pid` in KiB (smaps_rollup); all 0 for a process that is gone."""
    values = {}
    try:
        for line in (PROC / str(pid) / "smaps_rollup").read_text().splitlines():
            key, _, rest = line.partition(":")
            if key in ("Pss", "Rss", "Private_Clean", "Private_Dirty"):
                values[key] = int(rest.split()[0])
    except OSError:
        return {"Pss": 0, "Rss": 0, "Uss": 0}
    return {"Pss": values.get("Pss", 0), "Rss": values.get("Rss", 0),
            "Uss": values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)}


def carrying(variable):
    """Ids of processes whose environment holds `variable` ("NAME=value") exactly: what a test
    started with that marker, and everything those started in turn."""
    entry_bytes = variable.encode() + b"\0"
    found = []
    for pid in all_processes():
        try:
            if entry_bytes in (PROC / str(pid) / "environ").read_bytes():
                found.append(pid)
        except OSError:
            pass
    return found


def kill_carrying(variable):
    """SIGKILL to every process `carrying(variable)`."""
    for pid in carrying(variable):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
