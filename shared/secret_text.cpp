/*
 * Masks a secret for logs: first four characters only from length 16, plus its length.
 */
#include "secret_text.h"

namespace nimbo {

QString maskedSecret(const QString& secret) {
    if (secret.isEmpty())
        return QString();
    const int shown = secret.size() >= 16 ? 4 : 0;
    return secret.left(shown) + QStringLiteral("***(%1)").arg(secret.size());
}

} // namespace nimbo
