// A stand-in for msedge.exe in the Wine tests. Like a Chromium-family browser it marks its profile
// (--user-data-dir) as in use by keeping "<profile>\lockfile" open for writing, shared for reading
// only, deleted when it ends; a profile already marked so ends it with exit code 3. It finds the
// two pipe handles on its command line and plays a fixed exchange: an event first, then answers to
// Browser.getVersion (carrying its command line, so the test can check the switches) and Browser.close, after
// which it exits 0. Anything unexpected ends it with exit code 3 and a line on standard error. With
// GLOWMERE_FAKE_BROWSER_WINDOW set (tests that run in a display) it also shows a top-level window
// like a browser's (class "GlowmereFakeBrowser", 400 x 300, its own title), so that the shell's
// window keeping can be tried on a window of another process.
#include <windows.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/windows_command_line.hpp"

namespace {

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fake browser: %s (error %lu)\n", why.c_str(), GetLastError());
    ExitProcess(3);
}

void write_message(HANDLE out, const nlohmann::json& message) {
    std::string bytes = message.dump();
    bytes.push_back('\0');
    DWORD written = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        fail("cannot write to the pipe");
    }
}

nlohmann::json read_message(HANDLE in, std::string& buffer) {
    for (;;) {
        const auto end = buffer.find('\0');
        if (end != std::string::npos) {
            auto message = nlohmann::json::parse(buffer.substr(0, end), nullptr, false);
            buffer.erase(0, end + 1);
            return message;
        }
        char chunk[4096];
        DWORD got = 0;
        if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr) || got == 0) fail("the pipe ended early");
        buffer.append(chunk, got);
    }
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

DWORD WINAPI show_window(void*) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"GlowmereFakeBrowser";
    if (RegisterClassW(&window_class) == 0) return 1;
    HWND window =
        CreateWindowExW(0, L"GlowmereFakeBrowser", L"about:blank - Fake Browser", WS_OVERLAPPEDWINDOW, 40, 40,
                        400, 300, nullptr, nullptr, window_class.hInstance, nullptr);
    if (window == nullptr) return 1;  // no display: the pipe exchange goes on without a window
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int main() {
    if (GetEnvironmentVariableW(L"GLOWMERE_FAKE_BROWSER_WINDOW", nullptr, 0) > 0) {
        CloseHandle(CreateThread(nullptr, 0, show_window, nullptr, 0, nullptr));
    }
    const auto arguments = glow::split_command_line(GetCommandLineW());
    const std::wstring prefix = L"--remote-debugging-io-pipes=";
    const std::wstring profile_prefix = L"--user-data-dir=";
    HANDLE profile_lock = INVALID_HANDLE_VALUE;
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    nlohmann::json argument_list = nlohmann::json::array();
    for (const auto& argument : arguments) {
        argument_list.push_back(narrow(argument));
        if (argument.rfind(profile_prefix, 0) == 0) {
            const auto lockfile = argument.substr(profile_prefix.size()) + L"\\lockfile";
            profile_lock =
                CreateFileW(lockfile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (profile_lock == INVALID_HANDLE_VALUE) fail("the profile is in use");
        }
        if (argument.rfind(prefix, 0) != 0) continue;
        const auto value = argument.substr(prefix.size());
        const auto comma = value.find(L',');
        if (comma == std::wstring::npos) fail("no comma in the pipe switch");
        in = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value.substr(0, comma))));
        out = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(value.substr(comma + 1))));
    }
    if (in == nullptr || out == nullptr) fail("no pipe switch on the command line");
    if (GetFileType(in) != FILE_TYPE_PIPE || GetFileType(out) != FILE_TYPE_PIPE)
        fail("the handles are not pipes");

    write_message(out, {{"method", "Fake.started"}, {"params", {{"pid", GetCurrentProcessId()}}}});
    std::string buffer;
    for (;;) {
        const auto message = read_message(in, buffer);
        if (!message.is_object() || !message.contains("id")) fail("not a command: " + message.dump());
        const auto method = message.value("method", "");
        if (method == "Browser.getVersion") {
            write_message(out, {{"id", message["id"]},
                                {"result", {{"product", "FakeEdge/1.0"}, {"arguments", argument_list}}}});
        } else if (method == "Browser.close") {
            write_message(out, {{"id", message["id"]}, {"result", nlohmann::json::object()}});
            return 0;
        } else {
            write_message(out, {{"id", message["id"]},
                                {"error", {{"code", -32601}, {"message", "'" + method + "' wasn't found"}}}});
        }
    }
}
