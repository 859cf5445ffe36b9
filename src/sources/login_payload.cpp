/*
 * Pairs the three stored strings with their field names, values unchanged.
 */
#include "sources/login_payload.h"

namespace velloria {

FormFields LoginPayload::payload() const
{
    return {
        {QStringLiteral("login"), username}, {QStringLiteral("haslo"), password}, {QStringLiteral("lang"), language}};
}

} // namespace velloria
