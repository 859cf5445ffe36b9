#include "engine/image_library.h"

#include "core/path_utils.h"
#include "engine/row_workers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include <mutex>
#include <stdexcept>

namespace velloria {

namespace {

#ifndef VELLORIA_BUILTIN_IMAGE_LIBRARY
QString executable_path()
{
    const QString self = executable_file_path();
    return self.isEmpty() ? QString() : QFileInfo(self).canonicalFilePath();
}
// Beside the executable first (the package and the development tree alike). A program that
// was built but not installed, a test or a benchmark, finds it where the build put it; an
// installed one never looks there.
QStringList module_candidates()
{
    QStringList out;
    const QString exe = executable_path();
    if (!exe.isEmpty())
        out << QFileInfo(exe).absolutePath() + QStringLiteral("/lib/") + QStringLiteral(VELLORIA_IMAGE_MODULE_NAME);
#ifdef VELLORIA_IMAGE_MODULE_BUILD_PATH
    const QString build_root = QDir::cleanPath(QStringLiteral(VELLORIA_BUILD_ROOT)) + QLatin1Char('/');
    if (!exe.isEmpty() && exe.startsWith(build_root))
        out << QStringLiteral(VELLORIA_IMAGE_MODULE_BUILD_PATH);
#endif
#ifndef Q_OS_LINUX
    // Windows looks beside the executable first for a bare name.
    out << QStringLiteral(VELLORIA_IMAGE_MODULE_NAME);
#endif
    out.removeDuplicates();
    return out;
}

const VelloriaImageLibrary* load_module(std::string* why)
{
    for (const QString& candidate : module_candidates()) {
        if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate)) {
            *why = "no " + candidate.toStdString();
            continue;
        }
        // Never unloaded: libvips keeps threads and type registrations for the process's life.
        QLibrary module(candidate);
        const auto entry = reinterpret_cast<VelloriaImageLibraryEntry>(module.resolve(VELLORIA_IMAGE_LIBRARY_ENTRY));
        if (!entry) {
            *why = module.errorString().toStdString();
            continue;
        }
        const VelloriaImageLibrary* table = entry();
        if (!table || table->abi != VELLORIA_IMAGE_LIBRARY_ABI) {
            *why = candidate.toStdString() + " is from another build";
            continue;
        }
        return table;
    }
    return nullptr;
}
#else
// Built in where there is no libvips: Qt's image plugins (image_library_qt.cpp).
const VelloriaImageLibrary* load_module(std::string*)
{
    return builtin_image_library();
}
#endif

} // namespace

const VelloriaImageLibrary& image_library()
{
    static std::once_flag once;
    static const VelloriaImageLibrary* table = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        std::string why = "no module to load";
        const VelloriaImageLibrary* loaded = load_module(&why);
        if (!loaded) {
            failure = "the image library could not be loaded: " + why;
            return;
        }
        ImageLibraryError error;
        if (loaded->start(usable_cpu_count(), error, error.size) != 0) {
            failure = std::string("the image library could not start: ") + error.text;
            return;
        }
        table = loaded;
    });
    if (!table)
        throw std::runtime_error(failure);
    return *table;
}

std::string image_library_file_name(const QString& path)
{
#ifdef Q_OS_WIN
    return path.toUtf8().toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

} // namespace velloria
