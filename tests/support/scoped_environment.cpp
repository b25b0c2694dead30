/*
 * Changes environment variables through Set and Unset, which first remember the value they find,
 * and puts the old values back in the destructor.
 */
#include "support/scoped_environment.h"

#include <QtGlobal>

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            qputenv(name.constData(), *value);
        } else {
            qunsetenv(name.constData());
        }
    }
}

void ScopedEnvironment::Set(const char* name, const QByteArray& value) {
    Remember(name);
    qputenv(name, value);
}

void ScopedEnvironment::Unset(const char* name) {
    Remember(name);
    qunsetenv(name);
}

void ScopedEnvironment::Remember(const char* name) {
    // Only the first change of a name is remembered, so a variable set twice goes back to its
    // value before both. nullopt marks one that was not set, as distinct from an empty one.
    if (saved_.count(name) == 0) {
        saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                       : std::nullopt;
    }
}
