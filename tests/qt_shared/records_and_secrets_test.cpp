/*
 * Checks the shared user-data holder, secret masking and the elevated program start.
 * UserDataCenter::instance must give every thread the same object, with records at their initial
 * values; maskedSecret may show at most a short prefix and the length; startProgramElevated must
 * report through the message log.
 */
#include "outside_programs.h"
#include "secret_text.h"
#include "user_data_center.h"

#include "message_capture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

TEST(UserDataCenter, OneHolderForEveryThread) {
    // Eight threads each store the pointer they got, and a set of size one means they all got the
    // same object.
    std::vector<UserDataCenter*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = UserDataCenter::instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<UserDataCenter*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], UserDataCenter::instance());
}

TEST(UserDataCenter, RecordsStartWithTheirInitialValues) {
    const UserDataCenter* center = UserDataCenter::instance();
    EXPECT_TRUE(center->userVerifiedInfo()->adult);
    EXPECT_FALSE(center->userVerifiedInfo()->verified);
    EXPECT_EQ(center->memberInfo()->expireTime, -1);
    EXPECT_EQ(center->memberInfo()->remainTime, -1);
    EXPECT_EQ(center->searchGameInfo()->gameId, -1);
    EXPECT_TRUE(center->searchGameInfo()->gameData.isEmpty());
    EXPECT_TRUE(center->userPriceInfo()->firstPurchase);
    EXPECT_FALSE(center->loginStatus()->loggedIn);

    // A change made through one record handle is seen through a fresh instance() call. The token
    // is set back to empty so later tests start from the initial state.
    auto token = center->userTokenInfo();
    token->setAccessToken("abc");
    EXPECT_EQ(UserDataCenter::instance()->userTokenInfo()->accessToken(), "abc") << "one shared record";
    token->setAccessToken(QString());
}

TEST(SecretText, NeverShowsTheWholeSecret) {
    struct Case {
        const char* secret;
        const char* shown;
    } cases[] = {
        {"", ""}, {"short", "***(5)"}, {"fifteen-chars!!", "***(15)"}, {"eyJhbGciOiJIUzI1NiJ9.payload", "eyJh***(28)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        EXPECT_EQ(nimbo::maskedSecret(c.secret), QString(c.shown));
    }
}

TEST(OutsidePrograms, ElevatedStartIsAnOrdinaryStartAndSaysSo) {
    MessageCapture capture;
    // A missing program fails, and the log must name both "runas" and the path.
    EXPECT_FALSE(nimbo::startProgramElevated({"/nonexistent/Quillon5g", {}}));
    EXPECT_TRUE(capture.all().contains("runas")) << capture.all().toStdString();
    EXPECT_TRUE(capture.all().contains("/nonexistent/Quillon5g"));
}
