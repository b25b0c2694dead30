#pragma once

#include "platform/secret_store.h"

#include <QString>

// The system's own secret store where Qt Core alone reaches it: the Windows
// Credential Manager, one generic credential per key, named "Tessaline/" and
// the key, for this user alone. POSIX has none at this level (its stores
// answer over D-Bus, to QtKeychain in the desktop): every call there answers
// kNoStore.
SecretStore::Answer ReadSystemCredential(const QString& key);
SecretStore::Outcome WriteSystemCredential(const QString& key, const QString& secret);
SecretStore::Outcome RemoveSystemCredential(const QString& key);
