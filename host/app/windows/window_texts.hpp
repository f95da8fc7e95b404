#pragma once
// The Windows window's own texts (its message boxes and log lines).
#include <string_view>

namespace kelvox::app::windows_text_of {

// Shown in a message box when no usable browser runtime is installed; the
// program then ends with status 1.
inline constexpr std::string_view kMissingWebviewTitle = "Kelvox";
inline constexpr std::string_view kMissingWebview =
    "Kelvox 需要 Microsoft Edge WebView2 运行时，但在这台电脑上没有找到可用的版本（最低 86.0.616.0）。\n"
    "请从下面的页面下载并安装 WebView2 运行时，然后重新启动 Kelvox：\n"
    "https://developer.microsoft.com/microsoft-edge/webview2/";
inline constexpr std::string_view kWebviewFailed = "Kelvox 无法启动浏览器组件：";

// Log lines (module "app").
inline constexpr std::string_view kRuntimeMissingLog = "未找到可用的 WebView2 运行时: ";
inline constexpr std::string_view kRuntimeLoadedLog = "WebView2 运行时: ";
inline constexpr std::string_view kWebviewFailedLog = "WebView2 启动失败: ";

}  // namespace kelvox::app::windows_text_of
