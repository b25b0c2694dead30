/*
 * Holds the process's one state object, built on first use and reset in place, so references from
 * State() stay valid.
 */
#include "core/shared_state.h"

#include "core/settings_database.h"

// Defaulted here, where SettingsDatabase is complete, because gCn's deleter needs it.
SharedState::SharedState() = default;
SharedState::~SharedState() = default;
SharedState& SharedState::operator=(SharedState&&) noexcept = default;

static SharedState& Instance() {
    static SharedState state;
    return state;
}

SharedState& State() {
    return Instance();
}

void ResetSharedState() {
    SharedState& state = Instance();
    state.gCn.reset();
    state = SharedState();
}
