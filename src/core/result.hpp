#pragma once

#include <string>
#include <utility>
#include <variant>

namespace glow {

// The failure side of every boundary: a plain text, as the page and the status lines see it.
struct Error {
    std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

// A value or an Error. (std::expected would do, but the toolchains we lint and fuzz with do not
// all ship it yet.)
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T& value() & { return std::get<0>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    [[nodiscard]] const Error& error() const { return std::get<1>(state_); }
    [[nodiscard]] const std::string& error_text() const { return error().text; }

private:
    std::variant<T, Error> state_;
};

// Result of an operation that has no value of its own.
struct Unit {
    friend bool operator==(Unit, Unit) = default;
};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace glow
