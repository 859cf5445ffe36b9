#pragma once

#include <QString>

#include <memory>

namespace velloria {

// Secrets of the application (login password, login key) in the platform's credential store.
// Every operation blocks until the store answered or its time-out passed; safe from any thread.
class CredentialStore {
public:
    enum class Status {
        Ok,
        NotFound,
        // No credential store reachable (no Secret Service, locked keyring, time-out).
        Unavailable,
    };

    struct ReadResult {
        Status status = Status::NotFound;
        QString value;
    };

    virtual ~CredentialStore() = default;

    virtual ReadResult read(const QString& entry) = 0;
    virtual Status write(const QString& entry, const QString& value) = 0;
    // Removing an entry that does not exist answers Ok.
    virtual Status remove(const QString& entry) = 0;
};

// The store of this platform: Credential Manager on Windows, Secret Service elsewhere.
std::shared_ptr<CredentialStore> make_platform_credential_store();

} // namespace velloria
