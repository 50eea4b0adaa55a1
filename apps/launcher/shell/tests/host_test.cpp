// The host with a real window under the test display: the embedded page build,
// a fake command handler, the bridge both ways, the scheme and the navigation
// rules. Run with LeakSanitizer's leak check off: GTK keeps memory for good.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/asset_store.hpp"
#include "shell/host.hpp"
#include "testsupport/patience.hpp"
#include "testsupport/processes.hpp"

namespace zolvantia::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = testsupport::patience;

// Russian text with the marks a back-end message may carry, and the
// characters that would break a script if they were pasted in unescaped.
const std::string kFailure =
    "Не удалось получить каталог сборок. Проверь интернет и нажми «Повторить запуск». "
    "\"quoted\" \\ back\nline\u2028sep </script>";

const char* const kBootstrap = R"({
  "version": "0.4.1", "development": false,
  "profile": {"id": "5f1e0c7a9b2d4e6f8a1b2c3d4e5f6a7b", "name": "Steve_Test"},
  "dataDirectory": "/home/player/.local/share/zolvantia/stable",
  "ramMb": 6144, "automaticMemory": false, "running": false, "localClient": false,
  "preparedProfiles": ["survival"], "updateRecovery": null,
  "authHost": "id.zolvantia.example", "registrationUrl": "https://id.zolvantia.example/register"
})";

const char* const kCatalog = R"({
  "servers": [
    {"id": "survival", "name": "Выживание", "description": "Ванильное выживание с друзьями",
     "tag": "1.21.1", "minecraft": "1.21.1", "loaderVersion": "21.1.252",
     "releaseId": "2026.12.1", "playable": true},
    {"id": "creative", "name": "Творчество", "description": "Строй без ограничений",
     "tag": "1.21.1", "minecraft": "1.21.1", "loaderVersion": "21.1.252",
     "releaseId": "2026.12.1", "playable": false}
  ],
  "offline": false
})";

// The events the page subscribes, in its order.
const std::vector<std::string> kPageEvents = {"launcher-update-progress", "client-memory",
                                              "installation-progress", "game-exited",
                                              "play-finished"};

struct Call {
    std::string command;
    std::string args;
};

// Answers like the back end would, some of it from other threads.
class FakeHandler final : public CommandHandler {
  public:
    ~FakeHandler() override {
        for (auto& worker : workers_)
            worker.join();
    }

    bool dispatch(std::string_view command, std::string_view args, Reply& reply) override {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back({std::string(command), std::string(args)});
        }
        if (command == "bootstrap")
            return reply.resolve(kBootstrap);
        if (command == "acknowledge_launcher_update")
            return reply.resolve("null");
        if (command == "load_catalog")
            return reply.resolve(kCatalog);
        if (command == "check_launcher_update") {
            return reply.resolve(R"({"version": "0.4.1", "available": false, "notes": ""})");
        }
        if (command == "auth_capabilities") {
            return reply.resolve(
                R"({"version": 1, "passwordRegistration": true, "discordEnabled": true})");
        }
        if (command == "echo" || command == "fail_exactly") {
            // Answered later from a thread of its own, as a command task would.
            std::lock_guard lock(mutex_);
            workers_.emplace_back([reply = std::move(reply), command = std::string(command),
                                   args = std::string(args)]() mutable {
                std::this_thread::sleep_for(20ms);
                if (command == "echo") {
                    reply.resolve(args);
                } else {
                    reply.reject(kFailure);
                }
            });
            return true;
        }
        if (command == "drop")
            return true;  // the reply ends unanswered
        if (command == "twice") {
            const bool first = reply.resolve("null");
            second_answer_taken_ = reply.reject("too late");
            return first;
        }
        if (command == "not_json")
            return reply.resolve("{oops");
        return false;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool called(std::string_view command) const {
        for (const auto& call : calls()) {
            if (call.command == command)
                return true;
        }
        return false;
    }

  private:
  public:
    bool second_answer_taken_ = false;

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::thread> workers_;
};

class RecordingOpener final : public platform::Opener {
  public:
    platform::Result<void> open_folder(const std::filesystem::path& folder) override {
        opened.push_back(folder.string());
        return {};
    }
    platform::Result<void> open_address(std::string_view address) override {
        opened.emplace_back(address);
        return {};
    }
    std::vector<std::string> opened;
};

