#include <cstdio>
#include <cstdlib>

// The shell's engine comes with its own module; until then a start ends on the "window or web
// view not created" path.
int main() {
    std::fputs("Failed to setup app: no web view engine is built into this player\n", stderr);
    return 101;
}
