#include "app/window_host.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <thread>

#include <kelvox/version.hpp>

#include "app/window_policy.hpp"
#include "bridge/bridge_protocol.hpp"
#include "bridge/bridge_router.hpp"
#include "bridge/facilities.hpp"
#include "config/app_config.hpp"
#include "core/app_paths.hpp"
#include "log/log_writer.hpp"
#include "update/install_layout.hpp"
#include "update/update_texts.hpp"
#include "update/updater.hpp"

namespace kelvox::app {
namespace {

constexpr std::string_view kStartedPrefix = "应用启动 version=";
constexpr std::string_view kCloseRequested = "窗口关闭请求，应用即将退出";
constexpr std::string_view kDestroyed = "窗口已销毁，应用退出";
constexpr std::string_view kAppModule = "app";

class WindowHost final : public bridge::FacilityTarget {
 public:
  WindowHost(AppContext context, commands::Dispatcher& dispatcher, std::shared_ptr<platform::UrlOpener> opener,
             Flavour flavour)
      : ctx_(std::move(context)),
        dispatcher_(dispatcher),
        opener_(std::move(opener)),
        flavour_(flavour),
        updater_(updater_config(ctx_, flavour)) {}

  int run() {
    create_web_context();
    create_window();
    setup_step();
    webkit_web_view_load_uri(view_, std::string(config::kStartUrl).c_str());
    gtk_main();
    return exit_code_;
  }

  // FacilityTarget
  void set_fullscreen(bool on) override {
    if (on) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    fullscreen_ = on;  // the state event follows; answer queries consistently meanwhile
  }
  bool is_fullscreen() override { return fullscreen_; }
  bool is_maximized() override { return gtk_window_is_maximized(window_) != FALSE; }
  bool is_visible() override { return gtk_widget_is_visible(GTK_WIDGET(window_)) != FALSE; }
  bool is_focused() override { return gtk_window_is_active(window_) != FALSE; }
  std::pair<int, int> inner_size() override {
    int w = 0;
    int h = 0;
    gtk_window_get_size(window_, &w, &h);
    return {w, h};
  }
  std::string title() override {
    const char* t = gtk_window_get_title(window_);
    return t != nullptr ? t : "";
  }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  }
  Result<std::monostate> open_url(const std::string& url) override { return opener_->open_url(url); }
  Result<std::monostate> reveal(const std::string& path) override { return opener_->reveal(path); }
  void exit_process(int code) override {
    exit_code_ = code;
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  // Starts the version `current` points at (the one just installed) when
  // this copy runs from an install prefix, else this same program. When it
  // cannot be started this window stays and the page hears why.
  Result<std::monostate> relaunch() override {
    const std::string target = update::relaunch_target(running_executable()).string();
    if (target.empty() || ::access(target.c_str(), X_OK) != 0)
      return fail(std::string(update::text::kRelaunchFailed) + "no program at " + target);
    char* argv[] = {const_cast<char*>(target.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      std::string cause = error != nullptr ? error->message : "unknown";
      g_clear_error(&error);
      return fail(std::string(update::text::kRelaunchFailed) + cause);
    }
    exit_process(0);
    return std::monostate{};
  }
  update::Updater* updater() override { return &updater_; }

 private:
  // The test build sends the update check to the test's own backend, like its relayed requests.
  static std::string update_endpoint(const std::string& configured, const Flavour& flavour) {
    return flavour.rewrite_update_endpoint != nullptr ? flavour.rewrite_update_endpoint(configured) : configured;
  }

  static update::UpdaterConfig updater_config(const AppContext& ctx, const Flavour& flavour) {
    update::UpdaterConfig config{update_endpoint(ctx.update.endpoint, flavour), ctx.update.public_key,
                                 std::string(flavour.version), running_executable(),
                                 kelvox::app_data_dir() / "updates"};
    // Plain http only to loopback, and only in the test build; packages only
    // from the endpoint's origin or the deployment's media origin.
    config.transport.allow_loopback_http = flavour.test_build;
    config.transport.media_origin = std::string(config::deployed_addresses().media_origin);
    return config;
  }

  static std::filesystem::path running_executable() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::filesystem::path(std::string(self, static_cast<size_t>(n))) : std::filesystem::path();
  }

  // ---- set-up ---------------------------------------------------------------
  void create_web_context() {
    const std::string data = kelvox::app_data_dir() / "webview";
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", (data + "/data").c_str(), "base-cache-directory", (data + "/cache").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    const std::string scheme(config::kScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &WindowHost::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (flavour_.test_build) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&WindowHost::on_automation_started), this);
    }
  }