// The code points of `text` as a JSON array, as the page would list them.
std::string code_points(const std::string& text) {
    glong count = 0;
    g_autofree gunichar* chars =
        g_utf8_to_ucs4(text.data(), static_cast<glong>(text.size()), nullptr, &count, nullptr);
    std::string out = "[";
    for (glong i = 0; i < count; ++i) {
        if (i)
            out += ",";
        out += std::to_string(chars[i]);
    }
    return out + "]";
}

// The shown window "main" of the host under test.
GtkWidget* shown_main_window() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        auto* widget = GTK_WIDGET(it->data);
        if (g_strcmp0(gtk_widget_get_name(widget), "main") == 0 && gtk_widget_get_visible(widget))
            found = widget;
    }
    g_list_free(windows);
    return found;
}

// The button with `label` inside `widget`, or null.
GtkWidget* find_button(GtkWidget* widget, std::string_view label) {
    if (GTK_IS_BUTTON(widget)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(widget));
        if (text && label == text)
            return widget;
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    struct Search {
        std::string_view label;
        GtkWidget* found = nullptr;
    } search{label};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto& s = *static_cast<Search*>(data);
            if (!s.found)
                s.found = find_button(child, s.label);
        },
        &search);
    return search.found;
}

// A press and release of the first mouse button at (x, y) of `target`, given to
// GTK as it gets them from the display server.
void click(GdkWindow* target, double x, double y) {
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// The player's click on the middle of `button`.
void click(GtkWidget* button) {
    click(gtk_button_get_event_window(GTK_BUTTON(button)),
          gtk_widget_get_allocated_width(button) / 2.0,
          gtk_widget_get_allocated_height(button) / 2.0);
}

// The first widget of `type` inside `widget`, or null.
GtkWidget* find_widget(GtkWidget* widget, GType type) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    struct Search {
        GType type;
        GtkWidget* found = nullptr;
    } search{type};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto& s = *static_cast<Search*>(data);
            if (!s.found)
                s.found = find_widget(child, s.type);
        },
        &search);
    return search.found;
}

// The centre of `widget` in its window's coordinates.
std::pair<int, int> centre_of(GtkWidget* widget) {
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget),
                                     gtk_widget_get_allocated_width(widget) / 2,
                                     gtk_widget_get_allocated_height(widget) / 2, &x, &y);
    return {x, y};
}

// The colour (0xRRGGBB) of a pixel of a picture.
std::uint32_t pixel(GdkPixbuf* picture, int x, int y) {
    const guchar* at = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                       x * gdk_pixbuf_get_n_channels(picture);
    return (std::uint32_t{at[0]} << 16) | (std::uint32_t{at[1]} << 8) | at[2];
}

// The colours of a grid of points across a picture, once each.
std::set<std::uint32_t> colours_across(GdkPixbuf* picture) {
    std::set<std::uint32_t> colours;
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    for (int y = 1; y < 40; ++y) {
        for (int x = 1; x < 40; ++x)
            colours.insert(pixel(picture, x * (width - 1) / 40, y * (height - 1) / 40));
    }
    return colours;
}

constexpr std::uint32_t kPageColour = 0x20271f;

class HostTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        handler_ = std::make_shared<FakeHandler>();
        opener_ = std::make_shared<RecordingOpener>();
        HostOptions options;
        options.opener = opener_;
        // Every test then meets a page whose process gives back memory each second.
        options.page_memory_poll = 1;
        auto host = Host::create(handler_, options);
        ASSERT_TRUE(host) << host.error() << " (the window tests need a display)";
        host_ = std::move(*host);
        size_ = host_->fit_to_monitor();
        host_->show();
        ASSERT_TRUE(host_->test_wait_loaded(kWait));
    }
    static void TearDownTestSuite() {
        host_.reset();
        handler_.reset();
    }

    // Runs `body` as an async function in the page; its result as JSON.
    static std::string call(const std::string& body) {
        auto result = host_->test_call(body, kWait);
        EXPECT_TRUE(result) << result.error() << "\n" << body;
        return result.value_or("");
    }

    static std::shared_ptr<FakeHandler> handler_;
    static std::shared_ptr<RecordingOpener> opener_;
    static std::unique_ptr<Host> host_;
    static WindowSize size_;
};

std::shared_ptr<FakeHandler> HostTest::handler_;
std::shared_ptr<RecordingOpener> HostTest::opener_;
std::unique_ptr<Host> HostTest::host_;
WindowSize HostTest::size_;

