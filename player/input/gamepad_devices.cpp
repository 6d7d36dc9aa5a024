/*
 * GamepadDevices keeps up to kSlots open SDL devices in pads_, each either a game controller with
 * its joystick or a bare joystick. Changes are noticed only through refresh, which updates SDL's
 * state, closes slots whose device is detached and opens new devices into the lowest free slot.
 * read turns each open pad's raw SDL reading into a GamepadState through controllerState or
 * joystickState.
 */
#include "input/gamepad_devices.h"

#include <algorithm>

#include "input/gamepad_support.h"

namespace nimbo::input {

using cpplib::apptool::LogInfo;
using cpplib::apptool::LogWarn;

namespace {

// Pads only: wheels, flight sticks and instruments have no sensible reading as one.
bool padLike(SDL_JoystickType type) {
    // Only devices that SDL does not know as game controllers are filtered through this.
    switch (type) {
    case SDL_JOYSTICK_TYPE_UNKNOWN:
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
    case SDL_JOYSTICK_TYPE_ARCADE_STICK:
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return true;
    default: return false;
    }
}

ControllerInput readController(SDL_GameController* c) {
    ControllerInput in;
    // The axis order here is the one controllerState reads: left stick, right stick, then the two
    // triggers.
    static constexpr SDL_GameControllerAxis kAxes[6] = {
        SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
        SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    for (size_t i = 0; i < in.axes.size(); ++i)
        in.axes[i] = SDL_GameControllerGetAxis(c, kAxes[i]);
    auto held = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    in.a = held(SDL_CONTROLLER_BUTTON_A);
    in.b = held(SDL_CONTROLLER_BUTTON_B);
    in.x = held(SDL_CONTROLLER_BUTTON_X);
    in.y = held(SDL_CONTROLLER_BUTTON_Y);
    in.leftShoulder = held(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    in.rightShoulder = held(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    in.back = held(SDL_CONTROLLER_BUTTON_BACK);
    in.start = held(SDL_CONTROLLER_BUTTON_START);
    in.leftStick = held(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    in.rightStick = held(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    in.up = held(SDL_CONTROLLER_BUTTON_DPAD_UP);
    in.right = held(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    in.down = held(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    in.left = held(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    return in;
}

JoystickInput readJoystick(SDL_Joystick* j) {
    JoystickInput in;
    // The count is capped to the axis array; an SDL error count is negative, so no axes are read.
    const int axes = std::min<int>(SDL_JoystickNumAxes(j), static_cast<int>(in.axes.size()));
    for (int i = 0; i < axes; ++i)
        in.axes[static_cast<size_t>(i)] = SDL_JoystickGetAxis(j, i);
    // At most 32 buttons fit the bit mask, and button n sets bit n.
    const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
    for (int i = 0; i < buttons; ++i)
        if (SDL_JoystickGetButton(j, i))
            in.buttons |= 1u << i;
    // Only the first hat is read.
    if (SDL_JoystickNumHats(j) > 0)
        in.hatBits = SDL_JoystickGetHat(j, 0);
    return in;
}

} // namespace

GamepadDevices::GamepadDevices(cpplib::apptool::ILogger* logger) : logger_(logger) {
    ok_ = startGamepadSupport();
    // The object stays usable after this failure, but refresh then does nothing.
    if (!ok_)
        LogWarn(logger_, "game controllers unavailable: %s", SDL_GetError());
}

GamepadDevices::~GamepadDevices() {
    // Closing every slot releases all SDL handles; closing an empty slot does nothing.
    for (int slot = 0; slot < kSlots; ++slot)
        close(slot);
}

bool GamepadDevices::isOpen(SDL_JoystickID id) const {
    return std::any_of(pads_.begin(), pads_.end(), [id](const Pad& p) { return p.joystick && p.id == id; });
}

void GamepadDevices::open(int index, bool asController) {
    // The lowest free slot is taken; when every slot is full, the device is left unopened.
    auto free = std::find_if(pads_.begin(), pads_.end(), [](const Pad& p) { return !p.joystick; });
    if (free == pads_.end())
        return;
    Pad pad;
    if (asController) {
        pad.controller = SDL_GameControllerOpen(index);
        // A game controller's joystick belongs to the controller, so close releases only the
        // controller.
        pad.joystick = pad.controller ? SDL_GameControllerGetJoystick(pad.controller) : nullptr;
    } else {
        pad.joystick = SDL_JoystickOpen(index);
    }
    if (!pad.joystick) {
        if (pad.controller)
            SDL_GameControllerClose(pad.controller);
        return;
    }
    // isOpen matches on the instance id, so a device keeps its slot across refreshes.
    pad.id = SDL_JoystickInstanceID(pad.joystick);
    *free = pad;
    const char* name = SDL_JoystickName(pad.joystick);
    LogInfo(logger_, "pad in slot %d: %s \"%s\"", static_cast<int>(free - pads_.begin()),
            asController ? "game controller" : "joystick", name ? name : "");
}

void GamepadDevices::close(int slot) {
    Pad& pad = pads_[static_cast<size_t>(slot)];
    if (pad.controller)
        SDL_GameControllerClose(pad.controller);
    else if (pad.joystick)
        SDL_JoystickClose(pad.joystick);
    if (pad.joystick)
        LogInfo(logger_, "pad in slot %d gone", slot);
    // Resetting to Pad{} sets the id back to -1 and frees the slot for open.
    pad = Pad{};
}

void GamepadDevices::refresh() {
    if (!ok_)
        return;
    // Brings SDL's state of the open devices up to date before attachment is checked.
    SDL_GameControllerUpdate();
    for (int slot = 0; slot < kSlots; ++slot) {
        const Pad& pad = pads_[static_cast<size_t>(slot)];
        if (pad.joystick && !SDL_JoystickGetAttached(pad.joystick))
            close(slot);
    }
    // Game controllers first, so that pads found together put them in the low slots.
    for (bool controllers : {true, false}) {
        const int n = SDL_NumJoysticks();
        // Each pass stops once every slot is taken; any device left over is looked at again on the
        // next refresh.
        for (int i = 0; i < n && count() < kSlots; ++i) {
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
            // A negative id means SDL could not give an instance id for that index.
            if (id < 0 || isOpen(id))
                continue;
            const bool controller = SDL_IsGameController(i);
            if (controller != controllers)
                continue;
            // Devices that SDL does not map as controllers are opened in the second pass, and only
            // when their type is pad-like.
            if (!controller && !padLike(SDL_JoystickGetDeviceType(i)))
                continue;
            open(i, controller);
        }
    }
}

void GamepadDevices::read(const std::function<void(int slot, const GamepadState&)>& each) const {
    for (int slot = 0; slot < kSlots; ++slot) {
        const Pad& pad = pads_[static_cast<size_t>(slot)];
        if (!pad.joystick)
            continue;
        // A pad with a controller is read through its button layout, any other pad through raw
        // joystick indices.
        each(slot, pad.controller ? controllerState(readController(pad.controller))
                                  : joystickState(readJoystick(pad.joystick)));
    }
}

bool GamepadDevices::rumble(int slot, uint16_t left, uint16_t right, uint32_t durationMs) {
    // A slot outside 0..kSlots-1 is refused before pads_ is indexed.
    if (slot < 0 || slot >= kSlots)
        return false;
    const Pad& pad = pads_[static_cast<size_t>(slot)];
    // SDL returns 0 on success, for a controller handle and a joystick handle alike.
    if (pad.controller)
        return SDL_GameControllerRumble(pad.controller, left, right, durationMs) == 0;
    if (pad.joystick)
        return SDL_JoystickRumble(pad.joystick, left, right, durationMs) == 0;
    return false;
}

int GamepadDevices::count() const {
    return static_cast<int>(
        std::count_if(pads_.begin(), pads_.end(), [](const Pad& p) { return p.joystick != nullptr; }));
}

} // namespace nimbo::input
