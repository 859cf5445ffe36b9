#pragma once

#include "platform/credential_store.h"

#include <QHash>

#include <atomic>
#include <mutex>

namespace velloria {

// An in-memory store for tests; set_available(false) makes it behave like an unreachable one.
class MemoryCredentialStore : public CredentialStore {
public:
    ReadResult read(const QString& entry) override;
    Status write(const QString& entry, const QString& value) override;
    Status remove(const QString& entry) override;

    void set_available(bool available) { available_ = available; }
    // What the store holds, for assertions.
    QHash<QString, QString> entries() const;

private:
    mutable std::mutex mutex_;
    QHash<QString, QString> entries_;
    std::atomic<bool> available_{true};
};

} // namespace velloria