TEST_F(HostTest, PageStartsWithTheBootstrapRoundTrip) {
    // The page asks acknowledge_launcher_update only after bootstrap's reply
    // reached it, and loads the catalog after that.
    ASSERT_TRUE(host_->test_wait([] { return handler_->called("auth_capabilities"); }, kWait));
    const auto calls = handler_->calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].command, "bootstrap");
    EXPECT_EQ(calls[0].args, "{}");
    EXPECT_EQ(calls[1].command, "acknowledge_launcher_update");
    EXPECT_TRUE(handler_->called("load_catalog"));

    EXPECT_EQ(call("return typeof window.__ZOLVANTIA_BRIDGE__.invoke;"), "function");
    EXPECT_EQ(call("return JSON.stringify(await window.__ZOLVANTIA_BRIDGE__.invoke('bootstrap'));"),
              call("return JSON.stringify(" + std::string(kBootstrap) + ");"));
    // The catalog and the profile from the fake replies are on screen.
    ASSERT_TRUE(host_->test_wait(
        [] {
            auto text =
                host_->test_call("return document.body.innerText.includes('Выживание');", kWait);
            return text && *text == "true";
        },
        kWait));

    std::filesystem::create_directories(ZV_BINARY_DIR "/shell-screenshots");
    const std::string picture = ZV_BINARY_DIR "/shell-screenshots/home.png";
    host_->test_wait([] { return false; }, 500ms);  // let the fonts and pictures settle
    EXPECT_TRUE(host_->test_snapshot(picture, kWait));
    EXPECT_TRUE(std::filesystem::file_size(picture) > 1000);
}

// The page is drawn on the CPU: the window's process loads no GL driver (with
// Mesa's software one, over 40 MB of LLVM), and the variables that kept it off
// are back as they were for the processes started after it.
TEST_F(HostTest, TheWindowProcessLoadsNoGlDriver) {
    ASSERT_TRUE(host_->test_wait([] { return handler_->called("load_catalog"); }, kWait));
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> drivers;
    for (std::string line; std::getline(maps, line);) {
        for (const char* name : {"_dri.so", "libGLX_mesa", "libEGL_mesa", "libLLVM"}) {
            if (line.find(name) != std::string::npos)
                drivers.push_back(line);
        }
    }
    EXPECT_TRUE(drivers.empty()) << drivers.front();
    EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
    EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
}

TEST_F(HostTest, RepliesComeBackFromOtherThreads) {
    EXPECT_EQ(call("return JSON.stringify(await window.__ZOLVANTIA_BRIDGE__.invoke('echo',"
                   " {serverId: 'survival', logs: false, text: 'ёж \"\\\\ \\u2028'}));"),
              R"({"serverId":"survival","logs":false,"text":"ёж \"\\ )"
              "\u2028"
              R"("})");
    EXPECT_EQ(call("return JSON.stringify(await window.__ZOLVANTIA_BRIDGE__.invoke('echo'));"),
              "{}");
    // null is an answer like any other, and only the first answer counts.
    EXPECT_EQ(call("return JSON.stringify(await window.__ZOLVANTIA_BRIDGE__.invoke('twice'));"),
              "null");
    EXPECT_FALSE(handler_->second_answer_taken_);
    // Calls in flight at the same time each get their own reply.
    EXPECT_EQ(call("return JSON.stringify(await Promise.all([1, 2, 3].map((n) =>"
                   " window.__ZOLVANTIA_BRIDGE__.invoke('echo', {n}))));"),
              R"([{"n":1},{"n":2},{"n":3}])");
}

TEST_F(HostTest, FailuresArriveAsTheExactString) {
    const std::string caught =
        "try { await window.__ZOLVANTIA_BRIDGE__.invoke('$', {}); return 'resolved'; }"
        " catch (e) { return typeof e === 'string' ? Array.from(e).map((c) => c.codePointAt(0))"
        " : 'not a string: ' + e; }";
    const auto failure_of = [&](const std::string& command) {
        std::string body = caught;
        body.replace(body.find('$'), 1, command);
        return call(body);
    };
    EXPECT_EQ(failure_of("fail_exactly"), code_points(kFailure));
    EXPECT_EQ(failure_of("Bootstrap"), code_points("command Bootstrap not found"));
    EXPECT_EQ(failure_of("drop"), code_points("command drop ended without a reply"));
    EXPECT_EQ(failure_of("not_json"), code_points("the reply of the back end is not JSON"));
}

