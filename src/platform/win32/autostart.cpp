#include <windows.h>

#include "core/autostart_record.hpp"
#include "platform/autostart.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

// The per-user Run value names the command; the StartupApproved record says whether the user
// has switched it off in the startup apps list. Every key is held by a RegistryKey, so it is
// closed on every path.
namespace glow::platform {
namespace {

Error failure(LSTATUS code) {
    return make_error(win32::os_error_text(static_cast<DWORD>(code)));
}

// The raw bytes and type of a value; `found` is false when it cannot be read.
struct RawValue {
    bool found = false;
    DWORD type = REG_NONE;
    std::vector<unsigned char> bytes;
};

RawValue read_value(HKEY key, const std::wstring& name) {
    RawValue value;
    DWORD size = 0;
    LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    // The value may grow between the two calls; ask again until it fits.
    while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
        value.bytes.resize(size);
        rc = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.bytes.data(), &size);
        if (rc == ERROR_SUCCESS) {
            value.bytes.resize(size);
            value.found = true;
            break;
        }
    }
    return value;
}

bool is_text_type(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

Status enable_autostart(const AutostartEntry& entry) {
    const std::wstring name = win32::widen(entry.name);
    std::vector<std::wstring> arguments;
    for (const auto& argument : entry.arguments) arguments.push_back(win32::widen(argument));
    const std::wstring command = autostart::run_command_line(entry.executable.wstring(), arguments);

    {
        win32::RegistryKey run;
        LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(autostart::kRunKey).c_str(), 0,
                                   KEY_SET_VALUE, run.out());
        if (rc != ERROR_SUCCESS) return failure(rc);
        const auto bytes =
            static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));  // with the terminating null
        rc = RegSetValueExW(run.get(), name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(command.c_str()), bytes);
        if (rc != ERROR_SUCCESS) return failure(rc);
    }

    win32::RegistryKey approved;
    // A missing approval key (Windows before 8, a fresh profile) is not an error.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(autostart::kApprovedKey).c_str(), 0, KEY_SET_VALUE,
                      approved.out()) != ERROR_SUCCESS) {
        return ok_status();
    }
    const LSTATUS rc =
        RegSetValueExW(approved.get(), name.c_str(), 0, REG_BINARY, autostart::kApprovedOn.data(),
                       static_cast<DWORD>(autostart::kApprovedOn.size()));
    if (rc != ERROR_SUCCESS) return failure(rc);
    return ok_status();
}

Status disable_autostart(const AutostartEntry& entry) {
    win32::RegistryKey run;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(autostart::kRunKey).c_str(), 0, KEY_SET_VALUE,
                               run.out());
    if (rc != ERROR_SUCCESS) return failure(rc);
    // The approval record is left as it is.
    rc = RegDeleteValueW(run.get(), win32::widen(entry.name).c_str());
    if (rc != ERROR_SUCCESS) return failure(rc);
    return ok_status();
}

Result<bool> autostart_enabled(const AutostartEntry& entry) {
    const std::wstring name = win32::widen(entry.name);
    bool registered = false;
    {
        win32::RegistryKey run;
        const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(autostart::kRunKey).c_str(), 0,
                                         KEY_READ, run.out());
        if (rc != ERROR_SUCCESS) return failure(rc);
        const RawValue command = read_value(run.get(), name);
        registered = command.found && is_text_type(command.type);
    }

    auto approval = autostart::Approval::undetermined;
    win32::RegistryKey approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, std::wstring(autostart::kApprovedKey).c_str(), 0, KEY_READ,
                      approved.out()) == ERROR_SUCCESS) {
        const RawValue record = read_value(approved.get(), name);
        if (record.found) approval = autostart::approval_from_bytes(record.bytes);
    }
    return autostart::enabled(registered, approval);
}

}  // namespace glow::platform
