/*
 * A read gives a default Answer, which means kNoStore with an empty secret; writes and removals
 * answer kNoStore directly.
 */
#include "platform/system_credentials.h"

SecretStore::Answer ReadSystemCredential(const QString&) {
    return {};
}

SecretStore::Outcome WriteSystemCredential(const QString&, const QString&) {
    return SecretStore::Outcome::kNoStore;
}

SecretStore::Outcome RemoveSystemCredential(const QString&) {
    return SecretStore::Outcome::kNoStore;
}