TEST_F(HostTest, EventsFromAnotherThreadReachListeners) {
    // The page subscribed its events after its first catalog load, each listen
    // answered with its listener id before the next.
    ASSERT_TRUE(
        host_->test_wait([&] { return host_->test_listened_events() == kPageEvents; }, kWait));

    const std::string listener = call(
        "const bridge = window.__ZOLVANTIA_BRIDGE__;"
        "window.__seen = [];"
        "window.__handle = bridge.register_callback((record) => window.__seen.push(record));"
        "window.__other = bridge.register_callback(() => window.__seen.push('wrong event'));"
        "await bridge.listen('other-event', window.__other);"
        "return await bridge.listen('installation-progress', window.__handle);");
    ASSERT_FALSE(listener.empty());

    std::thread([] {
        host_->emit(
            "installation-progress",
            R"({"phase":"download","message":"Загрузка «файлов»","completed":3,"total":10})");
    }).join();
    EXPECT_EQ(
        call("while (window.__seen.length === 0) await new Promise((r) => setTimeout(r, 10));"
             "return JSON.stringify(window.__seen);"),
        R"([{"event":"installation-progress","id":)" + listener +
            R"(,"payload":{"phase":"download","message":"Загрузка «файлов»","completed":3,"total":10}}])");

    // After unsubscribing nothing more arrives; an event emitted later is a marker.
    call(
        "const bridge = window.__ZOLVANTIA_BRIDGE__;"
        "bridge.unregister_callback(window.__handle);"
        "await bridge.unlisten('installation-progress', " +
        listener +
        ");"
        "window.__marker = bridge.register_callback(() => window.__seen.push('marker'));"
        "await bridge.listen('marker', window.__marker);");
    Emitter emitter = host_->emitter();
    std::thread([emitter] {
        emitter.emit("installation-progress", R"({"phase":"apply"})");
        emitter.emit("marker", "null");
    }).join();
    EXPECT_EQ(call("while (window.__seen.length < 2) await new Promise((r) => setTimeout(r, 10));"
                   "return JSON.stringify(window.__seen.slice(1));"),
              R"(["marker"])");
}

TEST_F(HostTest, AnswersForAnotherDocumentOfTheViewAreIgnored) {
    // A reply or event that the host sent for the view's previous document can
    // run in the next one when a reload races it: call ids and callback handles
    // start again from 1 there, so an answer that does not name this very
    // document must not be taken.
    EXPECT_EQ(call(R"js(
const bridge = window.__ZOLVANTIA_BRIDGE__;
const receive = window.__zolvantia_receive__;
const seen = [];
const handle = bridge.register_callback((record) => seen.push(record.payload));
const listener = await bridge.listen('stale-probe', handle);
const answer = bridge.invoke('echo', {fresh: true});
for (let id = 1; id < 5000; ++id) {
    receive.reply(id, true, '"stale"');
    receive.reply('another-document', id, true, '"stale"');
}
receive.event('stale-probe', '"stale"', [[handle, listener]]);
receive.event('stale-probe', '"stale"', [[handle, listener, 'another-document']]);
return JSON.stringify([await answer, seen]);
)js"),
              R"([{"fresh":true},[]])");
}

TEST_F(HostTest, AReloadedPageStartsAfresh) {
    const auto bootstraps = [] {
        int n = 0;
        for (const auto& c : handler_->calls())
            n += c.command == "bootstrap";
        return n;
    };
    const int before = bootstraps();
    call("window.__ZOLVANTIA_BRIDGE__.listen('stale', 1); return 0;");
    host_->test_load_uri(std::string(page_start));
    ASSERT_TRUE(host_->test_wait_loaded(kWait));
    // The new document subscribes again; the old one's listeners are gone.
    EXPECT_TRUE(host_->test_wait(
        [&] { return bootstraps() == before + 1 && host_->test_listened_events() == kPageEvents; },
        kWait));
}

TEST_F(HostTest, FramesOfAnotherOriginNeverReachTheBridge) {
    // The script message channel exists in every frame. Frames that would run
    // with an origin other than the page's (a sandboxed srcdoc, a data: page)
    // must not load, so none of their posts can reach the handler.
    call(R"js(
const post = "window.webkit.messageHandlers.zolvantia.postMessage("
    + "{kind: 'invoke', id: 7, command: 'frame_probe', args: '{}'})";
const sandboxed = document.createElement('iframe');
sandboxed.sandbox = 'allow-scripts';
sandboxed.srcdoc = '<script>' + post + '</' + 'script>';
const data = document.createElement('iframe');
data.src = 'data:text/html,' + encodeURIComponent('<script>' + post + '</' + 'script>');
document.body.append(sandboxed, data);
await new Promise((resolve) => setTimeout(resolve, 300));
sandboxed.remove();
data.remove();
return 0;)js");
    host_->test_wait([] { return false; }, 200ms);
    EXPECT_FALSE(handler_->called("frame_probe"));
    EXPECT_TRUE(host_->test_current_uri().starts_with(page_origin));
}

