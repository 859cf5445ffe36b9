#pragma once

#include "platform/credential_store.h"

#include <chrono>

namespace velloria {

// QtKeychain behind the blocking interface: each job runs to completion in a local event loop
// on the calling thread, bounded by the time-out. Needs a Qt application object; without one
// every operation answers Unavailable.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Velloria"),
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

    ReadResult read(const QString& entry) override;
    Status write(const QString& entry, const QString& value) override;
    Status remove(const QString& entry) override;

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};

} // namespace velloria
