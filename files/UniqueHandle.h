#pragma once

#include "HostError.h"

#include <utility>

// The one owner of host handles (file descriptors, Windows handles, folder listings): it closes
// its handle on every path unless the handle was released. Traits name the handle type, the value
// that means "none", and how a handle is closed (the host error of a failure, since a close can
// report a delayed write failure).
template <typename Traits>
class UniqueHandle
{
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value value) : m_value(value) {}
    ~UniqueHandle() { close(); }
    UniqueHandle(UniqueHandle &&other) noexcept : m_value(other.release()) {}
    UniqueHandle &operator=(UniqueHandle &&other) noexcept
    {
        if (this != &other) {
            close();
            m_value = other.release();
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle &) = delete;
    UniqueHandle &operator=(const UniqueHandle &) = delete;

    Value get() const { return m_value; }
    bool valid() const { return Traits::isValid(m_value); }
    Value release() { return std::exchange(m_value, Traits::none()); }
    void reset(Value value)
    {
        close();
        m_value = value;
    }
    // Closes the handle now; the host error of a failure. Nothing happens when there is none.
    HostError close() { return valid() ? Traits::close(release()) : HostError{}; }

private:
    Value m_value = Traits::none();
};
