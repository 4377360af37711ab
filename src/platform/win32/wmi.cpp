#include "platform/wmi.hpp"

#include <wbemcli.h>

#include <cstdio>

#include "platform/win32/com.hpp"
#include "platform/win32/text.hpp"

namespace glow::platform {
namespace {

// WMI's own codes (0x8004xxxx) have no system text; the code alone then says it.
Error failure(const char* step, HRESULT result) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message(buffer != nullptr ? buffer : L"", length);
    if (buffer != nullptr) LocalFree(buffer);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    std::string text = std::string(step) + ": ";
    if (!message.empty()) text += win32::narrow(message) + " ";
    return make_error(text + "(HRESULT " + code + ")");
}

}  // namespace

Result<std::string> computer_system_product_uuid() {
    const win32::ComApartment apartment;
    if (!apartment.usable()) return failure("cannot initialise COM", apartment.result());

    win32::ComRef<IWbemLocator> locator;
    HRESULT result = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                      reinterpret_cast<void**>(locator.out()));
    if (FAILED(result)) return failure("cannot create the WMI locator", result);

    const win32::Bstr space(L"ROOT\\CIMV2");
    win32::ComRef<IWbemServices> services;
    result =
        locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.out());
    if (FAILED(result)) return failure("cannot connect to WMI namespace ROOT\\CIMV2", result);
    // The process-wide security defaults are not ours to set; the proxy gets what the query needs.
    result = CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                               RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(result)) return failure("cannot set the WMI proxy's security", result);

    const win32::Bstr language(L"WQL");
    const win32::Bstr query(L"SELECT UUID FROM Win32_ComputerSystemProduct");
    win32::ComRef<IEnumWbemClassObject> instances;
    result =
        services->ExecQuery(language.get(), query.get(),
                            WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, instances.out());
    if (FAILED(result)) return failure("cannot query Win32_ComputerSystemProduct", result);

    win32::ComRef<IWbemClassObject> instance;
    ULONG returned = 0;
    result = instances->Next(static_cast<LONG>(WBEM_INFINITE), 1, instance.out(), &returned);
    if (FAILED(result)) return failure("cannot read Win32_ComputerSystemProduct", result);
    if (returned == 0 || !instance) return std::string();  // no instance: the tool prints no value either

    win32::Variant uuid;
    result = instance->Get(L"UUID", 0, uuid.out(), nullptr, nullptr);
    if (FAILED(result)) return failure("cannot read Win32_ComputerSystemProduct.UUID", result);
    if (uuid.get().vt != VT_BSTR || uuid.get().bstrVal == nullptr) return std::string();
    return win32::narrow(std::wstring_view(uuid.get().bstrVal, SysStringLen(uuid.get().bstrVal)));
}

}  // namespace glow::platform
