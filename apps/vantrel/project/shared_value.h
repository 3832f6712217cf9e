#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace vantrel::project {

// A reference-counted immutable value behind one pointer (half a std::shared_ptr), so the
// phrase lists that 300 undo steps keep cost 8 bytes an element. The count is atomic: lists may
// be copied on other threads.
template <typename T>
class SharedValue
{
public:
    SharedValue() = default;
    SharedValue(std::nullptr_t) {} // NOLINT: null converts implicitly, as for std::shared_ptr

    template <typename... Args>
    static SharedValue make(Args&&... args)
    {
        return SharedValue(new Node {std::forward<Args>(args)...});
    }

    SharedValue(const SharedValue& other) noexcept : m_node(other.m_node)
    {
        if (m_node)
            m_node->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedValue(SharedValue&& other) noexcept : m_node(std::exchange(other.m_node, nullptr)) {}
    SharedValue& operator=(SharedValue other) noexcept
    {
        std::swap(m_node, other.m_node);
        return *this;
    }
    ~SharedValue()
    {
        if (m_node && m_node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_node;
    }

    const T& operator*() const { return m_node->value; }
    const T* operator->() const { return &m_node->value; }
    const T* get() const { return m_node ? &m_node->value : nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    long use_count() const { return m_node ? m_node->refs.load(std::memory_order_relaxed) : 0; }

    // Identity, as for pointers; compare *a == *b for the values.
    friend bool operator==(const SharedValue& a, const SharedValue& b) { return a.m_node == b.m_node; }
    friend bool operator==(const SharedValue& a, std::nullptr_t) { return a.m_node == nullptr; }

private:
    struct Node {
        template <typename... Args>
        explicit Node(Args&&... args) : value(std::forward<Args>(args)...)
        {
        }
        std::atomic<long> refs {1};
        const T value;
    };

    explicit SharedValue(Node* node) : m_node(node) {}

    Node* m_node = nullptr;
};

} // namespace vantrel::project
