#pragma once

// What the Windows shell asks of the system for its whole run (called once, first thing, on the
// main thread). Nothing of this exists or is needed on Linux.
namespace glow::platform {

// A fault ends the process at once with the fault's code as exit code (0xC0000005 for an access
// violation): no error-report, debugger or C runtime dialog holds a dead process open, which would
// keep the supervisor from ever seeing its end. The error mode part is inherited by every process
// the shell starts (the supervisor, the successor at the daily restart, the browser).
void end_at_once_on_faults();

// The display stays on and the system awake for as long as the calling thread runs (the main
// thread: the process's lifetime).
void keep_display_awake();

}  // namespace glow::platform
