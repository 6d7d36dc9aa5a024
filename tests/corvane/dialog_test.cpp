/*
 * Tests the dialog layer on a zero-initialised CloudInstance. cloud_notify_showdialog and
 * cloud_notify_hidedialog build the notification JSON and send it to the player, where
 * probe::notified captures it. They also keep two slots, plain and button, whose shown, scene and
 * content fields record what the player currently sees. ui_show_error builds on these: it hides
 * whatever is shown before showing, and for some styles it calls the instance's
 * stopChannelsForDialog hook, which the fixture replaces with a counter. Center_NotifyProgress
 * drives the progress dialog. The last test races shows against hides from two threads, then
 * replays the captured JSON against the slots.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "corvane/core/cloud_instance.h"
#include "corvane/core/dialog.h"
#include "corvane/core/notify_json.h"
#include "porting_probe.h"

namespace {

// Builds the exact JSON the library sends for a show, including the space before the closing
// brace, so whole strings can be compared.
std::string show(const char* scene, const char* content, const char* prompt, const char* ext) {
    return std::string("{\"scene_code\":\"") + scene + "\",\"content_code\":\"" + content + "\",\"prompt_code\":\"" +
           prompt + "\",\"action\":\"Show\",\"ext_info\":\"" + ext + "\" }";
}

// A hide carries the scene and content of what it hides, with an empty prompt and ext_info.
std::string hide(const char* scene, const char* content) {
    return std::string("{\"scene_code\":\"") + scene + "\",\"content_code\":\"" + content +
           "\",\"prompt_code\":\"\",\"action\":\"Hide\",\"ext_info\":\"\" }";
}

class Dialogs : public testing::Test {
protected:
    void SetUp() override {
        // The instance starts zeroed, so the report level is set by hand.
        instance.stConfigInfo.reportLevel = 2;
        // The hook is a function pointer, so the lambda cannot capture. It counts through the
        // static stopCount, because it has no way to reach the fixture.
        instance.stopChannelsForDialog = [](CloudInstance*) { ++stopCount(); };
        probe::clearNotified();
        // The counter is a function-local static shared by every test, so it is reset for each
        // one.
        stopCount() = 0;
    }
    static int& stopCount() {
        static int n = 0;
        return n;
    }
    // Value-initialised, so both slots start hidden and every hook other than the one set in SetUp
    // stays null.
    CloudInstance instance{};
};

TEST_F(Dialogs, WaitingDialogTakesThePlainSlot) {
    char out[CLOUD_NOTIFY_SIZE];
    // Code 0 with the waiting style is shown with content 1, the style echoed as the prompt, and
    // no buttons ("Zero").
    cloud_notify_showdialog(&instance, CLOUD_STYLE_WAITING, 0, 0, 0x1001, out);
    EXPECT_EQ(std::string(out), show("0x1001", "0x00000001", "0x01010000", "Zero"));
    // The output buffer holds the same text the player received.
    EXPECT_EQ(probe::notified(), std::vector<std::string>{out});
    EXPECT_TRUE(instance.dialog.plain.shown);
    EXPECT_EQ(instance.dialog.plain.scene, 0x1001);
    EXPECT_EQ(instance.dialog.plain.content, 1u);
    EXPECT_FALSE(instance.dialog.button.shown);
}

struct SlotCase {
    uint32_t style;
    uint32_t code;
    uint16_t scene;
    const char* content;
    const char* ext;
    bool buttonSlot;
};

// The ext field is the button count, and the test data show it comes from the nonzero bytes among
// the style's low two. 0x01040302 has 0x03 and 0x02, giving "Two". 0x03080100 (the fatal style
// seen later) has 0x01 and 0x00, giving "One". A link failure, the notice code or the progress
// style goes to the plain slot with "Zero".
TEST_F(Dialogs, ButtonCountComesFromTheLowTwoStyleBytes) {
    const SlotCase cases[] = {
        {0x01040302, 0, 0x2001, "0x00000004", "Two", true},
        {CLOUD_STYLE_FATAL, 0x701505, 0x1004, "0x00701505", "One", true},
        {0x00000101, 0x701302, 0x1002, "0x00701302", "Two", true},
        {CLOUD_STYLE_LINK_FAILURE, 0x702001, 0x2001, "0x00702001", "Zero", false},
        {CLOUD_STYLE_FATAL, CLOUD_CODE_NOTICE, 0x1005, "0x0000FF01", "Zero", false},
        {CLOUD_STYLE_PROGRESS, 0, CLOUD_SCENE_PROGRESS, "0x0000FE03", "Zero", false},
    };
    for (const SlotCase& c : cases) {
        // A fresh instance per case, so a slot filled by one case cannot decide the next.
        CloudInstance fresh{};
        char out[CLOUD_NOTIFY_SIZE];
        char prompt[16];
        // The prompt is the style printed as eight hex digits, so every case expects its style
        // echoed back.
        std::snprintf(prompt, sizeof prompt, "0x%08X", c.style);
        cloud_notify_showdialog(&fresh, c.style, c.code, 3, c.scene, out);
        char scene[8];
        std::snprintf(scene, sizeof scene, "0x%04X", c.scene);
        EXPECT_EQ(std::string(out), show(scene, c.content, prompt, c.ext)) << std::hex << c.style;
        // Only the slot named by buttonSlot may become shown; the other staying hidden shows that
        // a show touches one slot.
        const CloudDialogSlot& used = c.buttonSlot ? fresh.dialog.button : fresh.dialog.plain;
        const CloudDialogSlot& other = c.buttonSlot ? fresh.dialog.plain : fresh.dialog.button;
        EXPECT_TRUE(used.shown) << std::hex << c.style;
        EXPECT_EQ(used.scene, c.scene);
        EXPECT_FALSE(other.shown);
    }
}

TEST_F(Dialogs, ClearCodeShowsThenEmptiesBothSlots) {
    // With a null output buffer the notification still reaches the player; only the copy is
    // skipped.
    cloud_notify_showdialog(&instance, CLOUD_STYLE_FATAL, 0x701505, 0, 0x1004, nullptr);
    cloud_notify_showdialog(&instance, CLOUD_STYLE_WAITING, 0, 0, 0x1002, nullptr);
    ASSERT_TRUE(instance.dialog.button.shown && instance.dialog.plain.shown);
    // CLOUD_CODE_CLEAR with style 0 empties both slots, yet it still sends the player one show,
    // with content 0x0000FF03.
    cloud_notify_showdialog(&instance, 0, CLOUD_CODE_CLEAR, 0, 0x4001, nullptr);
    EXPECT_FALSE(instance.dialog.button.shown || instance.dialog.plain.shown);
    // Clearing resets the recorded content too, not just the shown flag.
    EXPECT_EQ(instance.dialog.button.content, 0u);
    EXPECT_EQ(probe::notified().back(), show("0x4001", "0x0000FF03", "0x00000000", "Zero"));
}

TEST_F(Dialogs, HidingWithNothingShownOnlyLogs) {
    probe::clearPrinted();
    // Hiding the plain slot while it is empty sends nothing to the player and only prints an
    // error.
    cloud_notify_hidedialog(&instance, CLOUD_DIALOG_PLAIN, 1, 0x1001, nullptr);
    EXPECT_TRUE(probe::notified().empty());
    bool logged = false;
    for (const auto& l : probe::printed())
        logged |= l.find("cloud_notify_hidedialog()-->Error! Notify Message already hide:") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(Dialogs, ShowErrorHidesWhatIsShownThenShows) {
    // Puts a waiting dialog in the plain slot, so the error has something to hide first.
    cloud_notify_showdialog(&instance, CLOUD_STYLE_WAITING, 0, 0, 0x1002, nullptr);
    probe::clearNotified();
    ui_show_error(&instance, 0x701020, CLOUD_STYLE_FATAL, 0, 0x1002);
    // The order matters: the waiting dialog's hide comes before the error's show. The fatal style
    // calls the stop hook once and puts the error in the button slot, which leaves plain empty.
    std::vector<std::string> expected = {hide("0x1002", "0x00000001"),
                                         show("0x1002", "0x00701020", "0x03080100", "One")};
    EXPECT_EQ(probe::notified(), expected);
    EXPECT_EQ(stopCount(), 1);
    EXPECT_TRUE(instance.dialog.button.shown);
    EXPECT_FALSE(instance.dialog.plain.shown);

    // A link failure is recoverable: it stops nothing and replaces the button dialog.
    probe::clearNotified();
    ui_show_error(&instance, 0x702002, CLOUD_STYLE_LINK_FAILURE, 0, 0x2001);
    // The hide names scene 0x1002 and the previous error's content, so a hide reports what the
    // slot recorded at show time.
    expected = {hide("0x1002", "0x00701020"), show("0x2001", "0x00702002", "0x04090000", "Zero")};
    EXPECT_EQ(probe::notified(), expected);
    EXPECT_EQ(stopCount(), 1);
}

TEST_F(Dialogs, PortalModeReplacesAnEmptyStyle) {
    // In portal mode an error with style 0 is shown with prompt 0x01FF0100 and one button, and it
    // stops the channels like a fatal one.
    instance.portalFlag = 1;
    ui_show_error(&instance, 0x701005, 0, 0, 0x1002);
    EXPECT_EQ(probe::notified().back(), show("0x1002", "0x00701005", "0x01FF0100", "One"));
    EXPECT_EQ(stopCount(), 1);
}

TEST_F(Dialogs, ProgressMovesOnEveryOtherCallUpToBelowTheMaximum) {
    // With a maximum of 3, the value stops at 2, one below it.
    instance.dialog.progressMax = 3;
    // Seven calls alternate show and hide. The first show has FE01 and the second FE02, after
    // which the value stays at 2, so every later show repeats FE02.
    for (int i = 0; i < 7; ++i)
        Center_NotifyProgress(&instance);
    std::vector<std::string> expected = {
        show("0x1003", "0x0000FE01", "0x01070000", "Zero"), hide("0x1003", "0x0000FE01"),
        show("0x1003", "0x0000FE02", "0x01070000", "Zero"), hide("0x1003", "0x0000FE02"),
        show("0x1003", "0x0000FE02", "0x01070000", "Zero"), hide("0x1003", "0x0000FE02"),
        show("0x1003", "0x0000FE02", "0x01070000", "Zero")};
    EXPECT_EQ(probe::notified(), expected);
    EXPECT_EQ(instance.dialog.progressValue, 2u);
}

} // namespace

namespace {

// The work queue's thread shows dialogs while the stopping thread hides them: the
// last word the player heard for each slot agrees with the slot's state, so no show
// or hide is lost or doubled between the two.
TEST_F(Dialogs, ShowsAndHidesFromTwoThreadsLeaveThePlayerInStepWithTheSlots) {
    constexpr int kRounds = 2000;
    // Both threads spin on go and start their loops together, which raises the chance of
    // interleaving.
    std::atomic<bool> go{false};
    std::thread shower([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            // Each round shows one dialog per slot: the waiting style goes to plain, and
            // 0x01040302 goes to button. Because ui_show_error hides what is shown first, this
            // thread sends hides as well.
            ui_show_error(&instance, 0, CLOUD_STYLE_WAITING, 0, 0x1002);
            ui_show_error(&instance, 0, 0x01040302, 0, 0x2001);
        }
    });
    std::thread hider([&] {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i)
            ui_hide_dialogs(&instance);
    });
    go = true;
    shower.join();
    hider.join();
    // Replay what the player was told: a slot is shown when its last word was a show.
    bool plainShown = false, buttonShown = false;
    int unmatchedHides = 0;
    for (const std::string& json : probe::notified()) {
        const bool isShow = json.find("\"action\":\"Show\"") != std::string::npos;
        // The button dialog is recognised by content 0x00000004, which code 0 with style
        // 0x01040302 produces in the slot table; everything else counts as plain.
        const bool button = json.find("\"content_code\":\"0x00000004\"") != std::string::npos;
        bool& slot = button ? buttonShown : plainShown;
        // A hide while the replayed slot is already hidden means the player was told to hide
        // something it was not showing.
        if (!isShow && !slot)
            ++unmatchedHides;
        slot = isShow;
    }
    // The replay's final state has to match the slots, otherwise some show or hide was lost or
    // doubled.
    EXPECT_EQ(plainShown, instance.dialog.plain.shown != 0);
    EXPECT_EQ(buttonShown, instance.dialog.button.shown != 0);
    EXPECT_EQ(unmatchedHides, 0);
}

} // namespace
