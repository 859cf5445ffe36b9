/*
 * Keeps entries in a hash guarded by a mutex, with an atomic flag that makes read, write and
 * remove answer Unavailable. Switching the flag off leaves the entries in place, and entries()
 * still reports them.
 */
#include "platform/credential_store_memory.h"

namespace velloria {

CredentialStore::ReadResult MemoryCredentialStore::read(const QString& entry)
{
    if (!available_)
        return {Status::Unavailable, {}};
    std::lock_guard lock(mutex_);
    const auto it = entries_.constFind(entry);
    if (it == entries_.cend())
        return {Status::NotFound, {}};
    return {Status::Ok, *it};
}

CredentialStore::Status MemoryCredentialStore::write(const QString& entry, const QString& value)
{
    if (!available_)
        return Status::Unavailable;
    std::lock_guard lock(mutex_);
    entries_.insert(entry, value);
    return Status::Ok;
}

CredentialStore::Status MemoryCredentialStore::remove(const QString& entry)
{
    if (!available_)
        return Status::Unavailable;
    std::lock_guard lock(mutex_);
    entries_.remove(entry);
    return Status::Ok;
}

QHash<QString, QString> MemoryCredentialStore::entries() const
{
    // The copy is made under the lock, so later writes do not change what the caller got.
    std::lock_guard lock(mutex_);
    return entries_;
}

} // namespace velloria
