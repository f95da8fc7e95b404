#pragma once
// A reference-counted COM object with one Invoke method, for the runtime's
// completion and event handlers: the callable receives Invoke's two arguments.
#include <atomic>
#include <functional>
#include <utility>

#include "platform/windows/webview2_abi.hpp"

namespace kelvox::app::win {

template <class Interface, class A, class B>
class ComHandler {
 public:
  using Fn = std::function<HRESULT(A, B)>;

  // A new handler holding one reference, which the caller releases.
  static Interface* make(const GUID& iid, Fn fn) {
    auto* handler = new ComHandler(iid, std::move(fn));
    return reinterpret_cast<Interface*>(handler);
  }

  static void release(Interface* handler) { handler->vtbl->unknown.Release(handler); }

 private:
  ComHandler(const GUID& iid, Fn fn) : vtbl_(&kVtbl), iid_(iid), fn_(std::move(fn)) {}

  static ComHandler* self(void* p) { return static_cast<ComHandler*>(p); }

  static HRESULT STDMETHODCALLTYPE query(void* p, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, webview2::kIidUnknown) || IsEqualGUID(iid, self(p)->iid_)) {
      *out = p;
      add_ref(p);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(void* p) { return ++self(p)->refs_; }
  static ULONG STDMETHODCALLTYPE release_ref(void* p) {
    const ULONG left = --self(p)->refs_;
    if (left == 0) delete self(p);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(void* p, A first, B second) { return self(p)->fn_(first, second); }

  static constexpr webview2::HandlerVtbl<A, B> kVtbl{{&query, &add_ref, &release_ref}, &invoke};

  const webview2::HandlerVtbl<A, B>* vtbl_;  // first member: the object is its interface pointer
  std::atomic<ULONG> refs_{1};
  GUID iid_;
  Fn fn_;
};

// A runtime string (allocated by the runtime with CoTaskMemAlloc) as UTF-16, freed.
std::wstring take_string(LPWSTR text);

}  // namespace kelvox::app::win
