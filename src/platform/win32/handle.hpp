/*
 * Scope-bound owners for three Windows resources, each released by its destructor. Handle and
 * RegistryKey can be moved, which empties the source so that one object alone does the closing.
 * AttributeList can be neither copied nor moved, because its pointer refers to its own storage.
 */
#pragma once

#include <windows.h>

#include <utility>
#include <vector>

namespace glow::win32 {

// Owns one kernel HANDLE and closes it once.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    [[nodiscard]] HANDLE get() const { return handle_; }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE and other calls as null, so both count
    // as empty and are not closed.
    [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    // Gives up ownership without closing; from here on the caller must close the handle.
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// Owns one open registry key and closes it once.
class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(HKEY key) : key_(key) {}
    ~RegistryKey() { reset(); }
    RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) reset(std::exchange(other.key_, nullptr));
        return *this;
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    [[nodiscard]] HKEY get() const { return key_; }
    // For calls that write a key through a pointer: a key already held is closed first, since the
    // call would overwrite it.
    HKEY* out() {
        reset();
        return &key_;
    }
    void reset(HKEY key = nullptr) {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = key;
    }

private:
    HKEY key_ = nullptr;
};

// Owns an initialised PROC_THREAD_ATTRIBUTE_LIST.
class AttributeList {
public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        // This call has no list to fill; it only reports the bytes needed for `count` attributes.
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        // Null marks a failed set-up, so the destructor skips the delete and callers can test
        // get().
        if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
    }
    ~AttributeList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    // Backs list_, so it must not be resized once the list is initialised.
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace glow::win32
