#pragma once

#include "startup.hpp"

namespace ruvo::core {

/// Registers the five services in their fixed order: single instance, child processes
/// (`shell`), self-update (`updater`), native dialogs (`dialog`), global hotkey.
void register_services(AppBuilder& builder);

}  // namespace ruvo::core
