/*
 * Declares the chain of objects the window walks. The exported creation function reports an
 * Environment to an EnvironmentCompletedHandler, and the Environment's
 * CreateCoreWebView2Controller reports a Controller. The Controller's CoreWebView2 yields the
 * WebView, which yields Settings and registers five event handlers. Each handler's Invoke receives
 * the WebView and an args object that both reads the event (Uri, PermissionKind, Request) and
 * answers it (SetResponse, SetState, SetHandled, SetCancel). Every object is a pointer to a struct
 * whose only member is its vtable pointer, so a call is written obj->vtbl->Method(obj, ...).
 */
#pragma once
// Our own declarations of the browser runtime's COM interfaces that the window
// uses, written from their published IIDs and method order (no SDK header).
// Each interface is a C-style vtable: the slots we call are typed, the others
// are kept as untyped padding so every typed slot sits at its published
// position; a static_assert pins each typed slot's offset (slot 0–2 are
// IUnknown's). The test stand-in runtime implements the same declarations.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace kelvox::webview2 {

// Interface identifiers (IUnknown's too, so nothing needs the uuid library).
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Each identifier names one interface or handler declared below. GUID equality compares all
// sixteen bytes, so a check against any of these matches only the exact identifier.
inline constexpr GUID kIidEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID kIidController = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID kIidWebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID kIidSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidWebResourceRequestedHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID kIidWebResourceRequestedArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr GUID kIidWebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
inline constexpr GUID kIidWebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
inline constexpr GUID kIidWebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidWebMessageReceivedArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr GUID kIidPermissionRequestedHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfe, 0xbe, 0x6b, 0xfd}};
inline constexpr GUID kIidPermissionRequestedArgs = {
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
inline constexpr GUID kIidNewWindowRequestedHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID kIidNewWindowRequestedArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr GUID kIidNavigationStartingHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1b, 0xbd, 0x76, 0xe3}};
inline constexpr GUID kIidNavigationStartingArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};

// Enumeration values the window passes or reads.
inline constexpr int kResourceContextAll = 0;
// The kPermission* values are read from PermissionRequestedArgs::PermissionKind and passed to
// SetState. The runtime-type values go to CreateEnvironmentFn's runtime_type and
// RuntimeChoice::runtime_type. kResourceContextAll is the context argument of
// AddWebResourceRequestedFilter.
inline constexpr int kPermissionMicrophone = 1;
inline constexpr int kPermissionAllow = 1;
inline constexpr int kPermissionDeny = 2;
inline constexpr int kRuntimeEvergreen = 0;
inline constexpr int kRuntimeFixedVersion = 1;

// Each add_* method fills one of these for its registration; the single int64 field gives it the
// size and alignment of one 64-bit value.
struct EventToken {
  std::int64_t value;
};

using Slot = void*;  // a slot the window never calls

// Byte offset of vtable slot index. Every member of these tables is one pointer, so the n-th slot
// starts n pointers in: for example, slot(5) is 40 on a 64-bit build and 20 on a 32-bit one.
constexpr std::size_t slot(std::size_t index) { return index * sizeof(void*); }

// IUnknown's three slots, typed on the interface pointer `Self`.
template <class Self>
struct UnknownSlots {
  // Self is the interface's own struct, so these are called with the object pointer and no cast.
  // They are slots 0, 1 and 2 in each table here because every vtable struct below starts with
  // this member.
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** out);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
  ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};

// Every completion and event handler has one method after IUnknown: Invoke(A, B).
template <class A, class B>
struct HandlerVtbl {
  // This is void because a handler is received as void* self. A and B change only Invoke's
  // function type, not its size, so all handlers share one layout.
  UnknownSlots<void> unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)(void* self, A first, B second);
};
using CompletionVtbl = HandlerVtbl<HRESULT, void*>;
using EventVtbl = HandlerVtbl<void*, void*>;
// Both handler shapes put Invoke directly after IUnknown's three slots.
static_assert(offsetof(CompletionVtbl, Invoke) == slot(3));
static_assert(offsetof(EventVtbl, Invoke) == slot(3));

struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct WebResourceRequestedArgs;
struct WebResourceRequest;
struct WebResourceResponse;
struct WebMessageReceivedArgs;
struct PermissionRequestedArgs;
struct NewWindowRequestedArgs;
struct NavigationStartingArgs;

