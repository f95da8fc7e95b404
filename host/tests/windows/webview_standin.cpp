// A stand-in for the browser runtime's DLL (tests only): it exports the entry
// point the window loads and implements the interfaces the window calls, on
// our own declarations. It plays the page: once the window navigates, it asks
// for the start page and an in-app route, posts bridge messages (the token is
// read from the script the window injects), raises permission, new-window and
// navigation requests, and finally closes the window. Every call and answer
// is one line in the file named by KELVOX_STANDIN_LOG; a call of any slot the
// window has no business calling is logged and ends the process with 70.
// Objects are never freed: the process is short and the test reads the log.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/webview2_abi.hpp"

namespace {

namespace wv = kelvox::webview2;

// Start page and in-app route are built on this origin; messages and permissions from it are the
// page's own.
constexpr wchar_t kOrigin[] = L"https://app.kelvox.localhost";
// An origin other than kOrigin, used as the source of a bridge message and of a permission
// request.
constexpr wchar_t kForeign[] = L"https://evil.example/index.html";

// Uses the two-call conversion: the first call with a null buffer returns the byte count n, the
// second fills a string of that size. Empty text returns early because a zero length makes the
// conversion call fail.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Same two-call pattern toward UTF-16; it turns the JSON of a posted message into the text the
// window reads.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One line per event; line breaks inside a value are shown as "|".
void record(const std::string& line) {
  // The log is opened once, on the first record, in append mode, so runs add lines to one file;
  // with KELVOX_STANDIN_LOG unset every record is dropped.
  static FILE* log = [] {
    const char* path = std::getenv("KELVOX_STANDIN_LOG");
    return path != nullptr ? std::fopen(path, "ab") : nullptr;
  }();
  if (log == nullptr) return;
  // Flattening line breaks keeps one event per line, e.g. headers "A: 1\r\nB: 2" are logged as "A:
  // 1||B: 2".
  std::string flat = line;
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = '|';
  }
  std::fputs((flat + "\n").c_str(), log);
  // Each line is flushed at once so it is already in the file before any later ExitProcess ends
  // the process.
  std::fflush(log);
}

// Strings returned through out parameters are allocated with CoTaskMemAlloc, the allocator a COM
// caller frees with CoTaskMemFree. On allocation failure this returns nullptr, and the getters
// still answer S_OK with that null.
LPWSTR task_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// ---- unexpected slots ------------------------------------------------------------
template <int Interface, int Slot>
HRESULT STDMETHODCALLTYPE unexpected(void*) {
  // Indexed by the Interface argument of sealed: 0 is Environment through 10 for NavigationArgs,
  // matching sealed<0> to sealed<10> below.
  static const char* const names[] = {"Environment",    "Controller",      "WebView",          "Settings",
                                      "ResourceArgs",   "ResourceRequest", "ResourceResponse", "MessageArgs",
                                      "PermissionArgs", "NewWindowArgs",   "NavigationArgs"};
  // The trap logs interface and slot, then ends the process; the return after ExitProcess is never
  // reached and only satisfies the signature.
  record(std::string("unexpected slot ") + names[Interface] + " " + std::to_string(Slot));
  ::ExitProcess(70);
  return E_UNEXPECTED;
}

// The pack expands into one trap per slot index, so a run-time index selects a function
// instantiated at compile time; the index must be below the pack length, 64 as sealed uses it.
template <int Interface, int... Slots>
void* unexpected_slot(int slot, std::integer_sequence<int, Slots...>) {
  static void* const table[] = {reinterpret_cast<void*>(&unexpected<Interface, Slots>)...};
  return table[slot];
}

// Fills every slot the declarations leave untyped with its trap.
template <int Interface, class Vtbl>
const Vtbl* sealed(Vtbl vtbl) {
  // The vtable struct is walked as a flat array of function pointers, so every member, the
  // IUnknown slots included, must be pointer-sized; indices count from query at 0.
  auto* slots = reinterpret_cast<void**>(&vtbl);
  for (size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) {
    // Members written as {} or nullptr in the initialisers are null here and receive a trap that
    // names this interface and slot.
    if (slots[i] == nullptr)
      slots[i] = unexpected_slot<Interface>(static_cast<int>(i), std::make_integer_sequence<int, 64>());
  }
  // A heap copy is returned so the table outlives the by-value argument; it lives as long as the
  // process.
  return new Vtbl(vtbl);
}

