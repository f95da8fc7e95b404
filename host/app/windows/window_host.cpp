// The Windows main window: a Win32 frame with the browser runtime's view in
// it. Every decision is the shared code's (window_policy, the bridge router,
// the facility allow-list); this file only moves messages between the runtime
// and those rules.
#include "app/window_host.hpp"

// clang-format off
#include <windows.h>
#include <shlwapi.h>
// clang-format on

#include <cstdio>
#include <memory>
#include <string>

#include "app/window_policy.hpp"
#include "app/windows/com_handler.hpp"
#include "app/windows/window_texts.hpp"
#include "bridge/bridge_protocol.hpp"
#include "bridge/bridge_router.hpp"
#include "config/app_config.hpp"
#include "core/app_paths.hpp"
#include "core/windows_text.hpp"
#include "log/log_writer.hpp"
#include "platform/windows/webview2_runtime.hpp"
#include "update/update_texts.hpp"
#include "update/updater.hpp"

namespace kelvox::app {
namespace win {

// Copies the runtime-allocated text into a std::wstring and then frees the original, so callers
// never free it themselves. A null pointer, which the runtime leaves when a getter fails or has
// nothing, yields an empty string.
std::wstring take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring out(text);
  ::CoTaskMemFree(text);
  return out;
}

}  // namespace win

