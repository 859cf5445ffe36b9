#pragma once

#include <QString>
#include <QUrl>

namespace velloria {

// An address as it may appear in a log line or an error text: no user information, no query,
// no fragment. A query may hold a password (the login request sends one), so log lines use
// this form unless the caller knows its query holds nothing private.
QString loggable_url(const QUrl& url);
QString loggable_url(const QString& url);

// Replaces every spelling of `url` in `text` by its loggable form; for library messages that
// quote the address they failed on.
QString scrub_url(const QString& text, const QUrl& url);

} // namespace velloria
