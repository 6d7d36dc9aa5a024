/*
 * Creates SDL virtual joysticks that a test moves by hand and that log every vibration asked of
 * them. The constructor makes sure game-controller support is up, then attaches and opens a
 * virtual device described either as a full game controller or as a plain joystick with six axes,
 * sixteen buttons and one hat. unplug closes the device and detaches it by its saved instance id.
 * SDL hands the Pad back to the static rumble callback, which appends under the mutex; rumbles
 * copies the list under that same mutex, so waitForRumble can poll it from the test thread.
 */
#include "virtual_pad.h"

#include "support/time_bounds.h"

#include <chrono>
#include <thread>

namespace virtualpad {

bool startSdl() {
    // Again after a player window's SDL_Quit took every subsystem down.
    return SDL_WasInit(SDL_INIT_GAMECONTROLLER) || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

Pad::Pad(Kind kind, std::string name) : name_(std::move(name)) {
    if (!startSdl())
        return;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    if (kind == Controller) {
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    } else {
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 6;
        desc.nbuttons = 16;
        desc.nhats = 1;
    }
    desc.name = name_.c_str();
    // The callback receives this pointer, so the Pad must keep one address while attached, which
    // is why copying is deleted.
    desc.userdata = this;
    desc.Rumble = &Pad::onRumble;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0)
        return;
    joystick_ = SDL_JoystickOpen(index);
    // When opening fails, id_ stays -1 and attached() is false, so unplug does nothing.
    id_ = joystick_ ? SDL_JoystickInstanceID(joystick_) : -1;
}

Pad::~Pad() { unplug(); }

void Pad::unplug() {
    if (!joystick_)
        return;
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
    // The device index can change as devices come and go, so it is looked up again by instance id
    // rather than kept from the attach.
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == id_) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
}

void Pad::axis(int axis, int16_t value) { SDL_JoystickSetVirtualAxis(joystick_, axis, value); }
void Pad::button(int button, bool down) { SDL_JoystickSetVirtualButton(joystick_, button, down ? 1 : 0); }
void Pad::hat(uint8_t bits) { SDL_JoystickSetVirtualHat(joystick_, 0, bits); }

int Pad::onRumble(void* self, Uint16 low, Uint16 high) {
    auto* pad = static_cast<Pad*>(self);
    std::lock_guard guard(pad->lock_);
    pad->rumbles_.emplace_back(low, high);
    return 0;
}

std::vector<std::pair<uint16_t, uint16_t>> Pad::rumbles() const {
    std::lock_guard guard(lock_);
    return rumbles_;
}

bool Pad::waitForRumble(uint16_t left, uint16_t right) const {
    return testsupport::waitUntil([&] {
        for (const auto& r : rumbles())
            if (r == std::make_pair(left, right))
                return true;
        return false;
    });
}

} // namespace virtualpad
