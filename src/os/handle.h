#pragma once

#include <utility>

// The owner of one open system object (a descriptor, a HANDLE, a directory
// held by its path, a lock): closed when it goes, moved, never copied.
// Traits says what "closed" is and how to close.
template <typename Native, typename Traits>
class Handle
{
public:
    Handle() = default;
    explicit Handle(Native native) : m_native(std::move(native)) {}
    Handle(Handle &&other) noexcept : m_native(std::exchange(other.m_native, Traits::closed())) {}
    Handle &operator=(Handle &&other) noexcept
    {
        if (this != &other) {
            close();
            m_native = std::exchange(other.m_native, Traits::closed());
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { close(); }

    bool isOpen() const { return m_native != Traits::closed(); }
    const Native &native() const { return m_native; }
    // Gives the object up unclosed: it was closed by other means.
    Native release() { return std::exchange(m_native, Traits::closed()); }
    void close()
    {
        if (isOpen())
            Traits::close(m_native);
        m_native = Traits::closed();
    }

private:
    Native m_native = Traits::closed();
};
