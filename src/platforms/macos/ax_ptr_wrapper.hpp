#pragma once
#include <utility>

#include "platform/accessibility.hpp"

namespace orrely::capture {

// One accessibility element reference, or none, that may cross threads. It owns its reference and
// releases it when dropped.
struct AXPtrWrapper {
    platform::ElementRef element;

    AXPtrWrapper() = default;
    explicit AXPtrWrapper(platform::ElementRef e) : element(std::move(e)) {}
    explicit operator bool() const { return element != nullptr; }
};

// What element_channel carries: (application element, window element).
struct ElementPair {
    AXPtrWrapper application;
    AXPtrWrapper window;
};

}  // namespace orrely::capture
