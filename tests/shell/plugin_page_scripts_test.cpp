// The page scripts, run in a bare JavaScript engine against a recording stand-in of the page bridge.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "shell/plugins/page_scripts.hpp"

namespace orrely::shell::plugins {
namespace {

using nlohmann::json;

// A page's globals as far as the scripts use them. postMessage records each call; elements are plain
// objects made from Element.prototype.
constexpr const char* kPrelude = R"JS(
var calls = [];
var listeners = {};
var window = globalThis;
window.location = { href: "orrely://app/index.html" };
window.webkit = { messageHandlers: { orrely: { postMessage: function (m) {
  calls.push(JSON.parse(JSON.stringify(m)));
  return Promise.resolve(m.cmd === "plugin:notification|is_permission_granted" ? true : null);
} } } };
function Element() {}
function element(attrs, closestLink) {
  var e = Object.create(Element.prototype);
  e.hasAttribute = function (n) { return Object.prototype.hasOwnProperty.call(attrs, n); };
  e.getAttribute = function (n) { return this.hasAttribute(n) ? attrs[n] : null; };
  e.closest = function () { return closestLink || null; };
  e.href = attrs.href;
  return e;
}
function URL(href) {
  var m = /^([a-zA-Z][a-zA-Z0-9+.-]*:)/.exec(href);
  if (!m) throw new TypeError("Invalid URL");
  this.protocol = m[1].toLowerCase();
  this.href = href;
}
var document = { addEventListener: function (type, fn) { listeners["document:" + type] = fn; } };
window.addEventListener = function (type, fn) { listeners["window:" + type] = fn; };
function event(fields) {
  var e = { button: 0, detail: 1, ctrlKey: false, metaKey: false, shiftKey: false, defaultPrevented: false };
  for (var k in fields) e[k] = fields[k];
  e.preventDefault = function () { e.defaultPrevented = true; };
  return e;
}
)JS";

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

class PageScriptTest : public ::testing::Test {
  protected:
    void SetUp() override { run(kPrelude); }

    json run(const std::string& code) {
        std::unique_ptr<JSCValue, GObjectUnref> value(jsc_context_evaluate(context_.get(), code.c_str(), -1));
        JSCException* exception = jsc_context_get_exception(context_.get());
        if (exception) {
            std::string message = jsc_exception_get_message(exception);
            jsc_context_clear_exception(context_.get());
            ADD_FAILURE() << "script threw: " << message;
            return nullptr;
        }
        if (jsc_value_is_undefined(value.get())) return nullptr;
        char* text = jsc_value_to_json(value.get(), 0);
        json result = text ? json::parse(text) : json(nullptr);
        g_free(text);
        return result;
    }
    json calls() { return run("calls"); }

    std::unique_ptr<JSCContext, GObjectUnref> context_{jsc_context_new()};
};

TEST(PageScriptSyntaxTest, EveryScriptParses) {
    std::unique_ptr<JSCContext, GObjectUnref> context(jsc_context_new());
    for (const auto& script : {window_page_script(), opener_page_script(), notification_page_script(),
                               dialog_page_script(), page_scripts()}) {
        JSCException* exception = nullptr;
        auto result = jsc_context_check_syntax(context.get(), script.c_str(), -1,
                                               JSC_CHECK_SYNTAX_MODE_SCRIPT, "page-script.js", 1, &exception);
        EXPECT_EQ(result, JSC_CHECK_SYNTAX_RESULT_SUCCESS)
            << (exception ? jsc_exception_get_message(exception) : "") << "\n"
            << script;
        if (exception) g_object_unref(exception);
    }
}

TEST_F(PageScriptTest, DragRegionStartsDraggingAndDoubleClickToggles) {
    run(window_page_script());
    run(R"JS(
      var strip = element({ "data-drag-region": "" });
      var plain = element({});
      listeners["document:mousedown"](event({ target: strip }));
      listeners["document:mousedown"](event({ target: strip, detail: 2 }));
      listeners["document:mousedown"](event({ target: strip, button: 2 }));
      listeners["document:mousedown"](event({ target: plain }));
    )JS");
    EXPECT_EQ(calls(), json::parse(R"([{"cmd":"plugin:window|start_dragging","args":{}},
                                        {"cmd":"plugin:window|internal_toggle_maximize","args":{}}])"));
}

TEST_F(PageScriptTest, NewContextLinksToAllowedSchemesGoToTheOpener) {
    run(opener_page_script());
    json prevented = run(R"JS(
      function click(attrs, fields) {
        var link = element(attrs);
        var e = event(Object.assign({ target: element({}, link) }, fields || {}));
        listeners["window:click"](e);
        return e.defaultPrevented;
      }
      [click({ href: "https://example.com/", target: "_blank" }),
       click({ href: "mailto:a@b.c", target: "_blank" }),
       click({ href: "file:///etc/passwd", target: "_blank" }),
       click({ href: "https://example.com/same" }),
       click({ href: "https://example.com/ctrl" }, { ctrlKey: true })]
    )JS");
    EXPECT_EQ(prevented, json({true, true, false, false, true}));
    EXPECT_EQ(calls(), json::parse(R"([{"cmd":"plugin:shell|open","args":{"path":"https://example.com/"}},
                                        {"cmd":"plugin:shell|open","args":{"path":"mailto:a@b.c"}},
                                        {"cmd":"plugin:shell|open","args":{"path":"https://example.com/ctrl"}}])"));
}

TEST_F(PageScriptTest, NotificationObjectPostsThroughThePlugin) {
    run(notification_page_script());
    run(R"JS(new Notification("Orrely Update Available", { body: "Hey" });)JS");
    EXPECT_EQ(calls(), json::parse(R"([{"cmd":"plugin:notification|is_permission_granted","args":{}},
        {"cmd":"plugin:notification|notify","args":{"options":{"body":"Hey","title":"Orrely Update Available"}}}])"));
    // The load-time query answered true (the engine runs promise jobs after each evaluation).
    EXPECT_EQ(run("Notification.permission"), json("granted"));
}

TEST_F(PageScriptTest, AlertAndConfirmUseTheDialogPlugin) {
    run(dialog_page_script());
    run(R"JS(alert("Saved"); confirm(42);)JS");
    EXPECT_EQ(calls(), json::parse(R"([{"cmd":"plugin:dialog|message","args":{"message":"Saved"}},
                                        {"cmd":"plugin:dialog|confirm","args":{"message":"42"}}])"));
}

}  // namespace
}  // namespace orrely::shell::plugins
