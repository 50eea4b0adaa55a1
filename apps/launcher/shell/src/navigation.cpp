// The page stays the launcher's own: it never leaves its origin, opens no
// window and is granted no permission.
#include <string>

#include "core.hpp"

namespace zolvantia::shell::detail {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    [[maybe_unused]] auto& core = *static_cast<Core*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (is_own_origin(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
#ifndef ZV_RELEASE
        if (core.foreign_once && *core.foreign_once == address) {
            core.foreign_once.reset();
            webkit_policy_decision_use(decision);
            return TRUE;
        }
#endif
    }
    // Leaving the page or opening a window is refused. Outside links reach the
    // user's programs through the injected click handler, never from here.
#ifndef ZV_RELEASE
    core.refused.push_back(address);
#endif
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
#ifndef ZV_RELEASE
    auto& core = *static_cast<Core*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    core.refused.push_back(uri ? uri : "");
#else
    (void)action;
    (void)data;
#endif
    return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

void connect_navigation(Core& core, PageView& page) {
    g_signal_connect(page.view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
    g_signal_connect(page.view, "create", G_CALLBACK(on_create), &core);
    g_signal_connect(page.view, "permission-request", G_CALLBACK(on_permission_request), &core);
}

}  // namespace zolvantia::shell::detail
