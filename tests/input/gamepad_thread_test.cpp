// The gamepad thread over SDL virtual pads: what each reading becomes, which pad has
// which slot, vibration reaching the pad, and nothing read while input is not taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "input/gamepad_thread.h"
#include "support/time_bounds.h"
#include "virtual_pad.h"

using namespace nimbo::input;
using virtualpad::Pad;

namespace {

// Fixture that stands in for the host. Its callbacks run on the gamepad thread and record what
// they see under one mutex, and its wait helpers block the test on the condition variable until
// the thread has caught up or the time bound runs out.
class GamepadThreadTest : public testing::Test {
protected:
    void SetUp() override {
        // SDL is started before any test body creates its virtual pads.
        ASSERT_TRUE(virtualpad::startSdl()) << SDL_GetError();
        GamepadThreadHost host;
        host.capturing = [this] { return capturing.load(); };
        // Each call counts as one pass of the thread. It hands back true once after resumeDue is
        // set and false after that, because exchange clears the flag.
        host.takeResumeTick = [this](uint32_t ms) {
            std::lock_guard guard(lock);
            ++passes;
            askedMs = ms;
            changed.notify_all();
            return std::exchange(resumeDue, false);
        };
        host.postResumeClick = [this] {
            std::lock_guard guard(lock);
            ++clicks;
        };
        // sent keeps every record in order for counting, and last keeps only the newest per slot
        // for the waits.
        host.send = [this](int slot, const GamepadState& state) {
            std::lock_guard guard(lock);
            sent.emplace_back(slot, state);
            last[slot] = state;
            changed.notify_all();
        };
        thread = std::make_unique<GamepadThread>(std::move(host));
    }
    void TearDown() override { thread->stop(); }

    // Waits until `slot` was last sent as `expected`.
    testing::AssertionResult waitForState(int slot, const GamepadState& expected) {
        std::unique_lock guard(lock);
        // The predicate is checked under the lock before waiting and on every wake, so a state
        // sent before the wait began still counts as long as it is the slot's newest.
        if (changed.wait_for(guard, testsupport::waitBound(), [&] {
                auto it = last.find(slot);
                return it != last.end() && it->second == expected;
            }))
            return testing::AssertionSuccess();
        auto it = last.find(slot);
        if (it == last.end())
            return testing::AssertionFailure() << "nothing sent for slot " << slot;
        const GamepadState& s = it->second;
        // int{} makes the uint8_t fields print as numbers rather than as characters.
        return testing::AssertionFailure() << "slot " << slot << " last sent as axes " << int{s.x} << " " << int{s.y}
                                           << " " << int{s.z} << " " << int{s.rx} << " " << int{s.ry} << " "
                                           << int{s.rz} << ", hat " << int{s.hat} << ", buttons " << s.buttons;
    }
    // Waits until the thread has made `n` more passes.
    bool waitForPasses(int n) {
        std::unique_lock guard(lock);
        // The target is counted from the passes already made when the call starts, so earlier
        // passes do not satisfy it.
        const int target = passes + n;
        return changed.wait_for(guard, testsupport::waitBound(), [&] { return passes >= target; });
    }
    std::vector<std::pair<int, GamepadState>> takeSent() {
        std::lock_guard guard(lock);
        // Clearing last as well means a later waitForState needs a fresh record rather than one
        // taken away here.
        last.clear();
        return std::exchange(sent, {});
    }

    // Read by the thread without the lock, so it is atomic; the counters and records below are
    // used only under lock.
    std::atomic<bool> capturing{true};
    std::mutex lock;
    std::condition_variable changed;
    int passes = 0;
    uint32_t askedMs = 0;
    bool resumeDue = false;
    int clicks = 0;
    std::vector<std::pair<int, GamepadState>> sent;
    std::map<int, GamepadState> last;
    std::unique_ptr<GamepadThread> thread;
};

// Builds the state of a controller at rest (sticks at 127, triggers 0, hat 8), then applies the
// change; captureless lambdas convert to the function pointer.
GamepadState with(void (*change)(GamepadState&)) {
    GamepadState s{127, 127, 127, 0, 0, 127, 8, 0};
    change(s);
    return s;
}

} // namespace

