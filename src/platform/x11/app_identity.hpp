#pragma once
#include <optional>
#include <string>

namespace orrely::platform::x11 {

// What a window and its process say about the application they belong to.
struct WindowFacts {
    int pid = -1;
    std::optional<std::string> gtk_application_id;  // _GTK_APPLICATION_ID
    std::optional<std::string> kde_desktop_file;    // _KDE_NET_WM_DESKTOP_FILE
    std::optional<std::string> wm_class_instance;
    std::optional<std::string> wm_class_class;
    std::optional<std::string> flatpak_id;             // FLATPAK_ID of the process
    std::optional<std::string> launched_desktop_file;  // GIO_LAUNCHED_DESKTOP_FILE, when its pid matches
    std::optional<std::string> executable;             // /proc/PID/exe
    std::optional<std::string> process_name;           // /proc/PID/comm
};

struct AppIdentity {
    std::optional<std::string> bundle_identifier;
    std::optional<std::string> localized_name;

    friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

// The application's desktop-file id (without ".desktop") and its localized name, found through
// the installed desktop files: the ids the window or process declares, a StartupWMClass equal to
// the WM_CLASS class or instance, "<class>.desktop", the Flatpak id, the desktop file the process was
// launched from, and only for a window without a WM_CLASS an Exec that is the process's executable.
// Without a desktop file: a declared id, else "wmclass:<class>"; the name is then the WM_CLASS
// class, else the process name.
AppIdentity resolve_app_identity(const WindowFacts& facts);

// Reads FLATPAK_ID, GIO_LAUNCHED_DESKTOP_FILE(_PID), the executable and the name of process `pid`.
void read_process_facts(int pid, WindowFacts& facts);

}  // namespace orrely::platform::x11
