#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a login autostart registration stores and how a stored one is read back, free of OS calls.
namespace glow::autostart {

// ---- Windows: the Run value and its StartupApproved record ----------------------------------

inline constexpr std::wstring_view kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::wstring_view kApprovedKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// 0x02 and eleven zero bytes: "switched on" in the approval record.
inline constexpr std::array<unsigned char, 12> kApprovedOn{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The executable in double quotes, one space, then the arguments joined with single spaces (so
// with no arguments the text ends in that one space).
std::wstring run_command_line(std::wstring_view executable, std::span<const std::wstring> arguments);

enum class Approval { on, off, undetermined };

// A record of at least eight bytes is on when its last eight bytes are all zero (the startup
// apps list writes a time stamp there when the user switches the entry off); a shorter one is
// undetermined.
Approval approval_from_bytes(std::span<const unsigned char> bytes);

// The query's answer: registered and not switched off.
inline bool enabled(bool registered, Approval approval) {
    return registered && approval != Approval::off;
}

// The switch with which an installer has the player register the current user's login autostart
// and end at once, so that the user's next login starts the player without a first start by hand.
inline constexpr std::string_view kRegisterOnlySwitch = "--enable-autostart";

// Whether the process arguments (program name first) hold that exact switch, in any position.
bool registration_only(std::span<const std::string> arguments);

// ---- Linux: an XDG autostart desktop entry --------------------------------------------------

// File name of the entry in "<config dir>/autostart/", from the application identifier.
std::string desktop_file_name(std::string_view identifier);

// One Exec argument in double quotes, with the characters that are special inside them escaped.
std::string quote_exec_argument(std::string_view argument);

// The whole entry: name, the quoted executable and arguments, switched on.
std::string desktop_entry(std::string_view name, std::string_view executable,
                          std::span<const std::string> arguments);

struct DesktopEntryState {
    bool registered = false;    // a [Desktop Entry] group with a non-empty Exec
    bool switched_off = false;  // Hidden=true or X-GNOME-Autostart-enabled=false
};
DesktopEntryState read_desktop_entry(std::string_view text);

}  // namespace glow::autostart
