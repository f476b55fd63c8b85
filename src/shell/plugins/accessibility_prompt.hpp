#pragma once
#include <functional>
#include <memory>

#include "commands/services.hpp"
#include "state/app_handle.hpp"

typedef struct _GtkWindow GtkWindow;

namespace orrely::shell::plugins {

// Texts of the accessibility question.
inline constexpr const char* kAccessibilityPromptTitle = "Orrely: Desktop Accessibility";
inline constexpr const char* kAccessibilityPromptQuestion = "Switch on the desktop's accessibility?";
inline constexpr const char* kAccessibilityPromptExplanation =
    "Orrely reads which page your browser shows through the desktop's accessibility interface, "
    "the one screen readers use. Switching it on makes every application on this desktop offer its "
    "accessible tree (its windows, controls and texts) to the programs that ask for it.\n\n"
    "Chromium, Google Chrome, Brave, Edge, Vivaldi and Opera show their pages only when started "
    "with --force-renderer-accessibility: for those installed, Orrely puts a copy of their menu "
    "entry with that option in ~/.local/share/applications, and removes it when the desktop's "
    "accessibility is switched off.\n\n"
    "Browsers that are already running show their tabs only after a restart.";

// The question as a native GTK message dialog with "Not now" and "Enable", modal and kept above the
// window that `parent` returns (above everything when there is none). Made and answered on the main
// thread, whichever thread asks. It is always a real dialog, also in test-automation builds, where
// a test finds it by its title.
std::shared_ptr<commands::AccessibilityPrompt> make_gtk_accessibility_prompt(
    std::function<GtkWindow*()> parent = {});

// The same, kept above the window "main" of `app`.
std::shared_ptr<commands::AccessibilityPrompt> make_main_window_accessibility_prompt(const AppHandle& app);

}  // namespace orrely::shell::plugins
