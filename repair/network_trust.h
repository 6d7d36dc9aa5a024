#pragma once
class QNetworkRequest;

namespace tollis {
// HTTPS checks the server against the system's authorities plus the CA file named by
// NIMBO_EXTRA_CA_FILE, when set, as the other programs do.
void applyTrust(QNetworkRequest &request);
} // namespace tollis
