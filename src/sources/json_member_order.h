#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velloria {

// The member names of the object held by the top-level member `member` of the JSON text, in
// the order the text gives them (QJsonObject sorts its keys). A repeated name keeps its first
// place. Empty when the text is not a JSON object or the member is absent or not an object.
QStringList json_member_order(const QByteArray& text, const QString& member);

} // namespace velloria
