#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace tavimora {

// A value or a user-facing sentence saying why there is none. Failures cross module borders as
// these, never as exceptions.
template <class T> class Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    static Result failure(QString sentence)
    {
        Result r;
        r.m_error = std::move(sentence);
        return r;
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return &*m_value; }
    T valueOr(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    // Empty when the result holds a value.
    const QString& error() const { return m_error; }

private:
    Result() = default;
    std::optional<T> m_value;
    QString m_error;
};

}
