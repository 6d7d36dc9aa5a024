#pragma once
class QNetworkRequest;

namespace tollis {
// HTTPS checks the server against the process-wide authorities: the system's store
// plus the CA file named by NIMBO_EXTRA_CA_FILE, which main() adds with the shared
// trust helper, as the launcher does.
void applyTrust(QNetworkRequest& request);
} // namespace tollis