// The handlers the window implements (sender first, then the event's arguments).
struct EnvironmentCompletedHandler {
  // The runtime sees only the first member, the vtable pointer, so a type implementing a handler
  // must keep vtbl first and may keep its own state after it.
  const HandlerVtbl<HRESULT, Environment*>* vtbl;
};
struct ControllerCompletedHandler {
  const HandlerVtbl<HRESULT, Controller*>* vtbl;
};
struct WebResourceRequestedHandler {
  const HandlerVtbl<WebView*, WebResourceRequestedArgs*>* vtbl;
};
struct WebMessageReceivedHandler {
  const HandlerVtbl<WebView*, WebMessageReceivedArgs*>* vtbl;
};
struct PermissionRequestedHandler {
  const HandlerVtbl<WebView*, PermissionRequestedArgs*>* vtbl;
};
struct NewWindowRequestedHandler {
  const HandlerVtbl<WebView*, NewWindowRequestedArgs*>* vtbl;
};
struct NavigationStartingHandler {
  const HandlerVtbl<WebView*, NavigationStartingArgs*>* vtbl;
};

struct EnvironmentVtbl {
  UnknownSlots<Environment> unknown;
  // The new Controller reaches the handler's Invoke as its second argument, with the creation
  // HRESULT first.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (Environment* self, HWND parent, ControllerCompletedHandler* handler);
  // Builds a response from a content stream, a status code such as 200, its reason text and all
  // headers as one string; the result is then handed to WebResourceRequestedArgs::SetResponse.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (Environment* self, IStream* content, int status, LPCWSTR reason, LPCWSTR headers, WebResourceResponse** out);
  // The returned string is caller-owned under the COM rule for out strings and is freed with
  // CoTaskMemFree; the other LPWSTR* getters follow the same rule.
  HRESULT(STDMETHODCALLTYPE* BrowserVersionString)(Environment* self, LPWSTR* out);
  // Padding names give the first and last slot index, both inclusive, so the array length is last
  // − first + 1 (slots_6_7 holds 2). Trailing padding brings the table to the full size that the
  // sizeof assert checks.
  Slot slots_6_7[2];
};
static_assert(offsetof(EnvironmentVtbl, CreateCoreWebView2Controller) == slot(3));
static_assert(offsetof(EnvironmentVtbl, CreateWebResourceResponse) == slot(4));
static_assert(offsetof(EnvironmentVtbl, BrowserVersionString) == slot(5));
static_assert(sizeof(EnvironmentVtbl) == slot(8));
struct Environment {
  const EnvironmentVtbl* vtbl;
};

struct ControllerVtbl {
  UnknownSlots<Controller> unknown;
  // One-slot gaps keep SetIsVisible at 4 and SetBounds at 6. Changing any padding length moves
  // every typed slot after it, and the asserts below then reject the build.
  Slot slot_3;
  HRESULT(STDMETHODCALLTYPE* SetIsVisible)(Controller* self, BOOL visible);
  Slot slot_5;
  // RECT is passed by value, not through a pointer.
  HRESULT(STDMETHODCALLTYPE* SetBounds)(Controller* self, RECT bounds);
  Slot slots_7_23[17];
  HRESULT(STDMETHODCALLTYPE* Close)(Controller* self);
  // The table ends with CoreWebView2 (sizeof is slot 26), so no later Controller method can be
  // called through this declaration.
  HRESULT(STDMETHODCALLTYPE* CoreWebView2)(Controller* self, WebView** out);
};
static_assert(offsetof(ControllerVtbl, SetIsVisible) == slot(4));
static_assert(offsetof(ControllerVtbl, SetBounds) == slot(6));
static_assert(offsetof(ControllerVtbl, Close) == slot(24));
static_assert(offsetof(ControllerVtbl, CoreWebView2) == slot(25));
static_assert(sizeof(ControllerVtbl) == slot(26));
struct Controller {
  const ControllerVtbl* vtbl;
};

