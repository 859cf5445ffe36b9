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
#include <QThread>

#include "wallpaper_layer.h"

#include <windows.h>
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

#ifdef _WIN32
// With a shell to embed in (Progman exists), the tool does for real what wp.exe does: asks
// Progman for the wallpaper layer with 0x052C and moves the player's window into it.
using velloria_tools::wallpaper_layer;

int add_window(const QString& window_class)
{
    const HWND progman = FindWindowW(L"Progman", nullptr);
    if (progman == nullptr)
        return 0;
    const std::wstring name = window_class.toStdWString();
    HWND player = nullptr;
    for (int i = 0; i < 300 && player == nullptr; ++i) {
        player = FindWindowW(name.c_str(), nullptr);
        if (player == nullptr)
            QThread::msleep(100);
    }
    if (player == nullptr) {
        std::fprintf(stderr, "fake weebp: no window of class %s\n", qPrintable(window_class));
        return 1;
    }
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(progman, 0x052C, 0, 0, SMTO_NORMAL, 2000, &answer);
    const HWND layer = wallpaper_layer();
    if (layer == nullptr) {
        std::fprintf(stderr, "fake weebp: the shell made no wallpaper layer\n");
        return 1;
    }
    // A child window before SetParent, as the system asks: a re-parented pop-up or overlapped
    // window is activated, and would take the foreground from the user's window.
    SetWindowLongPtrW(player, GWL_STYLE,
                      (GetWindowLongPtrW(player, GWL_STYLE) & ~LONG_PTR(WS_POPUP | WS_CAPTION | WS_THICKFRAME)) |
                          WS_CHILD);
    SetParent(player, layer);
    RECT rect{};
    GetClientRect(layer, &rect);
    SetWindowPos(player, nullptr, 0, 0, rect.right, rect.bottom, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return 0;
}

// Without a listing fixture: the player windows that are really there, as wp.exe prints them.
void list_live_windows()
{
    EnumChildWindows(
        GetDesktopWindow(),
        [](HWND hwnd, LPARAM) -> BOOL {
            wchar_t name[16] = {};
            GetClassNameW(hwnd, name, 16);
            if (lstrcmpW(name, L"mpv") == 0)
                std::printf("[%08llX] mpv\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd)));
            return TRUE;
        },
        0);
}
#endif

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
#ifdef _WIN32
    list_live_windows();
#endif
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
    if (command == QLatin1String("add")) {
#ifdef _WIN32
        const qsizetype at = args.indexOf(QStringLiteral("--class"));
        return add_window(at >= 0 ? args.value(at + 1) : QStringLiteral("mpv"));
#else
        return 0;
#endif
    }
    if (command == QLatin1String("ls"))
        return list_windows();
    return 2;
}
