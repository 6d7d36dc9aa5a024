// What the tests of the exported functions share: a host's top and render windows,
// and an end to every session the test left, so the next test starts clean.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "NimboPlayerSDK.h"
#include "library_object.h"
#include "x_test_windows.h"

namespace exportstest {

inline PlayURLParam param(const char* key, const char* value) {
    PlayURLParam p{};
    std::strcpy(p.key, key);
    std::strcpy(p.value, value);
    return p;
}

class HostFixture : public testing::Test {
protected:
    void SetUp() override {
        nimbo::sdk::setSessionFactory(nullptr);
        top = x.make(x.root(), 50, 50, 400, 300, "PlainHost");
        render = x.make(top, 0, 0, 400, 300);
    }
    void TearDown() override {
        using nimbo::sdk::library;
        Nimbo_stop();
        Nimbo_release();
        std::lock_guard lock(library().sessionLock);
        library().stopCurrentSession();
        library().sessionStarted = false;
        library().softwareDecode = 0;
        nimbo::sdk::setSessionFactory(nullptr);
    }
    nimbo::sdk::Session* current() { return nimbo::sdk::library().session.get(); }

    xtest::Windows x;
    Window top = 0, render = 0;
};

} // namespace exportstest
