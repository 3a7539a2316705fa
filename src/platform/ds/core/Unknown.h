// Intrusive reference counting for every object of the framework: interfaces derive
// virtually from IUnknown, ComPtr<T> holds a counted reference, query<T>() asks an
// object for another of its interfaces.
// Threads: counts are atomic, so references are taken and dropped on any thread; the
// last release runs the destructor (or the recycling) on the thread that made it.
#pragma once

#include <atomic>
#include <cstdint>
#include <typeinfo>
#include <utility>

namespace ds {

// Objects start with no reference: the first ComPtr adopts them. They are always
// created with new and never deleted directly once a ComPtr holds them.
class IUnknown {
public:
    // Optional overrides: pins forward their count to the filter that owns them, pool
    // samples return to their allocator instead of being deleted.
    virtual uint32_t AddRef() noexcept {
        return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    virtual uint32_t Release() noexcept {
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }
    // Optional: answers an interface implemented by a member object rather than by this
    // object's own class (query<T>() tries a plain cast first). Any thread.
    virtual IUnknown* QueryDelegate(const std::type_info& iface) noexcept { return nullptr; }

    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

protected:
    IUnknown() = default;
    virtual ~IUnknown() = default;
    uint32_t RefCount() const noexcept { return m_refs.load(std::memory_order_relaxed); }
    // For Release overrides that recycle the object instead of deleting it.
    uint32_t DropRef() noexcept { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<uint32_t> m_refs{0};
};

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    ComPtr(T* p) noexcept : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& o) noexcept : ComPtr(o.m_p) {}
    ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U>
    ComPtr(const ComPtr<U>& o) noexcept : ComPtr(static_cast<T*>(o.get())) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& o) noexcept {
        ComPtr(o).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).swap(*this);
        return *this;
    }
    template <class U>
    ComPtr& operator=(const ComPtr<U>& o) noexcept {
        ComPtr(static_cast<T*>(o.get())).swap(*this);
        return *this;
    }
    ComPtr& operator=(T* p) noexcept {
        ComPtr(p).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    void reset() noexcept {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    void swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }
    // Takes over a reference the caller already owns (no AddRef).
    static ComPtr adopt(T* p) noexcept {
        ComPtr c;
        c.m_p = p;
        return c;
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    operator T*() const noexcept { return m_p; }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

// The interface T of object p, or an empty holder when p does not offer it.
template <class T>
ComPtr<T> query(IUnknown* p) noexcept {
    if (!p)
        return {};
    if (T* t = dynamic_cast<T*>(p))
        return ComPtr<T>(t);
    if (IUnknown* d = p->QueryDelegate(typeid(T)))
        return ComPtr<T>(dynamic_cast<T*>(d));
    return {};
}
template <class T, class U>
ComPtr<T> query(const ComPtr<U>& p) noexcept {
    return query<T>(static_cast<IUnknown*>(p.get()));
}

// Identity of two interface pointers: the same object behind them.
inline bool SameObject(IUnknown* a, IUnknown* b) noexcept {
    if (!a || !b)
        return a == b;
    return dynamic_cast<void*>(a) == dynamic_cast<void*>(b);
}

} // namespace ds
