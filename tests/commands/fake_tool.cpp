// Stand-in for `wmic` and `netsh` in tests (built under both names). It finds its scenario in the
// folder named by GLOWMERE_FAKE_TOOL_DIR, keyed by its own name and its second argument
// ("netsh.add", "netsh.connect", "netsh.show", "wmic.get"):
//   <key>.out / <key>.err   bytes to write to standard output / error (error first, so that a
//                           reader that drains only one pipe at a time would hang)
//   <key>.exit              exit status (decimal), 0 when absent
//   <key>.sleep             milliseconds to wait before answering
// and appends one JSON line per run to calls.jsonl: its name, its arguments exactly as received,
// and, for a "filename=" argument, what that file held and (on Linux) its and its folder's mode.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path, bool* found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr) *found = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(std::FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

fs::path from_utf8(const std::string& text) {
#ifdef _WIN32
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return fs::path(wide);
#else
    return fs::path(text);
#endif
}

int run(const std::vector<std::string>& argv) {
    const char* dir_env = std::getenv("GLOWMERE_FAKE_TOOL_DIR");
    if (dir_env == nullptr) {
        std::fputs("fake tool: GLOWMERE_FAKE_TOOL_DIR is not set\n", stderr);
        return 99;
    }
    const fs::path dir = from_utf8(dir_env);
    std::string name = fs::path(argv[0]).stem().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string key = name + "." + (argv.size() > 2 ? argv[2] : std::string("none"));

    nlohmann::json call;
    call["tool"] = name;
    call["args"] = std::vector<std::string>(argv.begin() + 1, argv.end());
    for (const auto& arg : argv) {
        if (arg.rfind("filename=", 0) != 0) continue;
        const fs::path file = from_utf8(arg.substr(9));
        bool found = false;
        call["file_content"] = read_all(file, &found);
        call["file_found"] = found;
#ifndef _WIN32
        struct stat info {};
        if (lstat(file.c_str(), &info) == 0) call["file_mode"] = info.st_mode & 07777;
        if (lstat(file.parent_path().c_str(), &info) == 0) call["dir_mode"] = info.st_mode & 07777;
#endif
    }
    {
        std::ofstream log(dir / "calls.jsonl", std::ios::binary | std::ios::app);
        log << call.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }

    bool have_sleep = false;
    const std::string sleep = read_all(dir / (key + ".sleep"), &have_sleep);
    if (have_sleep) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(sleep)));
    write_all(stderr, read_all(dir / (key + ".err")));
    write_all(stdout, read_all(dir / (key + ".out")));
    bool have_exit = false;
    const std::string exit_text = read_all(dir / (key + ".exit"), &have_exit);
    return have_exit ? std::stoi(exit_text) : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> argv;
    for (int i = 0; i < argc; ++i) {
        const std::wstring w(wargv[i]);
        const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                          nullptr, nullptr);
        std::string s(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
        argv.push_back(s);
    }
    return run(argv);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
