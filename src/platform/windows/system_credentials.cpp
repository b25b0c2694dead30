/*
 * Keeps secrets in the Windows credential store as generic credentials. Reading, writing and
 * removing build the target name the same way, so one key leads all three to the same entry.
 * Reading and removing tell a missing entry from a store that fails; writing reports any failure
 * as kNoStore.
 */
#include "platform/system_credentials.h"

#include "platform/windows/wide_text.h"

// After windows.h:
#include <wincred.h>

namespace {

std::wstring TargetOf(const QString& key) {
    return windows::WideString(QStringLiteral("Tessaline/") + key);
}

SecretStore::Outcome OutcomeOf(DWORD error) {
    return error == ERROR_NOT_FOUND ? SecretStore::Outcome::kNotFound
                                    : SecretStore::Outcome::kNoStore;
}

}  // namespace

SecretStore::Answer ReadSystemCredential(const QString& key) {
    SecretStore::Answer answer;
    PCREDENTIALW credential = nullptr;
    const std::wstring target = TargetOf(key);
    if (CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential) == 0) {
        // The error number is taken straight after the failed call, before another system call can
        // replace it.
        answer.outcome = OutcomeOf(GetLastError());
        return answer;
    }
    // The secret is kept as its UTF-16 units.
    answer.secret =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(credential->CredentialBlob),
                           credential->CredentialBlobSize / 2);
    // Wiped after the copy is made and before CredFree gives the memory back, so the freed block
    // does not keep the secret.
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
    CredFree(credential);
    answer.outcome = SecretStore::Outcome::kDone;
    return answer;
}

SecretStore::Outcome WriteSystemCredential(const QString& key, const QString& secret) {
    // CREDENTIALW wants writable pointers, hence the non-const strings; both must live until
    // CredWriteW returns.
    std::wstring target = TargetOf(key);
    std::wstring user = L"Tessaline";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    // Counted in bytes without a terminator: a secret of 6 units takes 12 bytes, which reading
    // halves again.
    credential.CredentialBlobSize = static_cast<DWORD>(secret.size() * 2);
    credential.CredentialBlob =
        reinterpret_cast<LPBYTE>(const_cast<ushort*>(secret.utf16()));  // read only
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;  // this user on this machine, not roaming
    if (CredWriteW(&credential, 0) == 0) {
        return SecretStore::Outcome::kNoStore;
    }
    return SecretStore::Outcome::kDone;
}

SecretStore::Outcome RemoveSystemCredential(const QString& key) {
    const std::wstring target = TargetOf(key);
    if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) == 0) {
        return OutcomeOf(GetLastError());
    }
    return SecretStore::Outcome::kDone;
}
