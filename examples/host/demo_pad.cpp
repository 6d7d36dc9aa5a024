/*
 * Drives a virtual SDL game controller. attach() starts SDL's controller subsystem, attaches and
 * opens a virtual joystick with all of the controller's axes and buttons, then starts a 50 ms
 * timer whose step() moves it. The destructor stops the timer before it closes and detaches the
 * joystick, so no step runs on a closed one.
 */
#include "demo_pad.h"

#include <SDL.h>

#include <cmath>

DemoPad::DemoPad() {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { step(); });
}

DemoPad::~DemoPad() {
    timer_.stop();
    if (joystick_) {
        SDL_JoystickClose(static_cast<SDL_Joystick*>(joystick_));
        SDL_JoystickDetachVirtual(index_);
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

bool DemoPad::attach(QString& error) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        error = SDL_GetError();
        return false;
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "nimbo_host virtual pad";
    index_ = SDL_JoystickAttachVirtualEx(&desc);
    joystick_ = index_ >= 0 ? SDL_JoystickOpen(index_) : nullptr;
    if (!joystick_) {
        error = SDL_GetError();
        return false;
    }
    // The trigger axes get the lowest axis value once, here; step() never touches them afterwards.
    SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(joystick_), SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(joystick_), SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    timer_.start(50);
    return true;
}

// The left stick goes round once every two seconds; A is held every other second.
void DemoPad::step() {
    auto* joystick = static_cast<SDL_Joystick*>(joystick_);
    // Ticks come every 50 ms, so 40 ticks make the two-second circle; at tick 10 the angle is
    // pi/2, giving LEFTX 0 and LEFTY 16000. A is pressed for ticks 20 to 39 of each 40.
    const double angle = 2 * M_PI * (tick_ % 40) / 40.0;
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(16000 * std::cos(angle)));
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(16000 * std::sin(angle)));
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, (tick_ / 20) % 2);
    ++tick_;
}