TEST_F(HostTest, AssetSchemeServesTypesWithThePolicy) {
    const auto resources = host_->test_resources();
    ASSERT_FALSE(resources.empty());
    bool saw_page = false;
    bool saw_script = false;
    bool saw_sheet = false;
    for (const auto& resource : resources) {
        if (!resource.uri.starts_with(page_origin))
            continue;
        if (resource.status != 200)
            continue;
        if (resource.uri.ends_with("/index.html")) {
            saw_page = true;
            EXPECT_EQ(resource.mime_type, "text/html") << resource.uri;
        } else if (resource.uri.ends_with(".js")) {
            saw_script = true;
            EXPECT_EQ(resource.mime_type, "text/javascript") << resource.uri;
        } else if (resource.uri.ends_with(".css")) {
            saw_sheet = true;
            EXPECT_EQ(resource.mime_type, "text/css") << resource.uri;
        } else if (resource.uri.ends_with(".png")) {
            EXPECT_EQ(resource.mime_type, "image/png") << resource.uri;
        } else if (resource.uri.ends_with(".woff2")) {
            EXPECT_EQ(resource.mime_type, "font/woff2") << resource.uri;
        }
    }
    EXPECT_TRUE(saw_page && saw_script && saw_sheet);

    // An unknown path is 404; the policy holds: no outside picture, no fetch.
    EXPECT_EQ(call("return await new Promise((resolve) => { const i = new Image();"
                   " i.onload = () => resolve('loaded'); i.onerror = () => resolve('failed');"
                   " i.src = '/assets/missing.png'; });"),
              "failed");
    ASSERT_TRUE(host_->test_wait(
        [] {
            for (const auto& r : host_->test_resources()) {
                if (r.uri.ends_with("/assets/missing.png"))
                    return true;
            }
            return false;
        },
        kWait));
    for (const auto& r : host_->test_resources()) {
        if (r.uri.ends_with("/assets/missing.png")) {
            EXPECT_EQ(r.status, 404);
        }
    }
    // The policy in force is the header's, whole.
    EXPECT_EQ(
        call("return await new Promise((resolve) => {"
             " document.addEventListener('securitypolicyviolation',"
             "   (e) => resolve(e.effectiveDirective + ' | ' + e.originalPolicy), {once: true});"
             " const i = new Image(); i.src = 'https://zolvantia.example/x.png'; });"),
        "img-src | " + std::string(content_security_policy));
    EXPECT_EQ(call("try { await fetch('/index.html'); return 'fetched'; }"
                   " catch (e) { return 'refused'; }"),
              "refused");
}

TEST_F(HostTest, LeavingThePageAndNewWindowsAreRefused) {
    call("location.href = 'https://zolvantia.example/elsewhere'; return 0;");
    EXPECT_EQ(call("return window.open('https://zolvantia.example/popup');"), "null");
    host_->test_wait([] { return host_->test_refused_navigations().size() >= 2; }, kWait);
    host_->test_wait([] { return false; }, 200ms);
    const auto refused = host_->test_refused_navigations();
    EXPECT_NE(std::find(refused.begin(), refused.end(), "https://zolvantia.example/elsewhere"),
              refused.end());
    EXPECT_TRUE(host_->test_current_uri().starts_with(page_origin)) << host_->test_current_uri();
    // A script's navigation is nobody's click: nothing was opened.
    EXPECT_TRUE(opener_->opened.empty());
    EXPECT_EQ(call("return typeof window.__ZOLVANTIA_BRIDGE__;"), "object");
}

TEST_F(HostTest, OutsideLinkClicksOpenInTheUsersPrograms) {
    opener_->opened.clear();
    call(
        "const click = (href, target, init) => { const a = document.createElement('a');"
        " a.href = href; if (target) a.target = target; document.body.append(a);"
        " a.dispatchEvent(new MouseEvent('click', Object.assign({bubbles: true, cancelable: true,"
        " button: 0}, init))); a.remove(); };"
        "click('https://zolvantia.example/news', '_blank');"
        "click('mailto:help@zolvantia.example', '', {ctrlKey: true});"
        "click('file:///etc/passwd', '_blank');"
        "click('https://zolvantia.example/alt', '_blank', {altKey: true});"
        "click('https://zolvantia.example/middle', '_blank', {button: 1});"
        "return 0;");
    host_->test_wait([] { return opener_->opened.size() >= 2; }, kWait);
    host_->test_wait([] { return false; }, 300ms);
    EXPECT_EQ(opener_->opened, (std::vector<std::string>{"https://zolvantia.example/news",
                                                         "mailto:help@zolvantia.example"}));
    EXPECT_TRUE(host_->test_current_uri().starts_with(page_origin));
}