struct WebViewVtbl {
  UnknownSlots<WebView> unknown;
  // Inside this struct the member named Settings hides the struct of the same name, so the
  // parameter type is written fully qualified.
  HRESULT(STDMETHODCALLTYPE* Settings)(WebView* self, kelvox::webview2::Settings** out);
  HRESULT(STDMETHODCALLTYPE* Source)(WebView* self, LPWSTR* out);
  HRESULT(STDMETHODCALLTYPE* Navigate)(WebView* self, LPCWSTR uri);
  Slot slot_6;
  // Each add_* method takes the handler object and an EventToken to fill; the handler's Invoke
  // then receives this WebView and that event's args.
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)
  (WebView* self, NavigationStartingHandler* handler, EventToken* token);
  Slot slots_8_22[15];
  HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)
  (WebView* self, PermissionRequestedHandler* handler, EventToken* token);
  Slot slots_24_26[3];
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(WebView* self, LPCWSTR script, IUnknown* handler);
  Slot slots_28_31[4];
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(WebView* self, LPCWSTR json);
  Slot slot_33;
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)
  (WebView* self, WebMessageReceivedHandler* handler, EventToken* token);
  Slot slots_35_43[9];
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)
  (WebView* self, NewWindowRequestedHandler* handler, EventToken* token);
  Slot slots_45_54[10];
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (WebView* self, WebResourceRequestedHandler* handler, EventToken* token);
  Slot slot_56;
  // The context argument takes kResourceContextAll; uri is the filter pattern the requests are
  // matched against.
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)(WebView* self, LPCWSTR uri, int context);
  Slot slots_58_60[3];
};
static_assert(offsetof(WebViewVtbl, Settings) == slot(3));
static_assert(offsetof(WebViewVtbl, Source) == slot(4));
static_assert(offsetof(WebViewVtbl, Navigate) == slot(5));
static_assert(offsetof(WebViewVtbl, add_NavigationStarting) == slot(7));
static_assert(offsetof(WebViewVtbl, add_PermissionRequested) == slot(23));
static_assert(offsetof(WebViewVtbl, AddScriptToExecuteOnDocumentCreated) == slot(27));
static_assert(offsetof(WebViewVtbl, PostWebMessageAsJson) == slot(32));
static_assert(offsetof(WebViewVtbl, add_WebMessageReceived) == slot(34));
static_assert(offsetof(WebViewVtbl, add_NewWindowRequested) == slot(44));
static_assert(offsetof(WebViewVtbl, add_WebResourceRequested) == slot(55));
static_assert(offsetof(WebViewVtbl, AddWebResourceRequestedFilter) == slot(57));
// Pinning the whole size keeps a table built from this struct at exactly 61 slots.
static_assert(sizeof(WebViewVtbl) == slot(61));
struct WebView {
  const WebViewVtbl* vtbl;
};

struct SettingsVtbl {
  UnknownSlots<Settings> unknown;
  Slot slots_3_5[3];
  // The setters take a Windows BOOL (TRUE or FALSE), a 32-bit int, not a C++ bool.
  HRESULT(STDMETHODCALLTYPE* SetIsWebMessageEnabled)(Settings* self, BOOL enabled);
  Slot slots_7_9[3];
  HRESULT(STDMETHODCALLTYPE* SetIsStatusBarEnabled)(Settings* self, BOOL enabled);
  Slot slot_11;
  HRESULT(STDMETHODCALLTYPE* SetAreDevToolsEnabled)(Settings* self, BOOL enabled);
  Slot slots_13_15[3];
  HRESULT(STDMETHODCALLTYPE* SetAreHostObjectsAllowed)(Settings* self, BOOL allowed);
  Slot slots_17_20[4];
};
static_assert(offsetof(SettingsVtbl, SetIsWebMessageEnabled) == slot(6));
static_assert(offsetof(SettingsVtbl, SetIsStatusBarEnabled) == slot(10));
static_assert(offsetof(SettingsVtbl, SetAreDevToolsEnabled) == slot(12));
static_assert(offsetof(SettingsVtbl, SetAreHostObjectsAllowed) == slot(16));
static_assert(sizeof(SettingsVtbl) == slot(21));
struct Settings {
  const SettingsVtbl* vtbl;
};

struct WebResourceRequestedArgsVtbl {
  UnknownSlots<WebResourceRequestedArgs> unknown;
  // Request hands back the request being asked about; SetResponse answers it with a response made
  // by Environment::CreateWebResourceResponse.
  HRESULT(STDMETHODCALLTYPE* Request)(WebResourceRequestedArgs* self, WebResourceRequest** out);
  Slot slot_4;
  HRESULT(STDMETHODCALLTYPE* SetResponse)(WebResourceRequestedArgs* self, WebResourceResponse* response);
  Slot slots_6_7[2];
};
static_assert(offsetof(WebResourceRequestedArgsVtbl, Request) == slot(3));
static_assert(offsetof(WebResourceRequestedArgsVtbl, SetResponse) == slot(5));
static_assert(sizeof(WebResourceRequestedArgsVtbl) == slot(8));
struct WebResourceRequestedArgs {
  const WebResourceRequestedArgsVtbl* vtbl;
};

