#include "state/app_state.hpp"

namespace orrely {

AppState::AppState() : AppState(storage::Connection::open_in_memory()) {}

AppState::AppState(storage::Connection connection) : db(std::move(connection)) {}

}  // namespace orrely
