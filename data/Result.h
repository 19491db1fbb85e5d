#pragma once

// What a store operation hands back: its value, or what went wrong. The toolchains we build with
// serve std::expected to the compiler but not to the static checks we run in CI (clang-tidy 14
// cannot read the C++23 library header), so this is a small type of our own with the same shape.

#include <QString>

#include <utility>
#include <variant>

namespace chouhao {

// The kinds of failure a caller may treat differently; the engine's own text rides along.
enum class Fault {
    Engine, // the engine refused or failed (a statement, a constraint, a full disk)
    NotOpen, // no store is open
    Busy, // another desk or process holds the store longer than the wait
    Lost, // the server connection broke
    Refused, // the program refused: the input or the store's state does not allow the step
    Format, // the store is of a format this program does not read (newer, not a contest store)
};

struct Failure
{
    Fault kind = Fault::Engine;
    QString text;
};

template <typename T> class Result
{
public:
    Result(T value)
        : m_v(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Failure failure)
        : m_v(std::in_place_index<1>, std::move(failure))
    {
    }

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& operator*() { return std::get<0>(m_v); }
    const T& operator*() const { return std::get<0>(m_v); }
    T* operator->() { return &std::get<0>(m_v); }
    const T* operator->() const { return &std::get<0>(m_v); }
    const Failure& failure() const { return std::get<1>(m_v); }
    QString errorText() const { return ok() ? QString() : failure().text; }
    template <typename U> T value_or(U&& other) const
    {
        return ok() ? std::get<0>(m_v) : static_cast<T>(std::forward<U>(other));
    }
    // A result equals a value when it holds that value (a failure equals none).
    friend bool operator==(const Result& r, const T& value) { return r.ok() && *r == value; }

private:
    std::variant<T, Failure> m_v;
};

template <> class Result<void>
{
public:
    Result() = default;
    Result(Failure failure)
        : m_failure(std::move(failure))
        , m_ok(false)
    {
    }

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const Failure& failure() const { return m_failure; }
    QString errorText() const { return m_failure.text; }

private:
    Failure m_failure;
    bool m_ok = true;
};

inline Failure fail(Fault kind, QString text)
{
    return Failure { kind, std::move(text) };
}

} // namespace chouhao