struct WebResourceRequestVtbl {
  UnknownSlots<WebResourceRequest> unknown;
  // Uri returns the request's address as an out string.
  HRESULT(STDMETHODCALLTYPE* Uri)(WebResourceRequest* self, LPWSTR* out);
  Slot slots_4_9[6];
};
static_assert(offsetof(WebResourceRequestVtbl, Uri) == slot(3));
static_assert(sizeof(WebResourceRequestVtbl) == slot(10));
struct WebResourceRequest {
  const WebResourceRequestVtbl* vtbl;
};

// The window only makes responses (through the environment) and hands them on.
struct WebResourceResponseVtbl {
  UnknownSlots<WebResourceResponse> unknown;
  // Seven padding slots after IUnknown keep the declared table at ten slots.
  Slot slots_3_9[7];
};
static_assert(sizeof(WebResourceResponseVtbl) == slot(10));
struct WebResourceResponse {
  const WebResourceResponseVtbl* vtbl;
};

// This table is declared only up to TryGetWebMessageAsString, with no trailing padding.
struct WebMessageReceivedArgsVtbl {
  UnknownSlots<WebMessageReceivedArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* Source)(WebMessageReceivedArgs* self, LPWSTR* out);
  Slot slot_4;
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(WebMessageReceivedArgs* self, LPWSTR* out);
};
static_assert(offsetof(WebMessageReceivedArgsVtbl, Source) == slot(3));
static_assert(offsetof(WebMessageReceivedArgsVtbl, TryGetWebMessageAsString) == slot(5));
struct WebMessageReceivedArgs {
  const WebMessageReceivedArgsVtbl* vtbl;
};

struct PermissionRequestedArgsVtbl {
  UnknownSlots<PermissionRequestedArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* Uri)(PermissionRequestedArgs* self, LPWSTR* out);
  // PermissionKind writes an int that is compared against kPermissionMicrophone; SetState takes
  // kPermissionAllow or kPermissionDeny.
  HRESULT(STDMETHODCALLTYPE* PermissionKind)(PermissionRequestedArgs* self, int* out);
  Slot slots_5_6[2];
  HRESULT(STDMETHODCALLTYPE* SetState)(PermissionRequestedArgs* self, int state);
  Slot slot_8;
};
static_assert(offsetof(PermissionRequestedArgsVtbl, Uri) == slot(3));
static_assert(offsetof(PermissionRequestedArgsVtbl, PermissionKind) == slot(4));
static_assert(offsetof(PermissionRequestedArgsVtbl, SetState) == slot(7));
static_assert(sizeof(PermissionRequestedArgsVtbl) == slot(9));
struct PermissionRequestedArgs {
  const PermissionRequestedArgsVtbl* vtbl;
};

struct NewWindowRequestedArgsVtbl {
  UnknownSlots<NewWindowRequestedArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* Uri)(NewWindowRequestedArgs* self, LPWSTR* out);
  Slot slots_4_5[2];
  // SetHandled, like SetCancel below, takes a BOOL.
  HRESULT(STDMETHODCALLTYPE* SetHandled)(NewWindowRequestedArgs* self, BOOL handled);
  Slot slots_7_10[4];
};
static_assert(offsetof(NewWindowRequestedArgsVtbl, Uri) == slot(3));
static_assert(offsetof(NewWindowRequestedArgsVtbl, SetHandled) == slot(6));
static_assert(sizeof(NewWindowRequestedArgsVtbl) == slot(11));
struct NewWindowRequestedArgs {
  const NewWindowRequestedArgsVtbl* vtbl;
};

struct NavigationStartingArgsVtbl {
  UnknownSlots<NavigationStartingArgs> unknown;
  HRESULT(STDMETHODCALLTYPE* Uri)(NavigationStartingArgs* self, LPWSTR* out);
  Slot slots_4_7[4];
  HRESULT(STDMETHODCALLTYPE* SetCancel)(NavigationStartingArgs* self, BOOL cancel);
  Slot slot_9;
};
static_assert(offsetof(NavigationStartingArgsVtbl, Uri) == slot(3));
static_assert(offsetof(NavigationStartingArgsVtbl, SetCancel) == slot(8));
static_assert(sizeof(NavigationStartingArgsVtbl) == slot(10));
struct NavigationStartingArgs {
  const NavigationStartingArgsVtbl* vtbl;
};

// The runtime DLL's entry point.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(BOOL, int runtime_type, LPCWSTR user_data_folder,
                                                     IUnknown* options, EnvironmentCompletedHandler* handler);
// The name is narrow text because GetProcAddress looks up exports by ANSI name; load_runtime casts
// the address it returns to CreateEnvironmentFn.
inline constexpr const char* kCreateEnvironmentExport = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace kelvox::webview2
