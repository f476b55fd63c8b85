#include "shell/plugins/page_scripts.hpp"

namespace orrely::shell::plugins {

std::string window_page_script() {
    return R"JS((function () {
  "use strict";
  var bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orrely;
  if (!bridge) return;
  document.addEventListener("mousedown", function (e) {
    var target = e.target;
    if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-drag-region")) return;
    e.preventDefault();
    var cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    bridge.postMessage({ cmd: cmd, args: {} }).catch(function () {});
  });
})();
)JS";
}

std::string opener_page_script() {
    return R"JS((function () {
  "use strict";
  var bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orrely;
  if (!bridge) return;
  var allowed = ["http:", "https:", "mailto:", "tel:"];
  function openable(href) {
    try {
      var url = new URL(href, window.location.href);
      return allowed.indexOf(url.protocol) >= 0 ? url.href : null;
    } catch (_) {
      return null;
    }
  }
  function open(address) {
    return bridge.postMessage({ cmd: "plugin:shell|open", args: { path: address } });
  }
  function opensNewContext(link, e) {
    var target = (link.getAttribute("target") || "").toLowerCase();
    var sameContext = target === "" || target === "_self" || target === "_parent" || target === "_top";
    return !sameContext || e.ctrlKey || e.metaKey || e.shiftKey || e.button === 1;
  }
  function onClick(e) {
    if (e.defaultPrevented || (e.button !== 0 && e.button !== 1)) return;
    var link = e.target instanceof Element ? e.target.closest("a[href]") : null;
    if (!link || !opensNewContext(link, e)) return;
    var address = openable(link.href);
    if (!address) return;
    e.preventDefault();
    open(address).catch(function () {});
  }
  window.addEventListener("click", onClick);
  window.addEventListener("auxclick", onClick);
  var pageOpen = window.open;
  window.open = function (href, target, features) {
    var address = href === undefined ? null : openable(String(href));
    if (!address) return pageOpen ? pageOpen.call(window, href, target, features) : null;
    open(address).catch(function () {});
    return null;
  };
})();
)JS";
}

std::string notification_page_script() {
    return R"JS((function () {
  "use strict";
  var bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orrely;
  if (!bridge) return;
  function invoke(cmd, args) {
    return bridge.postMessage({ cmd: cmd, args: args || {} });
  }
  var permission = "default";
  function Notification(title, options) {
    if (!(this instanceof Notification)) throw new TypeError("Notification requires 'new'");
    var opts = Object.assign({}, options || {}, { title: String(title) });
    this.title = opts.title;
    this.body = opts.body || "";
    invoke("plugin:notification|notify", { options: opts }).catch(function () {});
  }
  Notification.prototype.close = function () {};
  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    get: function () { return permission; }
  });
  Notification.requestPermission = function (callback) {
    return invoke("plugin:notification|request_permission").then(function (answer) {
      permission = answer === "granted" ? "granted" : "denied";
      if (typeof callback === "function") callback(permission);
      return permission;
    });
  };
  window.Notification = Notification;
  invoke("plugin:notification|is_permission_granted").then(function (granted) {
    if (granted !== null && granted !== undefined) permission = granted ? "granted" : "denied";
  }, function () {});
})();
)JS";
}

std::string dialog_page_script() {
    return R"JS((function () {
  "use strict";
  var bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orrely;
  if (!bridge) return;
  window.alert = function (message) {
    return bridge.postMessage({ cmd: "plugin:dialog|message", args: { message: String(message === undefined ? "" : message) } });
  };
  window.confirm = function (message) {
    return bridge.postMessage({ cmd: "plugin:dialog|confirm", args: { message: String(message === undefined ? "" : message) } });
  };
})();
)JS";
}

std::string page_scripts() {
    return window_page_script() + opener_page_script() + notification_page_script() + dialog_page_script();
}

}  // namespace orrely::shell::plugins
