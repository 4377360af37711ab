// A stand-in for the Windows shell when it faults. Every start appends "<inherited error mode>
// <first argument>" to the file named by GLOWMERE_FAULT_RECORD. Then, by its first argument:
//   protected     sets the shell's own fault handling, waits until the supervisor's log (the file
//                 GLOWMERE_FAULT_GO) says it watches, and writes through a null pointer
//   unprotected   the same fault at once, without the shell's fault handling
//   --no-watchdog (restarted by the supervisor) sets the shell's fault handling as the shell does
//                 first thing, appends "<error mode> own", ends with 0
//   debugger <record file> ...  (started by the system as the crash debugger, with an environment
//                 of its own) appends "debugger" to <record file>, ends with 0
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/windows_process.hpp"

namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

[[noreturn]] void fault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "debugger") {
        if (argc > 2) std::ofstream(argv[2], std::ios::app) << "debugger\n";
        return 0;
    }
    const char* record = std::getenv("GLOWMERE_FAULT_RECORD");
    if (record != nullptr) std::ofstream(record, std::ios::app) << GetErrorMode() << " " << mode << "\n";
    if (mode == "unprotected") fault();
    if (mode != "protected") {
        glow::platform::end_at_once_on_faults();
        if (record != nullptr) std::ofstream(record, std::ios::app) << GetErrorMode() << " own\n";
        return 0;
    }

    glow::platform::end_at_once_on_faults();
    const char* go = std::getenv("GLOWMERE_FAULT_GO");
    for (int i = 0; i < 1200 && go != nullptr; ++i) {
        if (read_all(go).find("Watchdog starting") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The supervisor opens this process right after that line.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fault();
}
