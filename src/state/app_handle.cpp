#include "state/app_handle.hpp"

#include <cstdlib>

#include "common/errors.hpp"

namespace orrely {

AppHandle::AppHandle() : ctx_(std::make_shared<Context>()) {}

void AppHandle::set_emitter(std::shared_ptr<EventEmitter> emitter) {
    std::lock_guard lock(ctx_->mutex);
    ctx_->emitter = std::move(emitter);
}

void AppHandle::emit(const std::string& event, const nlohmann::json& payload) const {
    std::shared_ptr<EventEmitter> emitter;
    {
        std::lock_guard lock(ctx_->mutex);
        emitter = ctx_->emitter;
    }
    if (emitter) emitter->emit(event, payload);
}

void AppHandle::set_data_dir_resolver(std::function<std::filesystem::path()> resolver) {
    std::lock_guard lock(ctx_->mutex);
    ctx_->data_dir_resolver = std::move(resolver);
}

std::filesystem::path AppHandle::app_local_data_dir() const {
    std::function<std::filesystem::path()> resolver;
    {
        std::lock_guard lock(ctx_->mutex);
        resolver = ctx_->data_dir_resolver;
    }
    if (resolver) return resolver();
    return default_app_local_data_dir(config().bundle_identifier);
}

std::filesystem::path default_app_local_data_dir(const std::string& bundle_identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / bundle_identifier;
    const char* home = std::getenv("HOME");
    if (home && *home && std::filesystem::path(home).is_absolute())
        return std::filesystem::path(home) / ".local" / "share" / bundle_identifier;
    throw IoError("unknown path: neither XDG_DATA_HOME nor HOME names a directory");
}

}  // namespace orrely
