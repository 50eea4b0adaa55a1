#pragma once

// How the launcher starts WebKitGTK, in one place: the environment and GTK's
// start in the window's process, and the web context and view settings of its
// page. The host uses it, and so does the benchmarks' floor, which is only a
// floor when WebKitGTK starts there as it does here.

#include <webkit2/webkit2.h>

namespace zolvantia::shell {

// GTK started once for the process, with the environment the window needs.
bool start_gtk();
// Whether the launcher set the interpreter variable itself; then it keeps it to
// itself.
bool run_pages_in_interpreter();
inline constexpr const char* kInterpreterVariable = "JSC_useJIT";

// A new web context for the page (the caller owns the reference): no storage,
// WebKit's own memory release in the page's process, looked at every
// `memory_poll_seconds`, and the document browser's cache. GTK is asked for the
// dark theme first, which the page's process learns as it starts.
WebKitWebContext* new_page_context(double memory_poll_seconds);

// A new view of the page in `context`, with its settings: drawn on the CPU, on
// the page's own colour until the page draws. `content` may be null. Floating,
// like any new widget.
WebKitWebView* new_page_view(WebKitWebContext* context, WebKitUserContentManager* content,
                             bool developer_extras);

}  // namespace zolvantia::shell
