/*
 * Converts between UTF-8 and UTF-16 and turns Win32 error codes into UTF-8 text. Each conversion
 * calls the system twice, first to measure and then to fill a string of exactly that length.
 */
#include "platform/win32/text.hpp"

namespace glow::win32 {

std::wstring widen(std::string_view utf8) {
    // The system call fails on a length of zero, so empty input returns before it.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string os_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // When the system has no text for the code, the buffer stays null and the length is 0, which
    // leaves just the suffix with the number.
    std::wstring message(buffer != nullptr ? buffer : L"", length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages usually end in a line break, which would split the suffix from its text:
    // "Access is denied.\r\n" becomes "Access is denied. (os error 5)".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return narrow(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace glow::win32
