#include "window_input_raw.h"

#include <X11/extensions/XInput2.h>

#include <algorithm>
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
    pending_.reset();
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
            if (axis->number > 1 || axis->mode != XIModeAbsolute)
                continue;
            d.absolute = true;
            // Without a range of its own the device's places are screen pixels.
            if (axis->max <= axis->min)
                continue;
            const bool x = axis->number == 0;
            const double pixels =
                x ? DisplayWidth(display, DefaultScreen(display)) : DisplayHeight(display, DefaultScreen(display));
            (x ? d.scaleX : d.scaleY) = pixels / (axis->max - axis->min);
        }
    if (info)
        XIFreeDeviceInfo(info);
    syncAndCheck(display); // a device unplugged meanwhile
    return d;
}

void RawPointerMotion::forget() {
    pending_.reset();
    for (auto& [id, d] : devices_)
        d.place.reset();
}

std::pair<int, int> RawPointerMotion::whole(double dx, double dy) {
    restX_ += dx;
    restY_ += dy;
    const double x = std::trunc(restX_), y = std::trunc(restY_);
    restX_ -= x;
    restY_ -= y;
    return {static_cast<int>(x), static_cast<int>(y)};
}

RawPointerMotion::Point RawPointerMotion::Area::clamp(double px, double py) const {
    auto axis = [](double v, int from, int size) {
        return static_cast<int>(std::lround(std::clamp(v, double(from), double(from + std::max(size, 1) - 1))));
    };
    return {axis(px, x, width), axis(py, y, height)};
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
        double values[2] = {0, 0};
        const double* value = raw->raw_values;
        for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis)
            if (XIMaskIsSet(raw->valuators.mask, axis))
                values[axis] = *value++;
        // Values still waiting were followed by no pointer event: the pointer was not
        // held then (no grab), and their motion is not the game's.
        if (pending_)
            forget();
        double dx = 0, dy = 0;
        if (d.absolute) {
            for (int axis = 0; axis < 2; ++axis) {
                if (!XIMaskIsSet(raw->valuators.mask, axis))
                    continue;
                std::optional<double>& last = axis == 0 ? d.lastX : d.lastY;
                const double v = values[axis];
                (axis == 0 ? dx : dy) += last ? (v - *last) * (axis == 0 ? d.scaleX : d.scaleY) : 0;
                last = v;
            }
        } else {
            pending_ = Pending{raw->sourceid, values[0], values[1]};
        }
        result = whole(dx, dy);
    }
    XFreeEventData(display, &event.xcookie);
    return result;
}

// A device that counts relative may still be driven to places: the X server's test
// pointer (XTest), which screen sharing, mouse-sharing tools and xdotool drive, gives
// its raw values as motion for a relative move and as the screen position for a move
// to a place. The pointer's landing tells the two apart: a move to a place on the
// screen lands on it, or on its nearest point in the window, where motion from where
// the pointer stood would not take it (where both would, a device that was driven to
// places just before still is). Motion is then the difference of the places.
std::pair<int, int> RawPointerMotion::landed(Point before, Point after, const Area& confine, const Area& screen) {
    if (!pending_)
        return {0, 0};
    const Pending p = *pending_;
    pending_.reset();
    Device& d = devices_[p.device];
    const bool onScreen =
        p.x >= screen.x && p.x < screen.x + screen.width && p.y >= screen.y && p.y < screen.y + screen.height;
    const bool byMotion = after == confine.clamp(before.x + p.x, before.y + p.y);
    const bool place = onScreen && after == confine.clamp(p.x, p.y) && (!byMotion || d.place);
    if (!place) {
        d.place.reset();
        return whole(p.x, p.y);
    }
    const std::pair<double, double> from = d.place ? *d.place : std::pair<double, double>(before.x, before.y);
    d.place = std::make_pair(p.x, p.y);
    return whole(p.x - from.first, p.y - from.second);
}

} // namespace nimbo::window
