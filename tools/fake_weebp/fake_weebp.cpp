// Stands in for the weebp tool (wp.exe) where it cannot run: records every call and answers the
// commands the wallpaper engine issues. See README.md.

#include "records.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <QCoreApplication>
#include <QProcess>
#else
#include <unistd.h>
#endif

namespace {

void record(const QStringList& args)
{
    const QString dir = state_dir();
    if (dir.isEmpty())
        return;
    QJsonObject call;
    call.insert(QStringLiteral("args"), QJsonArray::fromStringList(args));
    call.insert(QStringLiteral("cwd"), QDir::currentPath());
#ifdef _WIN32
    call.insert(QStringLiteral("pid"), static_cast<qint64>(QCoreApplication::applicationPid()));
#else
    call.insert(QStringLiteral("pid"), static_cast<qint64>(::getpid()));
#endif
    append_line(dir + QStringLiteral("/calls.jsonl"), QJsonDocument(call).toJson(QJsonDocument::Compact));
}

int next_listing_number(const QString& dir)
{
    QFile counter(dir + QStringLiteral("/ls_count"));
    int n = 0;
    if (counter.open(QIODevice::ReadOnly))
        n = QString::fromLatin1(counter.readAll()).trimmed().toInt();
    counter.close();
    ++n;
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(n));
    return n;
}

int list_windows()
{
    const QString dir = state_dir();
    if (dir.isEmpty())
        return 0;
    const int n = next_listing_number(dir);
    for (const QString& name : {QStringLiteral("ls.%1.txt").arg(n), QStringLiteral("ls.txt")}) {
        QFile listing(dir + QLatin1Char('/') + name);
        if (listing.open(QIODevice::ReadOnly)) {
            const QByteArray text = listing.readAll();
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
            return 0;
        }
    }
    return 0;
}

int run_program(const QStringList& args)
{
    if (args.size() < 2)
        return 2;
    const QString name = args.at(1);
    QString program;
    for (const QString& candidate : {name + QStringLiteral(".exe"), name}) {
        const QFileInfo info(QDir::current().filePath(candidate));
        if (info.isFile() && info.isExecutable()) {
            program = info.absoluteFilePath();
            break;
        }
    }
    if (program.isEmpty()) {
        std::fprintf(stderr, "fake weebp: no program %s in %s\n", qPrintable(name), qPrintable(QDir::currentPath()));
        return 127;
    }
#ifdef _WIN32
    // Windows has no exec: the player runs as a child, and this process ends with it.
    QProcess player;
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(program, args.mid(2));
    if (!player.waitForStarted(-1))
        return 126;
    player.waitForFinished(-1);
    return player.exitCode();
#else
    std::vector<std::string> storage;
    storage.push_back(QFile::encodeName(program).toStdString());
    for (qsizetype i = 2; i < args.size(); ++i)
        storage.push_back(QFile::encodeName(args.at(i)).toStdString());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // The same process becomes the player, so its id is the one the engine was given.
    ::execv(argv[0], argv.data());
    std::perror("fake weebp: execv");
    return 126;
#endif
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    QCoreApplication app(argc, argv); // QProcess needs one there
#endif
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    record(args);
    const QString command = args.value(0);
    if (command == QLatin1String("run"))
        return run_program(args);
    if (command == QLatin1String("add"))
        return 0;
    if (command == QLatin1String("ls"))
        return list_windows();
    return 2;
}