  void create_window() {
    const auto& w = ctx_.window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(w.title).c_str());
    gtk_window_set_default_size(window_, w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, w.resizable);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(bridge::kHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&WindowHost::on_bridge_message), this);
    const std::string origin_pattern = std::string(config::kAppOrigin) + "/*";
    const gchar* allow[] = {origin_pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge::bridge_script(ctx_.bridge_token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, w.devtools);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (flavour_.mock_capture_devices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

    // The exam's spoken prompts start on their own as a section opens, long after the
    // learner's last click; WebKit's default lets only silent media do that.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", settings,
                                         "user-content-manager", content, "website-policies", policies,
                                         "is-controlled-by-automation", flavour_.test_build ? TRUE : FALSE, nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&WindowHost::on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(&WindowHost::on_permission_request), this);
    g_signal_connect(view_, "close", G_CALLBACK(&WindowHost::on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WindowHost::on_load_changed), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&WindowHost::on_window_state), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
  }

  // Writes the start-up entry and subscribes the window-event handler.
  void setup_step() {
    log::info(log::kHostModule, std::string(kStartedPrefix) + std::string(flavour_.version) +
                                    " log_dir=" + kelvox::path_to_text(kelvox::log_dir()));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowHost::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&WindowHost::on_destroy), this);
  }

  bool page_is_ours() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && config::is_app_origin(uri);
  }

  // ---- embedded assets ------------------------------------------------------
  static bool is_page_text(std::string_view mime) {
    return mime.starts_with("text/") || mime.find("javascript") != std::string_view::npos;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!config::is_app_origin(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    const assets::AssetEntry* entry = assets::resolve(*self->ctx_.assets, path != nullptr ? path : "/");
    g_free(path);
    auto body =
        entry != nullptr ? assets::contents(*self->ctx_.assets, *entry) : Result<std::string>(fail("not found"));
    if (body && self->flavour_.rewrite_page_text != nullptr && is_page_text(entry->mime)) {
      body = self->flavour_.rewrite_page_text(std::move(body).value());
    }
    if (!body) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes_owner = new std::string(std::move(body).value());
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_owner->data(), bytes_owner->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes_owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, entry->mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", self->ctx_.csp.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(config::kAppOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- host bridge ----------------------------------------------------------
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::string text;
  };

  static void send_reply(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    JSCContext* js = jsc_value_get_context(value);
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    const std::string text = raw != nullptr ? raw : "";
    g_free(raw);
    // Replies come at once or later from a worker; keep the reply alive until then.
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js)), {}};
    bridge::route_message(text, self->page_is_ours(),
                          bridge::RouteSetup{self->ctx_.bridge_token, self->flavour_.rewrite_args}, *self,
                          self->dispatcher_, [pending](std::uint64_t, std::string answer) {
                            pending->text = std::move(answer);
                            answer_later(pending);
                          });
    return TRUE;
  }

  // Hands a reply to the window's thread (at once when already on it).
  static void answer_later(PendingReply* pending) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* done = static_cast<PendingReply*>(p);
          send_reply(done->reply, done->js, done->text);
          return G_SOURCE_REMOVE;
        },
        pending,
        [](gpointer p) {
          auto* done = static_cast<PendingReply*>(p);
          webkit_script_message_reply_unref(done->reply);
          g_object_unref(done->js);
          delete done;
        });
  }

  // ---- navigation and permissions ---------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri != nullptr ? uri : "";
    switch (decide_navigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      case Navigation::Load: webkit_policy_decision_use(decision); return TRUE;
      case Navigation::OpenOutside:
        (void)self->opener_->open_url(target);  // starts the browser and returns
        break;
      case Navigation::Ignore: break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const Permission kind = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)    ? Permission::UserMedia
                            : WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request) ? Permission::DeviceInfo
                                                                                : Permission::Other;
    const char* page = webkit_web_view_get_uri(view);
    if (grant_permission(kind, page != nullptr ? page : "")) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }

  // ---- window events ----------------------------------------------------------
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    log::info(kAppModule, kCloseRequested);
    return FALSE;  // never veto the close
  }

  static void on_destroy(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    log::info(kAppModule, kDestroyed);
    self->window_ = nullptr;
    gtk_main_quit();
  }

  // window.close() or the automation session closing the page: a close request.
  static void on_view_close(WebKitWebView*, gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    if (self->window_ != nullptr) gtk_window_close(self->window_);
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WindowHost*>(self_ptr);
    if (event == WEBKIT_LOAD_FINISHED && self->flavour_.test_build) {
      std::fprintf(stderr, "kelvox-testapp: page loaded %s\n", webkit_web_view_get_uri(view));
      std::fflush(stderr);
    }
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
    return static_cast<WindowHost*>(self_ptr)->view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "kelvox-testapp");
    webkit_application_info_set_version(info, version::kMajor, version::kMinor, version::kPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&WindowHost::on_create_web_view), self_ptr);
  }

  AppContext ctx_;
  commands::Dispatcher& dispatcher_;
  std::shared_ptr<platform::UrlOpener> opener_;
  Flavour flavour_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  update::Updater updater_;
  bool fullscreen_ = false;
  int exit_code_ = 0;
};

}  // namespace

int run_window(AppContext context, commands::Dispatcher& dispatcher, std::shared_ptr<platform::UrlOpener> opener,
               Flavour flavour) {
  WindowHost host(std::move(context), dispatcher, std::move(opener), flavour);
  return host.run();
}

}  // namespace kelvox::app