// ---- objects -----------------------------------------------------------------------
template <class I>
struct Object {
  // iface must stay first: query, add_ref, release and every getter reinterpret an interface
  // pointer as the object holding it.
  I iface{};
  // The one interface id query answers besides IUnknown; each creator sets it before handing the
  // object out.
  GUID iid{};
  // Starts at 1 for the creator's reference; the count is kept and logged by nobody and never
  // frees anything.
  ULONG refs = 1;
};

// Hands out self for IUnknown or the object's own iid and counts a reference; any other id answers
// E_NOINTERFACE with a null out.
template <class I>
HRESULT STDMETHODCALLTYPE query(I* self, REFIID iid, void** out) {
  auto* object = reinterpret_cast<Object<I>*>(self);
  if (IsEqualGUID(iid, wv::kIidUnknown) || IsEqualGUID(iid, object->iid)) {
    ++object->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
template <class I>
ULONG STDMETHODCALLTYPE add_ref(I* self) {
  return ++reinterpret_cast<Object<I>*>(self)->refs;
}
template <class I>
ULONG STDMETHODCALLTYPE release(I* self) {
  auto* object = reinterpret_cast<Object<I>*>(self);
  // Release stops at zero instead of wrapping and never frees, e.g. refs 1 becomes 0 and further
  // releases stay 0.
  return object->refs > 0 ? --object->refs : 0;
}
// The three IUnknown slots for I, placed first in every vtable built below.
template <class I>
wv::UnknownSlots<I> unknown() {
  return {&query<I>, &add_ref<I>, &release<I>};
}

// The handler is AddRef'd before it is stored, so the window releasing its own reference after
// registering does not end the handler's life.
template <class Handler>
void keep(Handler*& slot, Handler* handler) {
  handler->vtbl->unknown.AddRef(handler);
  slot = handler;
}

// Holds what the window passed when creating a response, so request_resource can log it after the
// event returns.
struct Response : Object<wv::WebResourceResponse> {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

struct Request : Object<wv::WebResourceRequest> {
  std::wstring uri;
};

// Links the request shown to the window with the response it sets; response stays null when the
// window sets none.
struct ResourceArgs : Object<wv::WebResourceRequestedArgs> {
  Request* request = nullptr;
  Response* response = nullptr;
};

struct MessageArgs : Object<wv::WebMessageReceivedArgs> {
  std::wstring source;
  std::wstring text;
};

struct PermissionArgs : Object<wv::PermissionRequestedArgs> {
  std::wstring uri;
  int kind = 0;
  int state = 0;  // default: the runtime decides
};

struct NewWindowArgs : Object<wv::NewWindowRequestedArgs> {
  std::wstring uri;
  BOOL handled = FALSE;
};

struct NavigationArgs : Object<wv::NavigationStartingArgs> {
  std::wstring uri;
  BOOL cancel = FALSE;
};

// ---- the session ---------------------------------------------------------------------
struct Session {
  // Only one session exists, built by the first environment creation; callbacks reach it through
  // the global because they are capture-less lambdas that must convert to function pointers.
  Object<wv::Environment> environment;
  Object<wv::Controller> controller;
  Object<wv::WebView> webview;
  Object<wv::Settings> settings;
  // The window given to controller creation; the final step posts WM_CLOSE to it.
  HWND parent = nullptr;
  // Read from the injected script and placed in every bridge call that should pass the token
  // check.
  std::string token;
  // Each handler stays null until the window registers it; raising an event without one logs the
  // fact instead of calling.
  wv::WebResourceRequestedHandler* on_resource = nullptr;
  wv::WebMessageReceivedHandler* on_message = nullptr;
  wv::PermissionRequestedHandler* on_permission = nullptr;
  wv::NewWindowRequestedHandler* on_new_window = nullptr;
  wv::NavigationStartingHandler* on_navigation = nullptr;
  // Patterns from AddWebResourceRequestedFilter, in arrival order, consulted by filtered.
  std::vector<std::wstring> filters;
  // Index of the case run_step runs next.
  int step = 0;
  // True from a posted message until the window's next reply, which alone schedules the step after
  // it.
  bool waiting_for_reply = false;
};
Session* session = nullptr;

void run_step();

// Timers from SetTimer repeat, so each one is killed first and every step runs once.
void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  run_step();
}

// The next step runs from the window's message loop, as the runtime's events do.
void schedule() { ::SetTimer(nullptr, 0, 1, &on_timer); }

bool filtered(const std::wstring& uri) {
  for (const auto& f : session->filters) {
    const auto star = f.find(L'*');
    if (uri.compare(0, star, f, 0, star) == 0) return true;
  }
  return false;
}

void request_resource(const std::wstring& uri) {
  // URIs that match no filter are never raised, only logged, since only filtered requests reach
  // the handler.
  if (session->on_resource == nullptr || !filtered(uri)) {
    record("resource " + utf8(uri) + " not intercepted");
    return;
  }
  auto* request = new Request;
  request->iid = wv::kIidWebResourceRequest;
  request->uri = uri;
  // Built once per process and shared by every request; the getter returns a fresh CoTaskMem copy
  // of the request's URI.
  static const auto* request_vtbl =
      sealed<5>(wv::WebResourceRequestVtbl{unknown<wv::WebResourceRequest>(),
                                           [](wv::WebResourceRequest* self, LPWSTR* out) -> HRESULT {
                                             *out = task_string(reinterpret_cast<Request*>(self)->uri);
                                             return S_OK;
                                           },
                                           {}});
  request->iface.vtbl = request_vtbl;
  auto* args = new ResourceArgs;
  args->iid = wv::kIidWebResourceRequestedArgs;
  args->request = request;
  // The first getter returns the request with a counted reference; the null slot traps; the setter
  // keeps the window's response pointer without counting it.
  static const auto* args_vtbl = sealed<4>(wv::WebResourceRequestedArgsVtbl{
      unknown<wv::WebResourceRequestedArgs>(),
      [](wv::WebResourceRequestedArgs* self, wv::WebResourceRequest** out) -> HRESULT {
        auto* request = reinterpret_cast<ResourceArgs*>(self)->request;
        ++request->refs;
        *out = &request->iface;
        return S_OK;
      },
      nullptr,
      [](wv::WebResourceRequestedArgs* self, wv::WebResourceResponse* response) -> HRESULT {
        reinterpret_cast<ResourceArgs*>(self)->response = reinterpret_cast<Response*>(response);
        return S_OK;
      },
      {}});
  args->iface.vtbl = args_vtbl;
  // Invoke runs synchronously, so when it returns args->response holds whatever the window set, or
  // null.
  session->on_resource->vtbl->Invoke(session->on_resource, &session->webview.iface, &args->iface);
  const Response* r = args->response;
  if (r == nullptr) {
    record("resource " + utf8(uri) + " no response");
    return;
  }
  // Logs status, reason, body length and headers, so the test can check the answer without storing
  // the body.
  record("resource " + utf8(uri) + " status=" + std::to_string(r->status) + " reason=" + utf8(r->reason) +
         " bytes=" + std::to_string(r->body.size()) + " headers=" + utf8(r->headers));
}

// Builds message args whose getters return the source and the JSON text, then raises the event at
// the window.
void post_message(const std::wstring& source, const std::string& json) {
  if (session->on_message == nullptr) {
    record("message not delivered: no handler");
    return;
  }
  auto* args = new MessageArgs;
  args->iid = wv::kIidWebMessageReceivedArgs;
  args->source = source;
  args->text = wide(json);
  static const auto* vtbl =
      sealed<7>(wv::WebMessageReceivedArgsVtbl{unknown<wv::WebMessageReceivedArgs>(),
                                               [](wv::WebMessageReceivedArgs* self, LPWSTR* out) -> HRESULT {
                                                 *out = task_string(reinterpret_cast<MessageArgs*>(self)->source);
                                                 return S_OK;
                                               },
                                               nullptr,
                                               [](wv::WebMessageReceivedArgs* self, LPWSTR* out) -> HRESULT {
                                                 *out = task_string(reinterpret_cast<MessageArgs*>(self)->text);
                                                 return S_OK;
                                               }});
  args->iface.vtbl = vtbl;
  record("post " + utf8(source) + " " + json);
  // Set before Invoke because the window may reply inside the handler, and PostWebMessageAsJson
  // schedules the next step only while this is true.
  session->waiting_for_reply = true;
  session->on_message->vtbl->Invoke(session->on_message, &session->webview.iface, &args->iface);
}

// Raises one permission event and logs the state the window set, 0 when it set none.
void ask_permission(const std::wstring& uri, int kind) {
  if (session->on_permission == nullptr) {
    record("permission not asked: no handler");
    return;
  }
  auto* args = new PermissionArgs;
  args->iid = wv::kIidPermissionRequestedArgs;
  args->uri = uri;
  args->kind = kind;
  static const auto* vtbl =
      sealed<8>(wv::PermissionRequestedArgsVtbl{unknown<wv::PermissionRequestedArgs>(),
                                                [](wv::PermissionRequestedArgs* self, LPWSTR* out) -> HRESULT {
                                                  *out = task_string(reinterpret_cast<PermissionArgs*>(self)->uri);
                                                  return S_OK;
                                                },
                                                [](wv::PermissionRequestedArgs* self, int* out) -> HRESULT {
                                                  *out = reinterpret_cast<PermissionArgs*>(self)->kind;
                                                  return S_OK;
                                                },
                                                {},
                                                [](wv::PermissionRequestedArgs* self, int state) -> HRESULT {
                                                  reinterpret_cast<PermissionArgs*>(self)->state = state;
                                                  return S_OK;
                                                },
                                                {}});
  args->iface.vtbl = vtbl;
  session->on_permission->vtbl->Invoke(session->on_permission, &session->webview.iface, &args->iface);
  record("permission " + utf8(uri) + " kind=" + std::to_string(kind) + " state=" + std::to_string(args->state));
}

// Raises a new-window request and logs whether the window marked it handled.
void open_new_window(const std::wstring& uri) {
  if (session->on_new_window == nullptr) {
    record("new window not asked: no handler");
    return;
  }
  auto* args = new NewWindowArgs;
  args->iid = wv::kIidNewWindowRequestedArgs;
  args->uri = uri;
  static const auto* vtbl =
      sealed<9>(wv::NewWindowRequestedArgsVtbl{unknown<wv::NewWindowRequestedArgs>(),
                                               [](wv::NewWindowRequestedArgs* self, LPWSTR* out) -> HRESULT {
                                                 *out = task_string(reinterpret_cast<NewWindowArgs*>(self)->uri);
                                                 return S_OK;
                                               },
                                               {},
                                               [](wv::NewWindowRequestedArgs* self, BOOL handled) -> HRESULT {
                                                 reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
                                                 return S_OK;
                                               },
                                               {}});
  args->iface.vtbl = vtbl;
  session->on_new_window->vtbl->Invoke(session->on_new_window, &session->webview.iface, &args->iface);
  record("newwindow " + utf8(uri) + " handled=" + std::to_string(args->handled));
}

// Raises NavigationStarting and logs whether the window cancelled, as 0 or 1.
void start_navigation(const std::wstring& uri) {
  if (session->on_navigation == nullptr) {
    record("navigation " + utf8(uri) + " unchecked: no handler");
    return;
  }
  auto* args = new NavigationArgs;
  args->iid = wv::kIidNavigationStartingArgs;
  args->uri = uri;
  static const auto* vtbl =
      sealed<10>(wv::NavigationStartingArgsVtbl{unknown<wv::NavigationStartingArgs>(),
                                                [](wv::NavigationStartingArgs* self, LPWSTR* out) -> HRESULT {
                                                  *out = task_string(reinterpret_cast<NavigationArgs*>(self)->uri);
                                                  return S_OK;
                                                },
                                                {},
                                                [](wv::NavigationStartingArgs* self, BOOL cancel) -> HRESULT {
                                                  reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
                                                  return S_OK;
                                                },
                                                nullptr});
  args->iface.vtbl = vtbl;
  session->on_navigation->vtbl->Invoke(session->on_navigation, &session->webview.iface, &args->iface);
  record("navigation " + utf8(uri) + " cancel=" + std::to_string(args->cancel));
}

// Builds bridge JSON by plain concatenation, so token and name must contain no quote and args must
// already be JSON. E.g. call(5, "t", "window:is_fullscreen") gives
// {"id":5,"token":"t","name":"window:is_fullscreen","args":{}}.
std::string call(int id, const std::string& token, const std::string& name, const std::string& args = "{}") {
  return "{\"id\":" + std::to_string(id) + ",\"token\":\"" + token + "\",\"name\":\"" + name + "\",\"args\":" + args +
         "}";
}

void run_step() {
  const std::wstring start = std::wstring(kOrigin) + L"/index.html";
  const std::string& token = session->token;
  // Post-increment: this call runs the old value while session->step already names the next case.
  const int step = session->step++;
  switch (step) {
    case 0: start_navigation(start); break;
    case 1: request_resource(start); break;
    case 2: request_resource(std::wstring(kOrigin) + L"/login"); break;
    // Message steps return without scheduling; the window's reply schedules the next step through
    // PostWebMessageAsJson.
    case 3: post_message(start, call(1, token, "get_app_version")); return;
    // A fixed token in place of the one read from the script, for a call that must fail the token
    // check.
    case 4: post_message(start, call(2, "0000000000000000000000000000dead", "get_app_version")); return;
    // The right token sent from kForeign, so only the source origin differs from step 3.
    case 5: post_message(kForeign, call(3, token, "get_app_version")); return;
    case 6: post_message(start, call(4, token, "window:set_fullscreen", "{\"fullscreen\":true}")); return;
    case 7: post_message(start, call(5, token, "window:is_fullscreen")); return;
    case 8: post_message(start, call(6, token, "window:set_fullscreen", "{\"fullscreen\":false}")); return;
    case 9: post_message(start, call(7, token, "window:set_title", "{\"title\":\"x\"}")); return;
    case 10:
      ask_permission(start, wv::kPermissionMicrophone);
      ask_permission(kForeign, wv::kPermissionMicrophone);
      ask_permission(start, 3);  // a kind the window never grants
      break;
    case 11: open_new_window(L"https://example.com/help"); break;
    case 12: start_navigation(L"https://example.org/elsewhere"); break;
    case 13: start_navigation(L"file:///C:/windows/win.ini"); break;
    // From step 14 on, the window is asked to close and nothing more is scheduled.
    default:
      record("closing the window");
      ::PostMessageW(session->parent, WM_CLOSE, 0, 0);
      return;
  }
  // Non-message steps schedule the next one at once.
  schedule();
}

// ---- the runtime's own objects ------------------------------------------------------------
void build_session() {
  session = new Session;
  session->environment.iid = wv::kIidEnvironment;
  // The environment answers controller creation, response creation and its version; every other
  // slot traps.
  session->environment.iface.vtbl = sealed<0>(wv::EnvironmentVtbl{
      unknown<wv::Environment>(),
      [](wv::Environment*, HWND parent, wv::ControllerCompletedHandler* handler) -> HRESULT {
        session->parent = parent;
        // Logs whether parent is a live window, so the test sees the controller attached to a real
        // HWND.
        record(std::string("create controller parent=") + (::IsWindow(parent) ? "window" : "none"));
        // Static because the timer callback below must be capture-less to convert to a TIMERPROC.
        static wv::ControllerCompletedHandler* pending = nullptr;
        keep(pending, handler);
        ::SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
          ::KillTimer(nullptr, id);
          // Completion is delivered later, from the window's message loop, with S_OK and the
          // controller.
          pending->vtbl->Invoke(pending, S_OK, &session->controller.iface);
        });
        return S_OK;
      },
      [](wv::Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
         wv::WebResourceResponse** out) -> HRESULT {
        auto* response = new Response;
        response->iid = wv::kIidWebResourceResponse;
        static const auto* vtbl = sealed<6>(wv::WebResourceResponseVtbl{unknown<wv::WebResourceResponse>(), {}});
        response->iface.vtbl = vtbl;
        response->status = status;
        response->reason = reason != nullptr ? reason : L"";
        response->headers = headers != nullptr ? headers : L"";
        if (content != nullptr) {
          char buffer[65536];
          ULONG read = 0;
          // Reads the content stream in 64 KiB chunks until Read fails or returns 0 bytes; a null
          // stream leaves the body empty.
          while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0)
            response->body.append(buffer, read);
        }
        *out = &response->iface;
        return S_OK;
      },
      [](wv::Environment*, LPWSTR* out) -> HRESULT {
        *out = task_string(L"120.0.0.0");
        return S_OK;
      },
      {}});

  session->controller.iid = wv::kIidController;
  // The controller logs visibility, bounds and close; its getter returns the web view.
  session->controller.iface.vtbl =
      sealed<1>(wv::ControllerVtbl{unknown<wv::Controller>(),
                                   nullptr,
                                   [](wv::Controller*, BOOL visible) -> HRESULT {
                                     record("visible " + std::to_string(visible));
                                     return S_OK;
                                   },
                                   nullptr,
                                   [](wv::Controller*, RECT bounds) -> HRESULT {
                                     // Logs size only, e.g. RECT{0,0,800,600} is logged as "bounds
                                     // 800x600".
                                     record("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                                            std::to_string(bounds.bottom - bounds.top));
                                     return S_OK;
                                   },
                                   {},
                                   [](wv::Controller*) -> HRESULT {
                                     record("controller closed");
                                     return S_OK;
                                   },
                                   [](wv::Controller*, wv::WebView** out) -> HRESULT {
                                     // Counts a reference for the out pointer, as a COM getter
                                     // must.
                                     ++session->webview.refs;
                                     *out = &session->webview.iface;
                                     return S_OK;
                                   }});

  session->settings.iid = wv::kIidSettings;
  // Each setter logs its setting as 0 or 1 so the test can check what the window turned on or off.
  session->settings.iface.vtbl = sealed<3>(wv::SettingsVtbl{unknown<wv::Settings>(),
                                                            {},
                                                            [](wv::Settings*, BOOL on) -> HRESULT {
                                                              record("setting web_messages=" + std::to_string(on));
                                                              return S_OK;
                                                            },
                                                            {},
                                                            [](wv::Settings*, BOOL on) -> HRESULT {
                                                              record("setting status_bar=" + std::to_string(on));
                                                              return S_OK;
                                                            },
                                                            nullptr,
                                                            [](wv::Settings*, BOOL on) -> HRESULT {
                                                              record("setting devtools=" + std::to_string(on));
                                                              return S_OK;
                                                            },
                                                            {},
                                                            [](wv::Settings*, BOOL on) -> HRESULT {
                                                              record("setting host_objects=" + std::to_string(on));
                                                              return S_OK;
                                                            },
                                                            {}});

  session->webview.iid = wv::kIidWebView;
  // Filled by field name; fields left unset stay null and are trapped by sealed<2>.
  wv::WebViewVtbl web{};
  web.unknown = unknown<wv::WebView>();
  web.Settings = [](wv::WebView*, wv::Settings** out) -> HRESULT {
    ++session->settings.refs;
    *out = &session->settings.iface;
    return S_OK;
  };
  web.Source = [](wv::WebView*, LPWSTR* out) -> HRESULT {
    *out = task_string(std::wstring(kOrigin) + L"/index.html");
    return S_OK;
  };
  web.Navigate = [](wv::WebView*, LPCWSTR uri) -> HRESULT {
    record("navigate " + utf8(uri));
    // Only the first Navigate starts the sequence; once run_step has run, step is past 0 and later
    // navigations schedule nothing.
    if (session->step == 0) schedule();
    return S_OK;
  };
  web.add_NavigationStarting = [](wv::WebView*, wv::NavigationStartingHandler* h, wv::EventToken* t) -> HRESULT {
    keep(session->on_navigation, h);
    // Each event gets its own nonzero token value, 1 to 5.
    t->value = 1;
    return S_OK;
  };
  web.add_PermissionRequested = [](wv::WebView*, wv::PermissionRequestedHandler* h, wv::EventToken* t) -> HRESULT {
    keep(session->on_permission, h);
    t->value = 2;
    return S_OK;
  };
  // Takes the text between the marker and the next quote as the token, e.g. var token = "abcd";
  // gives "abcd" and logs "token=4 chars". Without the marker, at and end stay npos and the token
  // is left unchanged.
  web.AddScriptToExecuteOnDocumentCreated = [](wv::WebView*, LPCWSTR script, IUnknown*) -> HRESULT {
    const std::string text = utf8(script);
    const std::string marker = "var token = \"";
    const size_t at = text.find(marker);
    const size_t end = at == std::string::npos ? at : text.find('"', at + marker.size());
    if (end != std::string::npos) session->token = text.substr(at + marker.size(), end - at - marker.size());
    const bool posts = text.find("chrome.webview") != std::string::npos;
    const bool guards = text.find("location.origin !== \"https://app.kelvox.localhost\"") != std::string::npos;
    // Logs the token's length, never its value, along with whether the script posts messages and
    // guards its origin.
    record("script token=" + std::to_string(session->token.size()) + " chars posts=" + std::to_string(posts) +
           " origin_guard=" + std::to_string(guards));
    return S_OK;
  };
  web.PostWebMessageAsJson = [](wv::WebView*, LPCWSTR json) -> HRESULT {
    record("reply " + utf8(json));
    // A reply while nothing waits is only logged, so it cannot start a second chain of steps.
    if (session->waiting_for_reply) {
      session->waiting_for_reply = false;
      schedule();
    }
    return S_OK;
  };
  web.add_WebMessageReceived = [](wv::WebView*, wv::WebMessageReceivedHandler* h, wv::EventToken* t) -> HRESULT {
    keep(session->on_message, h);
    t->value = 3;
    return S_OK;
  };
  web.add_NewWindowRequested = [](wv::WebView*, wv::NewWindowRequestedHandler* h, wv::EventToken* t) -> HRESULT {
    keep(session->on_new_window, h);
    t->value = 4;
    return S_OK;
  };
  web.add_WebResourceRequested = [](wv::WebView*, wv::WebResourceRequestedHandler* h, wv::EventToken* t) -> HRESULT {
    keep(session->on_resource, h);
    t->value = 5;
    return S_OK;
  };
  // Each filter is logged with its context and kept in order for filtered.
  web.AddWebResourceRequestedFilter = [](wv::WebView*, LPCWSTR uri, int context) -> HRESULT {
    record("filter " + utf8(uri) + " context=" + std::to_string(context));
    session->filters.emplace_back(uri);
    return S_OK;
  };
  session->webview.iface.vtbl = sealed<2>(web);
}

}  // namespace

// Exported with C linkage, so the name in the DLL is exactly this, unmangled.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(BOOL checked, int runtime_type, LPCWSTR user_data_folder,
                                                IUnknown* options, wv::EnvironmentCompletedHandler* handler) {
  record("environment checked=" + std::to_string(checked) + " type=" + std::to_string(runtime_type) +
         " options=" + (options != nullptr ? "given" : "none") +
         " folder=" + utf8(user_data_folder != nullptr ? user_data_folder : L""));
  // A null handler is refused before any session state is built.
  if (handler == nullptr) return E_POINTER;
  // The session is built on the first call only; later calls reuse it.
  if (session == nullptr) build_session();
  // Static because the capture-less timer callback below has no other way to reach the handler.
  static wv::EnvironmentCompletedHandler* pending = nullptr;
  keep(pending, handler);
  // The environment is ready later, from the caller's message loop.
  ::SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    // The environment is delivered from the caller's message loop with S_OK, as a real completion
    // would.
    pending->vtbl->Invoke(pending, S_OK, &session->environment.iface);
  });
  return S_OK;
}
