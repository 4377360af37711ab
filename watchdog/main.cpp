#include <cstdio>

int main(int argc, char** argv) {
    (void)argv;
    if (argc < 3) {
        std::fputs("Usage: watchdog <app_executable_path> <pid>\n", stderr);
        return 1;
    }
    return 0;
}
