#pragma once

#include "platform/secret_store.h"

// SecretStore over QtKeychain (Secret Service or KWallet), service
// "Tessaline". QtKeychain's jobs answer asynchronously over D-Bus: each call
// waits in a local event loop for at most the time-out, so a store that does
// not answer (or asks for its unlock password) never freezes the program for
// longer; other events, a monitoring run's included, keep running meanwhile.
// On Windows it is the Credential Manager (system_credentials.h).
class KeychainSecretStore final : public SecretStore {
  public:
    explicit KeychainSecretStore(int timeoutMilliseconds = 10000)
        : timeoutMilliseconds_(timeoutMilliseconds) {}
    Answer Read(const QString& key) override;
    Outcome Write(const QString& key, const QString& secret) override;
    Outcome Remove(const QString& key) override;

  private:
    int timeoutMilliseconds_;
};
