#pragma once
// Small COM helpers: an owning pointer and completion/event handlers made from lambdas.

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "shell/webview2/sdk.hpp"

namespace zafro::shell::webview2 {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(const ComPtr& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() {
        if (p_) p_->Release();
    }
    // Takes a reference the caller already holds (an out parameter).
    static ComPtr adopt(T* p) {
        ComPtr owned;
        owned.p_ = p;
        return owned;
    }
    static ComPtr share(T* p) {
        if (p) p->AddRef();
        return adopt(p);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        *this = ComPtr();
        return &p_;
    }
    template <class U>
    ComPtr<U> query(const IID& iid) const {
        ComPtr<U> other;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

  private:
    T* p_ = nullptr;
};

// IUnknown of an object that is one interface, counted from the creator's one reference.
template <class Interface>
class SingleInterface : public Interface {
  public:
    explicit SingleInterface(const IID& iid) : iid_(iid) {}
    virtual ~SingleInterface() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    const IID& iid_;
    std::atomic<ULONG> refs_{1};
};

template <class Interface, class Method>
class Handler;

// One object per interface whose only method is Invoke; the SDK's handlers are all of this kind.
template <class Interface, class... Args>
class Handler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public SingleInterface<Interface> {
  public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> call)
        : SingleInterface<Interface>(iid), call_(std::move(call)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

  private:
    std::function<HRESULT(Args...)> call_;
};

// handler<ICoreWebView2ExecuteScriptCompletedHandler>(IID_..., [](HRESULT, LPCWSTR) { ... })
template <class Interface, class Call>
ComPtr<Interface> handler(const IID& iid, Call call) {
    using H = Handler<Interface, decltype(&Interface::Invoke)>;
    return ComPtr<Interface>::adopt(new H(iid, std::move(call)));
}

// A string the callee allocated with CoTaskMemAlloc, as UTF-16, then freed.
inline std::wstring take_co_string(LPWSTR text) {
    std::wstring owned = text ? text : L"";
    CoTaskMemFree(text);
    return owned;
}

}  // namespace zafro::shell::webview2
