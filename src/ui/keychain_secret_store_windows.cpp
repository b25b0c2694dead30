#include "ui/keychain_secret_store.h"

#include "platform/system_credentials.h"

// On Windows the store is the Credential Manager, which answers at once.

SecretStore::Answer KeychainSecretStore::Read(const QString& key) {
    return ReadSystemCredential(key);
}

SecretStore::Outcome KeychainSecretStore::Write(const QString& key, const QString& secret) {
    return WriteSystemCredential(key, secret);
}

SecretStore::Outcome KeychainSecretStore::Remove(const QString& key) {
    return RemoveSystemCredential(key);
}