TEST_F(HostTest, WindowIsSizedToTheWorkArea) {
    // The test display is 1600 by 1000 without panels.
    EXPECT_EQ(size_, (WindowSize{1240, 900}));
    EXPECT_TRUE(host_->test_wait(
        [] {
            return host_->test_window_size() == WindowSize{1240, 900};
        },
        kWait));
}

TEST_F(HostTest, FatalDialogShowsTheMessage) {
    // Answers the dialog as the user would, and keeps what it said.
    static std::string shown;
    g_timeout_add(
        50,
        [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* it = windows; it; it = it->next) {
                if (!GTK_IS_MESSAGE_DIALOG(it->data) ||
                    !gtk_widget_get_visible(GTK_WIDGET(it->data))) {
                    continue;
                }
                g_autofree char* text = nullptr;
                g_object_get(it->data, "text", &text, nullptr);
                shown = text ? text : "";
                gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_OK);
                g_list_free(windows);
                return G_SOURCE_REMOVE;
            }
            g_list_free(windows);
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    const std::string message = "Лаунчер уже открыт. Переключись в его окно";
    host_->show_fatal_dialog(message);
    EXPECT_EQ(shown, message);
    // After a failed start no call is served any more.
    EXPECT_EQ(call("return await Promise.race([window.__ZOLVANTIA_BRIDGE__.invoke('echo'),"
                   " new Promise((resolve) => setTimeout(() => resolve('no answer'), 300))]);"),
              "no answer");
}

// Last: it closes the shared window.
TEST_F(HostTest, ClosingTheWindowEndsTheLoop) {
    g_idle_add(
        [](gpointer) -> gboolean {
            host_->close();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    host_->run();  // returns once the window is gone
    EXPECT_EQ(host_->test_current_uri(), "");
    // Events and late replies after the window is gone go nowhere, harmlessly.
    host_->emit("game-exited", R"({"failed":false})");
}

TEST(HostForeignPage, AnotherOriginGetsNoBridge) {
    auto handler = std::make_shared<FakeHandler>();
    auto host = Host::create(handler);
    ASSERT_TRUE(host) << host.error();
    (*host)->show();
    ASSERT_TRUE((*host)->test_wait_loaded(kWait));
    ASSERT_TRUE((*host)->test_wait([&] { return handler->called("bootstrap"); }, kWait));

    (*host)->test_load_foreign_html(
        "<!doctype html><script>"
        "window.webkit.messageHandlers.zolvantia.postMessage("
        "  {kind: 'invoke', id: 1, command: 'foreign_probe', args: '{}'});"
        "</script>",
        "https://zolvantia.example/");
    ASSERT_TRUE((*host)->test_wait(
        [&] { return (*host)->test_current_uri() == "https://zolvantia.example/"; }, kWait));
    ASSERT_TRUE((*host)->test_wait_loaded(kWait));
    auto bridge = (*host)->test_call("return typeof window.__ZOLVANTIA_BRIDGE__;", kWait);
    ASSERT_TRUE(bridge) << bridge.error();
    EXPECT_EQ(*bridge, "undefined");
    (*host)->test_wait([] { return false; }, 300ms);
    EXPECT_GT((*host)->test_foreign_messages(), 0);
    EXPECT_FALSE(handler->called("foreign_probe"));
}

// The window is the page's colour from its very first frame: GTK's first paint of
// it, before the page has drawn anything, and every plain frame after it until
// the page shows itself, are the page's #20271f, never GTK's grey or black.
TEST(HostFirstFrame, TheWindowIsThePagesColourFromItsFirstFrame) {
    auto handler = std::make_shared<FakeHandler>();
    auto host = Host::create(handler);
    ASSERT_TRUE(host) << host.error();
    (*host)->fit_to_monitor();
    GtkWidget* window = nullptr;
    {
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it; it = it->next) {
            if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(it->data)), "main") == 0 &&
                gtk_widget_get_realized(GTK_WIDGET(it->data)))
                window = GTK_WIDGET(it->data);
        }
        g_list_free(windows);
    }
    ASSERT_NE(window, nullptr);
    // Each painted frame, as the display server holds it right after the paint.
    struct Frames {
        GdkWindow* window = nullptr;
        std::vector<std::set<std::uint32_t>> seen;
        GdkPixbuf* first = nullptr;
    } frames;
    frames.window = gtk_widget_get_window(window);
    GdkFrameClock* clock = gdk_window_get_frame_clock(frames.window);
    ASSERT_NE(clock, nullptr);
    const gulong painted = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            auto& f = *static_cast<Frames*>(data);
            GdkPixbuf* picture = gdk_pixbuf_get_from_window(
                f.window, 0, 0, gdk_window_get_width(f.window), gdk_window_get_height(f.window));
            if (!picture)
                return;
            f.seen.push_back(colours_across(picture));
            if (!f.first)
                f.first = picture;
            else
                g_object_unref(picture);
        }),
        &frames);
    (*host)->show();
    // Until the page has its data on screen.
    ASSERT_TRUE((*host)->test_wait(
        [&] {
            auto shown = (*host)->test_call(
                "return String(document.querySelectorAll('.server-card').length > 0);", kWait);
            return shown && *shown == "true" && !frames.seen.empty() &&
                   frames.seen.back().size() > 1;
        },
        kWait));
    g_signal_handler_disconnect(clock, painted);

    ASSERT_NE(frames.first, nullptr);
    std::filesystem::create_directories(ZV_BINARY_DIR "/shell-screenshots");
    gdk_pixbuf_savev(frames.first, ZV_BINARY_DIR "/shell-screenshots/first-frame.png", "png",
                     nullptr, nullptr, nullptr);
    EXPECT_EQ(frames.seen.front(), std::set<std::uint32_t>{kPageColour});
    for (std::size_t i = 0; i < frames.seen.size(); ++i) {
        if (frames.seen[i].size() == 1) {
            EXPECT_EQ(*frames.seen[i].begin(), kPageColour) << "frame " << i;
        }
    }
    g_object_unref(frames.first);
}

