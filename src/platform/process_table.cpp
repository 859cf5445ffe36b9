/*
 * Turns folders into canonical prefixes and tests whether a path starts with one.
 */
#include "platform/process_table.h"

#include <QFileInfo>

#include <algorithm>

namespace velloria::process_table_detail {

QStringList folder_prefixes(const QStringList& folders)
{
    QStringList prefixes;
    for (const QString& folder : folders) {
        // Missing folders give an empty path and are dropped. The slash keeps "/opt/app" from
        // matching "/opt/app2/x".
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty())
            prefixes << canonical + QLatin1Char('/');
    }
    return prefixes;
}

bool inside_any(const QString& path, const QStringList& prefixes, Qt::CaseSensitivity cs)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return path.startsWith(p, cs); });
}

} // namespace velloria::process_table_detail
