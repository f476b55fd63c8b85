#pragma once
#include "state/app_handle.hpp"

namespace orrely {

// The user's data-collection choice from ".settings": the stored boolean, false for any other value
// (left as it is), and false inserted in memory (not saved) when the key is missing.
// Throws the settings store's error when the store cannot be provided.
bool read_data_collection_setting(const AppHandle& app);

}  // namespace orrely
