#include "window_input_raw.h"

#include <X11/extensions/XInput2.h>

#include <cmath>

#include "x_error_trap.h"

namespace nimbo::window {

bool RawPointerMotion::select(Display* display, bool on) {
    if (opcode_ < 0) {
        int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
        const bool present = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
                             XIQueryVersion(display, &major, &minor) == Success &&
                             (major > 2 || (major == 2 && minor >= 2));
        opcode_ = present ? opcode : 0;
    }
    if (opcode_ == 0)
        return false;
    unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
    if (on)
        XISetMask(bits, XI_RawMotion);
    // Every device, not only the master pointer: a client that holds a grab gets the
    // master's raw events twice, its devices' own once (each event then comes from
    // the device that made it, see motion()).
    XIEventMask mask{XIAllDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    selected_ = syncAndCheck(display) && on;
    devices_.clear(); // devices come and go between locks
    restX_ = restY_ = 0;
    return selected_ || !on;
}

RawPointerMotion::Device& RawPointerMotion::device(Display* display, int id) {
    auto found = devices_.find(id);
    if (found != devices_.end())
        return found->second;
    Device& d = devices_[id];
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, id, &count);
    for (int i = 0; info && i < count; ++i)
        for (int c = 0; c < info[i].num_classes; ++c) {
            if (info[i].classes[c]->type != XIValuatorClass)
                continue;
            auto* axis = reinterpret_cast<XIValuatorClassInfo*>(info[i].classes[c]);
            if (axis->number > 1 || axis->mode != XIModeAbsolute || axis->max <= axis->min)
                continue;
            d.absolute = true;
            const bool x = axis->number == 0;
            const double pixels = x ? DisplayWidth(display, DefaultScreen(display))
                                    : DisplayHeight(display, DefaultScreen(display));
            (x ? d.scaleX : d.scaleY) = pixels / (axis->max - axis->min);
        }
    if (info)
        XIFreeDeviceInfo(info);
    syncAndCheck(display); // a device unplugged meanwhile
    return d;
}

std::optional<std::pair<int, int>> RawPointerMotion::motion(Display* display, XEvent& event) {
    if (!selected_ || event.type != GenericEvent || event.xcookie.extension != opcode_)
        return std::nullopt;
    if (!XGetEventData(display, &event.xcookie))
        return std::nullopt;
    std::optional<std::pair<int, int>> result;
    const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
    // A master device's event repeats one of its devices' events.
    if (event.xcookie.evtype == XI_RawMotion && raw->deviceid == raw->sourceid) {
        Device& d = device(display, raw->sourceid);
        double dx = 0, dy = 0;
        const double* value = raw->raw_values;
        for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis) {
            if (!XIMaskIsSet(raw->valuators.mask, axis))
                continue;
            const double v = *value++;
            std::optional<double>& last = axis == 0 ? d.lastX : d.lastY;
            double moved = v;
            if (d.absolute) {
                moved = last ? (v - *last) * (axis == 0 ? d.scaleX : d.scaleY) : 0;
                last = v;
            }
            (axis == 0 ? dx : dy) = moved;
        }
        restX_ += dx;
        restY_ += dy;
        const double whole[2] = {std::trunc(restX_), std::trunc(restY_)};
        restX_ -= whole[0];
        restY_ -= whole[1];
        result = std::make_pair(static_cast<int>(whole[0]), static_cast<int>(whole[1]));
    }
    XFreeEventData(display, &event.xcookie);
    return result;
}

} // namespace nimbo::window