TEST_F(GamepadThreadTest, ControllerReadingsBecomeRecordValues) {
    Pad pad(Pad::Controller, "test controller");
    ASSERT_TRUE(pad.attached()) << SDL_GetError();
    ASSERT_TRUE(thread->start());
    // The rest state is seen first, so every case starts from a known record.
    ASSERT_TRUE(waitForState(0, with([](GamepadState&) {})));

    struct Case {
        const char* what;
        void (*move)(Pad&);
        void (*undo)(Pad&);
        GamepadState expected;
    };
    const Case cases[] = {
        {"left stick full left and up",
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768), p.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); },
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_LEFTX, 0), p.axis(SDL_CONTROLLER_AXIS_LEFTY, 0); },
         with([](GamepadState& s) { s.x = 0, s.y = 0; })},
        {"left stick full right and down",
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767), p.axis(SDL_CONTROLLER_AXIS_LEFTY, 32767); },
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_LEFTX, 0), p.axis(SDL_CONTROLLER_AXIS_LEFTY, 0); },
         with([](GamepadState& s) { s.x = 255, s.y = 255; })},
        {"left stick a hair off centre", [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_LEFTX, 1); },
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_LEFTX, 0); }, with([](GamepadState& s) { s.x = 128; })},
        {"right stick",
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_RIGHTX, 256), p.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768); },
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_RIGHTX, 0), p.axis(SDL_CONTROLLER_AXIS_RIGHTY, 0); },
         with([](GamepadState& s) { s.z = 129, s.rz = 0; })},
        // Triggers span the whole axis: at rest they are at its minimum.
        {"left trigger full", [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767); },
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768); },
         with([](GamepadState& s) { s.rx = 255, s.buttons = kPadLeftTrigger; })},
        {"right trigger full", [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767); },
         [](Pad& p) { p.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768); },
         with([](GamepadState& s) { s.ry = 255, s.buttons = kPadRightTrigger; })},
        {"A and Start",
         [](Pad& p) { p.button(SDL_CONTROLLER_BUTTON_A, true), p.button(SDL_CONTROLLER_BUTTON_START, true); },
         [](Pad& p) { p.button(SDL_CONTROLLER_BUTTON_A, false), p.button(SDL_CONTROLLER_BUTTON_START, false); },
         with([](GamepadState& s) { s.buttons = kPadA | kPadStart; })},
        {"Y, both shoulders, Back, right stick press",
         [](Pad& p) {
             for (int b :
                  {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                   SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSTICK})
                 p.button(b, true);
         },
         [](Pad& p) {
             for (int b :
                  {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                   SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSTICK})
                 p.button(b, false);
         },
         with([](GamepadState& s) {
             s.buttons = kPadY | kPadLeftShoulder | kPadRightShoulder | kPadBack | kPadRightStick;
         })},
        {"D-pad up and right",
         [](Pad& p) {
             p.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true), p.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
         },
         [](Pad& p) {
             p.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false), p.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
         },
         with([](GamepadState& s) { s.hat = 1; })},
        {"D-pad left", [](Pad& p) { p.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true); },
         [](Pad& p) { p.button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, false); }, with([](GamepadState& s) { s.hat = 6; })},
        {"D-pad up, down and right: right",
         [](Pad& p) {
             p.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true), p.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true),
                 p.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
         },
         [](Pad& p) {
             p.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false), p.button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false),
                 p.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
         },
         with([](GamepadState& s) { s.hat = 2; })},
    };
    // Each case is undone, and the rest state awaited, before the next one, so no input from one
    // case shows in another's expected state.
    for (const Case& c : cases) {
        c.move(pad);
        EXPECT_TRUE(waitForState(0, c.expected)) << c.what;
        c.undo(pad);
        EXPECT_TRUE(waitForState(0, with([](GamepadState&) {}))) << c.what << ": back at rest";
    }
}

TEST_F(GamepadThreadTest, JoystickAndControllerShareOneSlotSequence) {
    auto stick = std::make_unique<Pad>(Pad::Joystick, "test joystick");
    Pad controller(Pad::Controller, "test controller");
    ASSERT_TRUE(stick->attached() && controller.attached()) << SDL_GetError();
    ASSERT_TRUE(thread->start());
    // Found together: the controller first.
    ASSERT_TRUE(waitForState(0, with([](GamepadState&) {})));
    const GamepadState stickRest{127, 127, 127, 0, 0, 127, 8, 0};
    // The joystick's rest state equals the controller's; its rx and ry stay 0 like untouched
    // triggers.
    ASSERT_TRUE(waitForState(1, stickRest));

    const struct {
        uint8_t bits;
        uint8_t hat;
    } hats[] = {{1, 0}, {3, 1}, {2, 2}, {6, 3},  {4, 4},  {12, 5}, {8, 6},  {9, 7},
                {0, 8}, {5, 8}, {7, 2}, {13, 6}, {11, 0}, {14, 4}, {15, 8}, {0x12, 2}};
    // Bits 1, 2, 4 and 8 stand for up, right, down and left. Opposites cancel as in
    // hatFromDirections, and bit 0x10 in the last case is ignored, leaving right.
    for (const auto& h : hats) {
        stick->hat(h.bits);
        GamepadState s = stickRest;
        s.hat = h.hat;
        EXPECT_TRUE(waitForState(1, s)) << "hat bits " << int{h.bits};
    }
    stick->hat(0);
    // Button 2 gives kPadA and axis 0 drives x, as in the joystick mapping table.
    stick->button(2, true); // A on a plain joystick
    stick->axis(0, -32768);
    stick->axis(5, 32767); // the twist axis stands for Rz
    GamepadState moved = stickRest;
    moved.buttons = kPadA;
    moved.x = 0;
    moved.rz = 255;
    EXPECT_TRUE(waitForState(1, moved));
    {
        std::lock_guard guard(lock);
        // sent is written by the thread's send callback, so it is read here under the lock.
        for (auto& [slot, state] : sent)
            EXPECT_TRUE(slot == 0 || slot == 1) << slot;
    }

    // The joystick goes and another comes: it takes the free slot, the controller
    // keeps its own, and no two pads ever share one.
    stick.reset();
    // The first window after the joystick goes may still hold records from a pass that began
    // before it went. That window is thrown away, and only the second is checked for slot 0 alone.
    takeSent();
    ASSERT_TRUE(waitForPasses(3));
    takeSent();
    ASSERT_TRUE(waitForPasses(3));
    for (auto& [slot, state] : takeSent())
        EXPECT_EQ(slot, 0);
    Pad second(Pad::Joystick, "second joystick");
    ASSERT_TRUE(second.attached());
    // Button 0 on a joystick maps to kPadY, which tells this pad's record apart from the rest
    // state in slot 1.
    second.button(0, true);
    GamepadState y = stickRest;
    y.buttons = kPadY;
    EXPECT_TRUE(waitForState(1, y));
    controller.button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_TRUE(waitForState(0, with([](GamepadState& s) { s.buttons = kPadB; })));
}

