// Owners of COM references and VARIANTs: every reference is released and
// every VARIANT cleared on every way out. Internal to
// internal/platform/windows (includes the COM headers).
#pragma once

// clang-format off
// <windows.h> first: the other system headers build on it.
#include <windows.h>
#include <oaidl.h>
#include <oleauto.h>
// clang-format on

#include <utility>

namespace orlix::platform::windows {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller already owns (no AddRef).
    explicit ComPtr(T* p) : ptr_(p) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_ != nullptr) ptr_->AddRef();
    }
    ComPtr& operator=(const ComPtr& other) {
        ComPtr copy(other);
        std::swap(ptr_, copy.ptr_);
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr moved(std::move(other));
        std::swap(ptr_, moved.ptr_);
        return *this;
    }

    // A new owner of an interface someone else owns (AddRef).
    static ComPtr share(T* p) {
        if (p != nullptr) p->AddRef();
        return ComPtr(p);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    void reset() {
        if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
    }
    // For an out-parameter: releases what is held first.
    T** put() {
        reset();
        return &ptr_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    // QueryInterface; the HRESULT is returned and `out` is empty on failure.
    template <class U>
    HRESULT queryInterface(REFIID iid, ComPtr<U>& out) const {
        if (ptr_ == nullptr) return E_POINTER;
        return ptr_->QueryInterface(iid, out.putVoid());
    }

private:
    T* ptr_ = nullptr;
};

// A VARIANT cleared (its BSTR freed, its object released) when it goes.
class VariantGuard {
public:
    VariantGuard() { VariantInit(&value_); }
    ~VariantGuard() { VariantClear(&value_); }
    VariantGuard(const VariantGuard&) = delete;
    VariantGuard& operator=(const VariantGuard&) = delete;

    VARIANT* get() { return &value_; }
    const VARIANT& operator*() const { return value_; }
    VARIANT* operator->() { return &value_; }
    // For an out-parameter: clears what is held first.
    VARIANT* put() {
        VariantClear(&value_);
        return &value_;
    }

private:
    VARIANT value_;
};

// A BSTR freed with SysFreeString.
class BstrGuard {
public:
    BstrGuard() = default;
    explicit BstrGuard(BSTR s) : value_(s) {}
    ~BstrGuard() { SysFreeString(value_); }
    BstrGuard(const BstrGuard&) = delete;
    BstrGuard& operator=(const BstrGuard&) = delete;
    BSTR get() const { return value_; }
    BSTR* put() {
        SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }

private:
    BSTR value_ = nullptr;
};

}  // namespace orlix::platform::windows