// The page's first frame is drawn in its own fonts even when its style sheet,
// which names them, comes in after its script has started (WebKit runs the
// script without waiting for it): the page shows nothing while the sheet is
// held, and when it shows, every face of the sheet is loaded. A sheet that fails
// still lets the page show.
TEST(HostFirstFrame, ThePageShowsInItsFontsWhenItsStyleSheetComesLate) {
    struct Case {
        const char* name;
        bool served;
        const char* faces_at_first_frame;
    };
    const Case cases[] = {
        {"served", true, R"(["loaded","loaded","loaded","loaded"])"},
        {"failed", false, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = std::make_shared<FakeHandler>();
        auto created = Host::create(handler);
        ASSERT_TRUE(created) << created.error();
        Host& host = **created;
        host.fit_to_monitor();
        host.test_hold_files(".css");
        host.show();
        // The page's script runs: it has asked for its start-up data.
        ASSERT_TRUE(host.test_wait([&] { return handler->called("bootstrap"); }, kWait));
        // What document.fonts holds when the page first shows itself: recorded
        // before anything is drawn, as no font load ends inside that moment.
        const auto watching = host.test_call(R"(
            const root = document.documentElement;
            if (root.classList.contains('shown')) return 'shown before its style sheet';
            new MutationObserver((changes, observer) => {
                if (!root.classList.contains('shown')) return;
                observer.disconnect();
                window.__first_frame = JSON.stringify([...document.fonts].map((face) => face.status));
            }).observe(root, { attributes: true, attributeFilter: ['class'] });
            return 'watching';)",
                                             kWait);
        ASSERT_TRUE(watching) << watching.error();
        ASSERT_EQ(*watching, "watching");
        const auto shown = [&] {
            const auto first = host.test_call("return window.__first_frame ?? '';", kWait);
            return first && !first->empty();
        };
        // Its data came; the page still waits for the style sheet. (A page that
        // did not wait would show in these seconds; one that waits never does.)
        ASSERT_TRUE(host.test_wait([&] { return handler->called("auth_capabilities"); }, kWait));
        EXPECT_FALSE(host.test_wait(shown, 3s));

        host.test_release_held(c.served);
        ASSERT_TRUE(host.test_wait(shown, kWait));
        EXPECT_EQ(host.test_call("return window.__first_frame;", kWait).value_or(""),
                  c.faces_at_first_frame);
    }
}

