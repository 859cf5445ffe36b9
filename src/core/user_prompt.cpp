/*
 * Hands out the object that puts questions to the user: what the installed factory makes, or a
 * substitute that logs the text as a warning and answers Reject. The factory is process-wide state
 * behind one mutex, so setting it later changes only the prompts made afterwards.
 */
#include "core/user_prompt.h"

#include "log/logging.h"

#include <QMutex>

namespace velloria {

namespace {

class UnattendedPrompt final : public UserPrompt {
public:
    Answer information(QWidget*, const QString& title, const QString& message) override { return log(title, message); }
    Answer warning(QWidget*, const QString& title, const QString& message) override { return log(title, message); }
    Answer critical(QWidget*, const QString& title, const QString& message) override { return log(title, message); }
    Answer question(QWidget*, const QString& title, const QString& message) override { return log(title, message); }

private:
    static Answer log(const QString& title, const QString& message)
    {
        log_warning(QStringLiteral("Message box \"%1\" has nobody to answer it: %2").arg(title, message));
        return Answer::Reject;
    }
};

QMutex& factory_lock()
{
    static QMutex lock;
    return lock;
}

UserPrompt::Factory& installed_factory()
{
    static UserPrompt::Factory factory;
    return factory;
}

} // namespace

void UserPrompt::set_factory(Factory factory)
{
    QMutexLocker locker(&factory_lock());
    installed_factory() = std::move(factory);
}

std::unique_ptr<UserPrompt> UserPrompt::make(Buttons buttons)
{
    Factory factory;
    {
        // Copied under the lock but called after its release, so a factory that itself calls
        // make() or set_factory() does not deadlock on this non-recursive mutex.
        QMutexLocker locker(&factory_lock());
        factory = installed_factory();
    }
    if (factory) {
        // A factory that returns null falls through to the logging prompt.
        if (auto prompt = factory(buttons))
            return prompt;
    }
    return std::make_unique<UnattendedPrompt>();
}

} // namespace velloria