TEST_F(GamepadThreadTest, VibrationReachesThePadInTheSlot) {
    Pad controller(Pad::Controller, "test controller");
    Pad stick(Pad::Joystick, "test joystick");
    ASSERT_TRUE(controller.attached() && stick.attached());
    ASSERT_TRUE(thread->start());
    // Waiting for slot 1 ensures both pads have slots before any rumble is sent.
    ASSERT_TRUE(waitForState(1, GamepadState{127, 127, 127, 0, 0, 127, 8, 0}));
    // The same two values are expected at the pad in slot 1, the joystick.
    thread->rumble(1, 1000, 65535);
    EXPECT_TRUE(stick.waitForRumble(1000, 65535));
    thread->rumble(0, 300, 0);
    EXPECT_TRUE(controller.waitForRumble(300, 0));
    thread->rumble(0, 0, 0);
    EXPECT_TRUE(controller.waitForRumble(0, 0));
    // Slots without a pad and slots that do not exist are ignored.
    thread->rumble(3, 5, 5);
    thread->rumble(7, 5, 5);
    thread->rumble(-1, 5, 5);
    // Three passes give the thread time to act on the ignored requests before each pad is checked
    // for never having received 5, 5.
    ASSERT_TRUE(waitForPasses(3));
    for (const auto& r : controller.rumbles())
        EXPECT_NE(r, std::make_pair(uint16_t{5}, uint16_t{5}));
    for (const auto& r : stick.rumbles())
        EXPECT_NE(r, std::make_pair(uint16_t{5}, uint16_t{5}));
    // Nothing reached the joystick before the first request.
    EXPECT_EQ(stick.rumbles().front(), std::make_pair(uint16_t{1000}, uint16_t{65535}));
}

TEST_F(GamepadThreadTest, NothingSentWhileInputIsNotTakenButTheResumeClickComes) {
    Pad controller(Pad::Controller, "test controller");
    ASSERT_TRUE(controller.attached());
    // Capture is off and a resume is due before the thread starts, so its first passes run in that
    // state.
    capturing = false;
    {
        std::lock_guard guard(lock);
        resumeDue = true;
    }
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(waitForPasses(10));
    {
        std::lock_guard guard(lock);
        // There is one click only, because takeResumeTick cleared resumeDue on its first call; the
        // delay asked for is the thread's constant.
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(askedMs, GamepadThread::kResumeClickDelayMs);
        EXPECT_TRUE(sent.empty());
    }
    // A press while input is not taken sends nothing, yet it is read once capture returns: the X
    // record appears without pressing again.
    controller.button(SDL_CONTROLLER_BUTTON_X, true);
    ASSERT_TRUE(waitForPasses(3));
    EXPECT_TRUE(takeSent().empty());
    capturing = true;
    // One record per pad and pass, changed or not.
    const GamepadState x = with([](GamepadState& s) { s.buttons = kPadX; });
    EXPECT_TRUE(waitForState(0, x));
    takeSent();
    ASSERT_TRUE(waitForPasses(5));
    const auto steady = takeSent();
    // At least four rather than five leaves room for a pass whose record and count fall on either
    // side of the window.
    EXPECT_GE(steady.size(), 4u);
    for (auto& [slot, state] : steady)
        EXPECT_TRUE(slot == 0 && state == x);
    capturing = false;
    ASSERT_TRUE(waitForPasses(2)); // a pass under way may still send
    takeSent();
    ASSERT_TRUE(waitForPasses(5));
    // Five more passes with capture off send nothing, and the resume click is not repeated.
    EXPECT_TRUE(takeSent().empty());
    std::lock_guard guard(lock);
    EXPECT_EQ(clicks, 1);
}