// A page whose process keeps ending is not loaded again and again: after its
// fourth end within the span the window says so in its own widgets, and their
// button loads the page again, which then works. A page that ends again after
// that brings the notice back at once, drawn anew, and its button works again.
// Behind the notice no web process runs, whatever the window does meanwhile,
// until the button is pressed.
TEST(HostCrashingPage, TheWindowOffersToLoadAPageThatKeepsEndingAgain) {
    auto handler = std::make_shared<FakeHandler>();
    HostOptions options;
    // Every end of this test falls in the span, however slow the machine.
    options.page_crash_span = std::chrono::hours(1);
    auto created = Host::create(handler, options);
    ASSERT_TRUE(created) << created.error();
    Host& host = **created;
    host.fit_to_monitor();
    host.show();
    ASSERT_TRUE(host.test_wait_loaded(kWait));
    GtkWidget* window = shown_main_window();
    ASSERT_NE(window, nullptr);
    GtkWidget* button = find_button(window, "Перезапустить страницу");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(gtk_widget_get_mapped(button));

    const auto descendants = [] {
        const std::vector<pid_t> all = testsupport::own_processes_named("");
        return std::set<pid_t>(all.begin(), all.end());
    };
    const auto end_the_page = [&] {
        const std::vector<pid_t> web = testsupport::own_web_processes();
        for (const pid_t pid : web)
            ::kill(pid, SIGKILL);
        return !web.empty();
    };
    const auto page_works = [&] {
        auto answer = host.test_call(
            "return JSON.stringify(await window.__ZOLVANTIA_BRIDGE__.invoke('echo', {n: 7}));",
            kWait);
        return answer && *answer == R"({"n":7})";
    };
    // Three ends: the page is loaded again by itself each time.
    for (int end = 1; end <= 3; ++end) {
        const auto loads = host.test_finished_loads();
        ASSERT_TRUE(end_the_page()) << end;
        ASSERT_TRUE(host.test_wait([&] { return host.test_finished_loads() > loads; }, kWait))
            << end;
        EXPECT_FALSE(gtk_widget_get_mapped(button)) << end;
    }
    // The fourth: the window says what happened and waits for the player. The
    // fifth and sixth, each right after the player's reload: the same again.
    for (int end = 4; end <= 6; ++end) {
        const auto loads = host.test_finished_loads();
        ASSERT_TRUE(end_the_page()) << end;
        ASSERT_TRUE(host.test_wait(
            [&] {
                return gtk_widget_get_mapped(button) && gtk_widget_get_allocated_width(button) > 1;
            },
            kWait))
            << end;
        EXPECT_EQ(host.test_finished_loads(), loads) << end;
        // Drawn in the page's colour, the button in the page's grass green.
        GdkWindow* drawn = gtk_widget_get_window(window);
        const auto [x, y] = centre_of(button);
        GdkPixbuf* picture = nullptr;
        const bool painted = host.test_wait(
            [&] {
                if (picture)
                    g_object_unref(picture);
                picture = gdk_pixbuf_get_from_window(drawn, 0, 0, gdk_window_get_width(drawn),
                                                     gdk_window_get_height(drawn));
                return picture && pixel(picture, 8, 8) == kPageColour &&
                       pixel(picture, x - gtk_widget_get_allocated_width(button) / 2 + 6, y) ==
                           0xa9bd76;
            },
            kWait);
        std::filesystem::create_directories(ZV_BINARY_DIR "/shell-screenshots");
        const std::string shot =
            ZV_BINARY_DIR "/shell-screenshots/page-stopped-" + std::to_string(end) + ".png";
        gdk_pixbuf_savev(picture, shot.c_str(), "png", nullptr, nullptr, nullptr);
        g_object_unref(picture);
        ASSERT_TRUE(painted) << end;

        // Events and the time passing behind the notice start no process: none
        // below this one is new a while later.
        const std::set<pid_t> before = descendants();
        host.emit("game-exited", R"({"failed":false})");
        host.test_wait([] { return false; }, 2s);
        for (const pid_t pid : descendants())
            EXPECT_TRUE(before.contains(pid)) << end << ": a new process " << pid;
        EXPECT_TRUE(testsupport::own_web_processes().empty()) << end;

        // The player presses the button: the page is there again and answers.
        click(button);
        ASSERT_TRUE(host.test_wait([&] { return host.test_finished_loads() > loads; }, kWait))
            << end;
        EXPECT_FALSE(gtk_widget_get_mapped(button)) << end;
        EXPECT_TRUE(page_works()) << end;
        EXPECT_FALSE(testsupport::own_web_processes().empty()) << end;
    }
}

}  // namespace
}  // namespace zolvantia::shell
