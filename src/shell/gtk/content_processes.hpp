#pragma once

// WebKit starts its content processes itself and names none of them to the shell; they are found
// among the shell's descendants (a sandbox may stand between).
namespace glow::shell::gtk {

// Gives every content process below this one the out-of-memory score of a content process, so
// that the kernel ends one of them, never the shell, when memory runs out. Costs one pass over
// /proc; a process that ends meanwhile is skipped.
void mark_content_processes();

}  // namespace glow::shell::gtk
