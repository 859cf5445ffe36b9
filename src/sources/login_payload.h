#pragma once

#include "net/http_request.h"

#include <QString>

namespace velloria {

// The login form as the service reads it. The password is a secret: never log or show it.
struct LoginPayload {
    QString username;
    QString password;
    QString language;

    // The form fields in the order the service expects: login, haslo, lang.
    FormFields payload() const;
};

} // namespace velloria
