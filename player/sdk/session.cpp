/*
 * The base session's start only records the app id and parameters and marks the start as
 * requested. Sessions are made through a replaceable factory.
 */
#include "session.h"
#include "session_user.h"

namespace nimbo::sdk {

namespace {
SessionFactory factory = nullptr;
}

bool Session::start(const std::string& appId, std::vector<PlayURLParam> params) {
    appId_ = appId;
    startParams_ = std::move(params);
    setState(kStateStartRequested);
    return true;
}

void setSessionFactory(SessionFactory f) { factory = f; }

std::unique_ptr<Session> makeSession() { return factory ? factory() : makeCloudSession(); }

} // namespace nimbo::sdk
