#include "platform/credential_store_keychain.h"

#include "log/logging.h"
#include "platform/gui_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace velloria {

namespace {

// All keychain jobs run on one thread of their own: QtKeychain queues its jobs in a process-wide
// executor that lives in the thread of the first job, so jobs started from short-lived threads
// could stall forever. Callers block on the answer, bounded by their time-out.
std::mutex g_thread_mutex;
QThread* g_thread = nullptr;
QObject* g_context = nullptr;

// Runs when the application object is destroyed. Clearing both pointers lets keychain_context
// start a new thread if another application object is made later in the same process.
void stop_keychain_thread()
{
    std::lock_guard lock(g_thread_mutex);
    if (!g_thread)
        return;
    g_thread->quit();
    g_thread->wait(3000);
    delete g_context;
    delete g_thread;
    g_context = nullptr;
    g_thread = nullptr;
}

QObject* keychain_context()
{
    std::lock_guard lock(g_thread_mutex);
    if (!QCoreApplication::instance())
        return nullptr;
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("credential-store"));
        g_context = new QObject;
        // Calls queued on this object run in the thread it lives in, which is what brings a job
        // onto the worker.
        g_context->moveToThread(g_thread);
        g_thread->start();
        // Registered once for each thread started, and only while an application object exists.
        qAddPostRoutine(stop_keychain_thread);
    }
    return g_context;
}

// The answer of one job. The worker fills it in and the caller reads it, with the mutex guarding
// the hand-over.
struct Pending {
    std::mutex mutex;
    std::condition_variable done_cv;
    // The GUI thread's waiting loop, woken by the answer; cleared (under the lock) before it goes.
    QEventLoop* waiting_loop = nullptr;
    bool done = false;
    // Starts as a failure, so a Pending that no job ever answered is reported as Unavailable.
    QKeychain::Error error = QKeychain::OtherError;
    QString error_text;
    QString value;
};

// The store may take long to answer (a keyring asking to be unlocked): the window keeps turning.
void wait_on_gui_thread(Pending& pending, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    {
        // Checking done and registering the loop under one lock leaves no gap: the answer is
        // either seen here or finds the loop to wake.
        std::lock_guard lock(pending.mutex);
        if (pending.done)
            return;
        pending.waiting_loop = &loop;
    }
    // The loop is the timer's context object, so a timer that is still pending when the loop goes
    // away does not fire into it.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // Clicks and keys are held back, so the user cannot start another action in the middle of this
    // call; timers and repaints still run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    std::lock_guard lock(pending.mutex);
    pending.waiting_loop = nullptr;
}

using JobFactory = std::function<QKeychain::Job*()>;

// Jobs are made on the credential-store thread, which then owns them.
template <typename Job> JobFactory job_for(const QString& service, const QString& entry)
{
    // Service and entry are captured by value because the factory runs later, on another thread.
    return [service, entry] {
        auto* job = new Job(service);
        job->setKey(entry);
        return job;
    };
}

// Posts the job and blocks until it answers or the time-out passes. The early returns and the
// time-out hand back a Pending with its default error, so callers need no null check.
std::shared_ptr<Pending> run_job(JobFactory make_job, std::chrono::milliseconds timeout)
{
    auto pending = std::make_shared<Pending>();
    QObject* context = keychain_context();
    if (!context) {
        pending->error_text = QStringLiteral("no application object");
        return pending;
    }
    // Waiting here would block the very thread that has to run the job, so the answer could not
    // come before the time-out.
    if (QThread::currentThread() == context->thread()) {
        pending->error_text = QStringLiteral("called from the credential-store thread");
        return pending;
    }
    QMetaObject::invokeMethod(
        context,
        [pending, make_job = std::move(make_job)] {
            QKeychain::Job* job = make_job();
            job->setAutoDelete(true);
            // Without a secure store the job fails instead of keeping the secret in plain
            // settings.
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, [pending](QKeychain::Job* finished) {
                std::lock_guard lock(pending->mutex);
                pending->error = finished->error();
                pending->error_text = finished->errorString();
                // Only a read job carries text back; for the other jobs value stays empty.
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                    pending->value = read->textData();
                pending->done = true;
                pending->done_cv.notify_all();
                // The quit is queued because the loop belongs to another thread and may not have
                // entered exec yet. A direct quit before exec would be lost, while a posted one is
                // delivered once the loop runs.
                if (pending->waiting_loop)
                    QMetaObject::invokeMethod(pending->waiting_loop, "quit", Qt::QueuedConnection);
            });
            job->start();
        },
        Qt::QueuedConnection);

    if (on_gui_thread())
        wait_on_gui_thread(*pending, timeout);
    std::unique_lock lock(pending->mutex);
    // On the GUI thread the loop has already used up the time-out, so a wait of zero only checks
    // done.
    if (!pending->done_cv.wait_for(lock, on_gui_thread() ? std::chrono::milliseconds(0) : timeout,
                                   [&] { return pending->done; })) {
        // A fresh object is returned because the worker may still write to the shared one while
        // the caller reads it without the lock. The job is not cancelled, so a late write can
        // still reach the store.
        auto timed_out = std::make_shared<Pending>();
        timed_out->error_text = QStringLiteral("no answer within %1 ms").arg(timeout.count());
        return timed_out;
    }
    return pending;
}

// With missing_is_ok, which only removal sets, an absent entry counts as success. Errors other
// than a missing entry are logged and become Unavailable.
CredentialStore::Status status_of(const Pending& pending, bool missing_is_ok, const char* what)
{
    switch (pending.error) {
    case QKeychain::NoError: return CredentialStore::Status::Ok;
    case QKeychain::EntryNotFound:
        return missing_is_ok ? CredentialStore::Status::Ok : CredentialStore::Status::NotFound;
    default:
        log_warning(QStringLiteral("Credential store %1 failed (code %2): %3")
                        .arg(QLatin1String(what))
                        .arg(int(pending.error))
                        .arg(pending.error_text));
        return CredentialStore::Status::Unavailable;
    }
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout)
{
}

CredentialStore::ReadResult KeychainCredentialStore::read(const QString& entry)
{
    const auto pending = run_job(job_for<QKeychain::ReadPasswordJob>(service_, entry), timeout_);
    const Status status = status_of(*pending, false, "read");
    return {status, status == Status::Ok ? pending->value : QString()};
}

CredentialStore::Status KeychainCredentialStore::write(const QString& entry, const QString& value)
{
    auto make = job_for<QKeychain::WritePasswordJob>(service_, entry);
    const auto pending = run_job(
        [make, value] {
            // The cast holds because make came from job_for with this same job type.
            auto* job = static_cast<QKeychain::WritePasswordJob*>(make());
            job->setTextData(value);
            return job;
        },
        timeout_);
    return status_of(*pending, false, "write");
}

CredentialStore::Status KeychainCredentialStore::remove(const QString& entry)
{
    return status_of(*run_job(job_for<QKeychain::DeletePasswordJob>(service_, entry), timeout_), true, "removal");
}

std::shared_ptr<CredentialStore> make_platform_credential_store()
{
    return std::make_shared<KeychainCredentialStore>();
}

} // namespace velloria
