// --virtual-pad: a game controller made in the host through SDL's virtual joysticks,
// moved a little on a timer, so that the player's gamepad thread has a pad to read
// on a machine with none plugged.
#pragma once

#include <QObject>
#include <QTimer>

class DemoPad : public QObject {
public:
    DemoPad();
    ~DemoPad() override;
    // False (with the reason) when SDL could not make the pad.
    bool attach(QString& error);

private:
    void step();
    QTimer timer_;
    int index_ = -1;
    void* joystick_ = nullptr; // SDL_Joystick
    int tick_ = 0;
};