namespace {

namespace wv = webview2;
using windows_text::narrow;
using windows_text::widen;

constexpr std::string_view kStartedPrefix = "应用启动 version=";
constexpr std::string_view kCloseRequested = "窗口关闭请求，应用即将退出";
constexpr std::string_view kDestroyed = "窗口已销毁，应用退出";
constexpr std::string_view kAppModule = "app";
constexpr wchar_t kWindowClass[] = L"KelvoxMainWindow";
// The receiver takes ownership of the string and deletes it. A poster whose PostMessageW fails
// keeps ownership and must delete it itself.
constexpr UINT kReplyMessage = WM_APP + 1;  // lParam: std::string* to post to the page

// Callers name all three template arguments, because a lambda cannot be deduced into
// std::function. The result carries the single reference from make, which the caller must release
// once it has handed the pointer to the runtime.
template <class A, class B, class Interface>
Interface* handler(const GUID& iid, std::function<HRESULT(A, B)> fn) {
  return win::ComHandler<Interface, A, B>::make(iid, std::move(fn));
}

// Starts with a MAX_PATH buffer and doubles it (260, 520, 1040, ...) for as long as the path fills
// it. GetModuleFileNameW reports truncation by returning the full buffer size, so only n < size
// proves the whole path fit. Answers an empty path when the call fails.
std::filesystem::path running_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// In the test flavour the text goes to report_message and no modal box blocks the thread.
// Otherwise every message shown here uses the missing-runtime title.
void show_message(const Flavour& flavour, std::string_view text) {
  if (flavour.report_message != nullptr) {
    flavour.report_message(text);
    return;
  }
  ::MessageBoxW(nullptr, widen(text).c_str(), widen(windows_text_of::kMissingWebviewTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// Acts as the bridge's FacilityTarget: page requests routed through bridge::route_message call
// back into the overrides below. Every method runs on the window's thread except the reply
// callback built in on_message.
class WindowHost final : public bridge::FacilityTarget {
 public:
  // The updater_ initializer reads ctx_, so updater_ must stay declared after ctx_. The update
  // endpoint is passed through the flavour's rewrite before the updater sees it.
  WindowHost(AppContext context, commands::Dispatcher& dispatcher, std::shared_ptr<platform::UrlOpener> opener,
             Flavour flavour, platform::windows::LoadedRuntime runtime)
      : ctx_(std::move(context)),
        dispatcher_(dispatcher),
        opener_(std::move(opener)),
        flavour_(flavour),
        runtime_(std::move(runtime)),
        updater_(update::UpdaterConfig{update_endpoint(ctx_.update.endpoint, flavour), ctx_.update.public_key,
                                       std::string(flavour.version), running_executable(),
                                       kelvox::app_data_dir() / "updates"}) {}

  // Releases the references taken in the completion handlers and set_up_view, in the reverse order
  // of their creation. Any pointer that never arrived is still null and is skipped.
  ~WindowHost() override {
    if (webview_ != nullptr) webview_->vtbl->unknown.Release(webview_);
    if (controller_ != nullptr) controller_->vtbl->unknown.Release(controller_);
    if (environment_ != nullptr) environment_->vtbl->unknown.Release(environment_);
  }

  // A failure before the message loop returns 1 straight away. Once the loop runs, the result is
  // exit_code_, which exit_process or fatal set before destroying the window. Environment and
  // controller creation finish asynchronously inside this loop.
  int run() {
    if (!create_window()) return 1;
    log::info(log::kHostModule, std::string(kStartedPrefix) + std::string(flavour_.version) +
                                    " log_dir=" + kelvox::path_to_text(kelvox::log_dir()));
    log::info(kAppModule, std::string(windows_text_of::kRuntimeLoadedLog) + narrow(runtime_.choice.dll.wstring()));
    if (!start_environment()) return 1;
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; the > 0 test ends the loop in both cases.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    return exit_code_;
  }

  // ---- facilities -------------------------------------------------------------
  void set_fullscreen(bool on) override {
    // A repeated request for the current state returns here. Without this check, a second "on"
    // would overwrite the saved placement with the fullscreen one, and restoring would then keep
    // the window full-screen.
    if (on == fullscreen_) return;
    if (on) {
      saved_placement_.length = sizeof saved_placement_;
      ::GetWindowPlacement(hwnd_, &saved_placement_);
      MONITORINFO monitor{sizeof monitor, {}, {}, 0};
      ::GetMonitorInfoW(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
      // Removing the caption and border styles lets the window cover the whole monitor rectangle,
      // taskbar area included. SWP_FRAMECHANGED makes Windows apply the changed style.
      const LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
      ::SetWindowLongPtrW(hwnd_, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
      const RECT& r = monitor.rcMonitor;
      ::SetWindowPos(hwnd_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else {
      // Puts back the frame styles removed on entry, then the placement saved then, which also
      // restores a maximized or minimized state.
      const LONG_PTR style = ::GetWindowLongPtrW(hwnd_, GWL_STYLE);
      ::SetWindowLongPtrW(hwnd_, GWL_STYLE, style | WS_OVERLAPPEDWINDOW);
      ::SetWindowPlacement(hwnd_, &saved_placement_);
      ::SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    fullscreen_ = on;
  }
  bool is_fullscreen() override { return fullscreen_; }
  bool is_maximized() override { return ::IsZoomed(hwnd_) != FALSE; }
  bool is_visible() override { return ::IsWindowVisible(hwnd_) != FALSE; }
  bool is_focused() override { return ::GetForegroundWindow() == hwnd_; }
  // The page expects logical pixels, so the physical client size is scaled to 96 dpi. For example,
  // a client area 1500 pixels wide at 144 dpi reports 1500*96/144 = 1000.
  std::pair<int, int> inner_size() override {
    RECT r{};
    ::GetClientRect(hwnd_, &r);
    const int dpi = window_dpi();
    return {::MulDiv(r.right - r.left, 96, dpi), ::MulDiv(r.bottom - r.top, 96, dpi)};
  }
  // Titles longer than 255 characters come back cut, and a failing call yields an empty string.
  std::string title() override {
    wchar_t text[256] = {};
    const int n = ::GetWindowTextW(hwnd_, text, 256);
    return narrow(std::wstring_view(text, static_cast<size_t>(n > 0 ? n : 0)));
  }
  void toggle_maximize() override { ::ShowWindow(hwnd_, ::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE); }
  Result<std::monostate> open_url(const std::string& url) override { return opener_->open_url(url); }
  Result<std::monostate> reveal(const std::string& path) override { return opener_->reveal(path); }
  // Storing the code before DestroyWindow matters: WM_DESTROY passes exit_code_ to
  // PostQuitMessage, and run returns that value. Once the window is gone, later calls only change
  // the stored code.
  void exit_process(int code) override {
    exit_code_ = code;
    if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  }
  // The installer puts the new version where this one is: start the program
  // at the same path again. When it cannot be started this window stays and
  // the page hears why.
  Result<std::monostate> relaunch() override {
    // The command line holds the path in quotes, so a path containing spaces stays one argument.
    // CreateProcessW may write into that buffer, hence the non-const std::wstring.
    const auto self = running_executable();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + self.wstring() + L"\"";
    if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
      return fail(std::string(update::text::kRelaunchFailed) + "error " + std::to_string(::GetLastError()));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // The new process is not waited for, and both handles are closed at once. Destroying this
    // window then ends this process with status 0.
    exit_process(0);
    return std::monostate{};
  }
  update::Updater* updater() override { return &updater_; }

 private:
  static std::string update_endpoint(const std::string& configured, const Flavour& flavour) {
    return flavour.rewrite_update_endpoint != nullptr ? flavour.rewrite_update_endpoint(configured) : configured;
  }

  // GetDpiForWindow is looked up at run time and the lookup is cached in a static. Where it is
  // missing, before the window exists, or when it answers 0, the scale is 96 dpi, that is, 1:1.
  int window_dpi() const {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto get = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = get != nullptr && hwnd_ != nullptr ? get(hwnd_) : 96;
    return dpi > 0 ? static_cast<int>(dpi) : 96;
  }

  // ---- the frame ----------------------------------------------------------------
  bool create_window() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &WindowHost::window_proc;
    cls.hInstance = instance;
    // Loads the icon from resource id 1 of the executable.
    cls.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    cls.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = kWindowClass;
    ::RegisterClassExW(&cls);
    const auto& w = ctx_.window;
    // A fixed-size window loses the sizing border and the maximize box.
    const DWORD style = w.resizable ? WS_OVERLAPPEDWINDOW : (WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME & ~WS_MAXIMIZEBOX);
    // Converts the configured inner size into the outer frame size for this style. For example,
    // 1000×700 becomes 1000×700 plus the caption and borders.
    RECT frame{0, 0, w.width, w.height};
    ::AdjustWindowRectEx(&frame, style, FALSE, 0);
    // Passing this as the creation parameter lets window_proc link the HWND to this object at
    // WM_NCCREATE.
    hwnd_ = ::CreateWindowExW(0, kWindowClass, widen(w.title).c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (hwnd_ == nullptr) return false;
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::UpdateWindow(hwnd_);
    return true;
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // Stores this in the window's user data for all later messages. WM_GETMINMAXINFO arrives
    // before WM_NCCREATE, so for that first call self is still null and the default procedure
    // answers.
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowHost*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_SIZE: self->fit_view(); return 0;
      case WM_GETMINMAXINFO: {
        // The minimum inner size, in logical pixels, as a frame size.
        const auto& w = self->ctx_.window;
        const int dpi = self->window_dpi();
        RECT frame{0, 0, ::MulDiv(w.min_width, dpi, 96), ::MulDiv(w.min_height, dpi, 96)};
        ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE, 0);
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        // While full-screen, the system's default minimum is left in place.
        if (!self->fullscreen_) {
          info->ptMinTrackSize.x = frame.right - frame.left;
          info->ptMinTrackSize.y = frame.bottom - frame.top;
        }
        return 0;
      }
      case WM_CLOSE:
        log::info(kAppModule, kCloseRequested);  // never vetoed
        ::DestroyWindow(hwnd);
        return 0;
      // WM_DESTROY comes both from WM_CLOSE and from exit_process. Closing the controller stops
      // the view, and clearing hwnd_ makes fit_view, create_controller and later exit_process
      // calls do nothing.
      case WM_DESTROY:
        log::info(kAppModule, kDestroyed);
        if (self->controller_ != nullptr) self->controller_->vtbl->Close(self->controller_);
        self->hwnd_ = nullptr;
        ::PostQuitMessage(self->exit_code_);
        return 0;
      case kReplyMessage: {
        // Takes back ownership of the string posted by the reply callback, so it is freed even
        // when the view is already gone.
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
        if (self->webview_ != nullptr) self->webview_->vtbl->PostWebMessageAsJson(self->webview_, widen(*text).c_str());
        return 0;
      }
      default: return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  void fit_view() {
    if (controller_ == nullptr || hwnd_ == nullptr) return;
    RECT bounds{};
    ::GetClientRect(hwnd_, &bounds);
    controller_->vtbl->SetBounds(controller_, bounds);
  }

  // Logs and shows the failing step with its HRESULT, then ends the window with status 1. The cast
  // to unsigned long prints a negative HRESULT as eight hex digits.
  void fatal(std::string_view what, HRESULT code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(code));
    const std::string detail = std::string(what) + " (" + hex + ")";
    log::error(kAppModule, std::string(windows_text_of::kWebviewFailedLog) + detail);
    show_message(flavour_, std::string(windows_text_of::kWebviewFailed) + detail);
    exit_process(1);
  }

  // ---- the runtime ----------------------------------------------------------------
  bool start_environment() {
    // The runtime's profile lives under the app data directory. A failure to create the folder is
    // ignored here; the runtime call then reports any resulting problem.
    const std::filesystem::path data = kelvox::app_data_dir() / "webview";
    std::error_code ec;
    std::filesystem::create_directories(data, ec);
    auto* done = handler<HRESULT, wv::Environment*, wv::EnvironmentCompletedHandler>(
        wv::kIidEnvironmentCompletedHandler, [this](HRESULT code, wv::Environment* environment) {
          if (FAILED(code) || environment == nullptr) {
            fatal("environment", FAILED(code) ? code : E_POINTER);
            return S_OK;
          }
          // The environment passed to the handler is only valid during the call, so a reference is
          // taken before it is stored.
          environment->vtbl->unknown.AddRef(environment);
          environment_ = environment;
          create_controller();
          return S_OK;
        });
    // Completion is asynchronous and arrives through the message loop, so a success code here only
    // means the request started.
    const HRESULT code = runtime_.create_environment(TRUE, runtime_.choice.runtime_type, data.c_str(), nullptr, done);
    // Drops the reference from handler(); by COM rules the runtime holds its own reference while
    // it keeps the handler.
    win::ComHandler<wv::EnvironmentCompletedHandler, HRESULT, wv::Environment*>::release(done);
    if (FAILED(code)) {
      fatal("CreateWebViewEnvironmentWithOptionsInternal", code);
      return false;
    }
    return true;
  }

  void create_controller() {
    // The window may already be destroyed when the environment arrives, for example if the user
    // closed it early; then no controller is requested.
    if (hwnd_ == nullptr) return;
    auto* done = handler<HRESULT, wv::Controller*, wv::ControllerCompletedHandler>(
        wv::kIidControllerCompletedHandler, [this](HRESULT code, wv::Controller* controller) {
          if (FAILED(code) || controller == nullptr) {
            fatal("controller", FAILED(code) ? code : E_POINTER);
            return S_OK;
          }
          controller->vtbl->unknown.AddRef(controller);
          controller_ = controller;
          set_up_view();
          return S_OK;
        });
    const HRESULT code = environment_->vtbl->CreateCoreWebView2Controller(environment_, hwnd_, done);
    win::ComHandler<wv::ControllerCompletedHandler, HRESULT, wv::Controller*>::release(done);
    if (FAILED(code)) fatal("CreateCoreWebView2Controller", code);
  }

  template <class Handler, class Args, class Add>
  void subscribe(const GUID& iid, Add add, std::function<HRESULT(wv::WebView*, Args*)> fn) {
    auto* h = handler<wv::WebView*, Args*, Handler>(iid, std::move(fn));
    // The event token is dropped, so the subscription lasts as long as the view itself.
    wv::EventToken token{};
    (webview_->vtbl->*add)(webview_, h, &token);
    win::ComHandler<Handler, wv::WebView*, Args*>::release(h);
  }

  void set_up_view() {
    // The reference returned through the out parameter is the one the destructor releases.
    if (FAILED(controller_->vtbl->CoreWebView2(controller_, &webview_)) || webview_ == nullptr) {
      fatal("CoreWebView2", E_POINTER);
      return;
    }
    wv::Settings* settings = nullptr;
    // Web messages carry the bridge, and host objects stay off. Developer tools are enabled only
    // in the test flavour.
    if (SUCCEEDED(webview_->vtbl->Settings(webview_, &settings)) && settings != nullptr) {
      settings->vtbl->SetIsWebMessageEnabled(settings, TRUE);
      settings->vtbl->SetAreHostObjectsAllowed(settings, FALSE);
      settings->vtbl->SetIsStatusBarEnabled(settings, FALSE);
      settings->vtbl->SetAreDevToolsEnabled(settings, flavour_.test_build ? TRUE : FALSE);
      settings->vtbl->unknown.Release(settings);
    }
    // Only requests to the app origin raise on_resource; requests elsewhere go to the network as
    // usual.
    const std::wstring filter = widen(std::string(config::kAppOrigin) + "/*");
    webview_->vtbl->AddWebResourceRequestedFilter(webview_, filter.c_str(), wv::kResourceContextAll);
    subscribe<wv::WebResourceRequestedHandler, wv::WebResourceRequestedArgs>(
        wv::kIidWebResourceRequestedHandler, &wv::WebViewVtbl::add_WebResourceRequested,
        [this](wv::WebView*, wv::WebResourceRequestedArgs* args) { return on_resource(args); });
    subscribe<wv::WebMessageReceivedHandler, wv::WebMessageReceivedArgs>(
        wv::kIidWebMessageReceivedHandler, &wv::WebViewVtbl::add_WebMessageReceived,
        [this](wv::WebView*, wv::WebMessageReceivedArgs* args) { return on_message(args); });
    subscribe<wv::PermissionRequestedHandler, wv::PermissionRequestedArgs>(
        wv::kIidPermissionRequestedHandler, &wv::WebViewVtbl::add_PermissionRequested,
        [](wv::WebView*, wv::PermissionRequestedArgs* args) { return on_permission(args); });
    subscribe<wv::NewWindowRequestedHandler, wv::NewWindowRequestedArgs>(
        wv::kIidNewWindowRequestedHandler, &wv::WebViewVtbl::add_NewWindowRequested,
        [this](wv::WebView*, wv::NewWindowRequestedArgs* args) { return on_new_window(args); });
    subscribe<wv::NavigationStartingHandler, wv::NavigationStartingArgs>(
        wv::kIidNavigationStartingHandler, &wv::WebViewVtbl::add_NavigationStarting,
        [this](wv::WebView*, wv::NavigationStartingArgs* args) { return on_navigation(args); });
    // The bridge script is registered before Navigate, so it runs in the start page and in every
    // document created after it.
    const std::wstring script =
        widen(bridge::bridge_script(ctx_.bridge_token, bridge::Transport::PostedMessages, config::kAppOrigin));
    webview_->vtbl->AddScriptToExecuteOnDocumentCreated(webview_, script.c_str(), nullptr);
    controller_->vtbl->SetIsVisible(controller_, TRUE);
    fit_view();
    // Visibility and bounds are set first, so the first page draws at the full client size.
    webview_->vtbl->Navigate(webview_, widen(config::kStartUrl).c_str());
  }

  // ---- embedded assets ------------------------------------------------------------
  static bool is_page_text(std::string_view mime) {
    return mime.starts_with("text/") || mime.find("javascript") != std::string_view::npos;
  }

  HRESULT on_resource(wv::WebResourceRequestedArgs* args) {
    wv::WebResourceRequest* request = nullptr;
    // Leaving the response unset lets the runtime handle the request itself.
    if (FAILED(args->vtbl->Request(args, &request)) || request == nullptr) return S_OK;
    LPWSTR raw = nullptr;
    request->vtbl->Uri(request, &raw);
    request->vtbl->unknown.Release(request);
    const std::string uri = narrow(win::take_string(raw));
    // A second check on the origin, because the filter is a wildcard pattern and this handler
    // serves only our own assets.
    if (!config::is_app_origin(uri)) return S_OK;  // not ours: the runtime goes on as usual

    const assets::AssetEntry* entry = assets::resolve(*ctx_.assets, asset_path_of(uri));
    // A missing asset and an unreadable one both end as a failed result and a 404. A successful
    // body implies a non-null entry, which the later entry->mime reads rely on.
    auto body = entry != nullptr ? assets::contents(*ctx_.assets, *entry) : Result<std::string>(fail("not found"));
    if (body && flavour_.rewrite_page_text != nullptr && is_page_text(entry->mime)) {
      body = flavour_.rewrite_page_text(std::move(body).value());
    }
    const int status = body ? 200 : 404;
    const std::string content = body ? std::move(body).value() : std::string();
    // The CSP and the CORS header go on every response, 404s included; a 404 has an empty body
    // typed as plain text.
    std::string headers = "Content-Type: " + std::string(body ? entry->mime : "text/plain; charset=utf-8") + "\r\n";
    headers += "Content-Security-Policy: " + ctx_.csp + "\r\n";
    headers += "Access-Control-Allow-Origin: " + std::string(config::kAppOrigin);
    // SHCreateMemStream copies the bytes, so content can be destroyed when this function returns.
    // The stream reference is released once the response holds it.
    IStream* stream =
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(content.data()), static_cast<UINT>(content.size()));
    wv::WebResourceResponse* response = nullptr;
    const HRESULT made = environment_->vtbl->CreateWebResourceResponse(
        environment_, stream, status, status == 200 ? L"OK" : L"Not Found", widen(headers).c_str(), &response);
    if (stream != nullptr) stream->Release();
    if (SUCCEEDED(made) && response != nullptr) {
      args->vtbl->SetResponse(args, response);
      response->vtbl->unknown.Release(response);
    }
    return S_OK;
  }

  // ---- host bridge ----------------------------------------------------------------
  HRESULT on_message(wv::WebMessageReceivedArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    args->vtbl->Source(args, &source);
    // A message that is not a string becomes empty text, which route_message then receives.
    const bool is_text = SUCCEEDED(args->vtbl->TryGetWebMessageAsString(args, &text));
    const std::string from = narrow(win::take_string(source));
    const std::string message = is_text ? narrow(win::take_string(text)) : std::string();
    // Messages reach this event from the top-level document only; its address must be ours.
    const HWND target = hwnd_;
    // route_message receives the origin check as a flag and calls back either into this object's
    // facilities or into the dispatcher. The reply lambda captures only the HWND, never this.
    bridge::route_message(message, config::is_app_origin(from),
                          bridge::RouteSetup{ctx_.bridge_token, flavour_.rewrite_args}, *this, dispatcher_,
                          [target](std::uint64_t id, std::string reply) {
                            // Task commands answer from a worker: the page is reached from the window's thread.
                            auto* posted = new std::string(bridge::posted_reply(id, reply));
                            // Posting fails when the window no longer exists, and then the string
                            // stays with the sender.
                            if (!::PostMessageW(target, kReplyMessage, 0, reinterpret_cast<LPARAM>(posted))) {
                              delete posted;  // the window is gone
                            }
                          });
    return S_OK;
  }

  // ---- navigation and permissions ---------------------------------------------------
  static HRESULT on_permission(wv::PermissionRequestedArgs* args) {
    LPWSTR raw = nullptr;
    int kind = 0;
    args->vtbl->Uri(args, &raw);
    args->vtbl->PermissionKind(args, &kind);
    const std::string uri = narrow(win::take_string(raw));
    // Only the microphone is recognised. Every other kind, camera included, counts as Other and is
    // therefore denied.
    const Permission permission = kind == wv::kPermissionMicrophone ? Permission::UserMedia : Permission::Other;
    args->vtbl->SetState(args, grant_permission(permission, uri) ? wv::kPermissionAllow : wv::kPermissionDeny);
    return S_OK;
  }

  HRESULT on_new_window(wv::NewWindowRequestedArgs* args) {
    LPWSTR raw = nullptr;
    args->vtbl->Uri(args, &raw);
    const std::string uri = narrow(win::take_string(raw));
    // Marking the request handled stops the runtime from opening its own window in every case. A
    // web address is passed to the system browser, and our own origin gives Ignore.
    args->vtbl->SetHandled(args, TRUE);  // no second window, ever
    if (decide_navigation(uri, true) == Navigation::OpenOutside) (void)opener_->open_url(uri);
    return S_OK;
  }

  HRESULT on_navigation(wv::NavigationStartingArgs* args) {
    LPWSTR raw = nullptr;
    args->vtbl->Uri(args, &raw);
    const std::string uri = narrow(win::take_string(raw));
    // Load lets the navigation go on. Both other outcomes cancel it, and OpenOutside first hands
    // the address to the system browser. The opener's result is dropped either way.
    switch (decide_navigation(uri, false)) {
      case Navigation::Load: return S_OK;
      case Navigation::OpenOutside: (void)opener_->open_url(uri); break;
      case Navigation::Ignore: break;
    }
    args->vtbl->SetCancel(args, TRUE);
    return S_OK;
  }

  AppContext ctx_;
  commands::Dispatcher& dispatcher_;
  std::shared_ptr<platform::UrlOpener> opener_;
  Flavour flavour_;
  platform::windows::LoadedRuntime runtime_;
  update::Updater updater_;
  HWND hwnd_ = nullptr;
  // All three pointers stay null until their asynchronous step succeeds. Every user checks for
  // null, because events and messages can arrive before then.
  wv::Environment* environment_ = nullptr;
  wv::Controller* controller_ = nullptr;
  wv::WebView* webview_ = nullptr;
  // Valid only while fullscreen_ is true; set_fullscreen fills it on entry.
  WINDOWPLACEMENT saved_placement_{};
  bool fullscreen_ = false;
  // The status run returns and that WM_DESTROY passes to PostQuitMessage; exit_process and fatal
  // set it.
  int exit_code_ = 0;
};

}  // namespace

int run_window(AppContext context, commands::Dispatcher& dispatcher, std::shared_ptr<platform::UrlOpener> opener,
               Flavour flavour) {
  // Without a usable runtime no window is created: the user is told, and the status is 1.
  auto runtime = platform::windows::load_runtime();
  if (!runtime) {
    log::error(kAppModule, std::string(windows_text_of::kRuntimeMissingLog) + runtime.error());
    show_message(flavour, windows_text_of::kMissingWebview);
    return 1;
  }
  // The runtime's COM objects need a single-threaded apartment on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int code = 0;
  {
    // The inner scope destroys the host, and with it its runtime references, before COM is
    // uninitialized.
    WindowHost host(std::move(context), dispatcher, std::move(opener), flavour, std::move(runtime).value());
    code = host.run();
  }
  // Uninitializes only after a successful init, S_FALSE included, which still counts as one
  // initialization.
  if (SUCCEEDED(com)) ::CoUninitialize();
  return code;
}

}  // namespace kelvox::app
