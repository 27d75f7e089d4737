#pragma once

#include "app/AppPorts.h"
#include "app/ScheduledTimer.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// The help the user asks for while working: pins taken by hand and the voice
// key. Holds the voice listener and its pill, whether a pin is being taken, and
// the command under way from the key's press to its release: how it began, the
// recording it belongs to, and the poll of the keys. The flows live in Pins.cpp
// and Voice.cpp; this holds their state and every change of it. Main thread.
class LiveHelp : public QObject {
    Q_OBJECT

public:
    // Makes the listener, then the pill.
    LiveHelp(Ports::Scheduler& scheduler, const std::function<std::unique_ptr<Ports::VoiceListener>()>& voice,
             const std::function<std::unique_ptr<Ports::VoicePill>()>& pill);

    // The listener of voice commands, and the pill that shows what it hears.
    Ports::VoiceListener& voice() { return *voice_; }
    Ports::VoicePill& pill() { return *pill_; }

    // A pin is being taken, a command is held or still being heard: one at a
    // time, and no tip meanwhile.
    bool busy() const { return pinning_ || held_ || voice_->listening(); }

    // Pins, one at a time.
    bool pinning() const { return pinning_; }
    // A pin is asked for; false while another is being taken.
    bool pinBegan();
    // The region and its note were chosen, or the pin was cancelled.
    void pinEnded();

    // Whether the voice key's hot key could be registered; without it a command
    // starts by a click.
    bool keyOK() const { return keyOK_; }
    void keyRegistered(bool ok);

    // A command from the key's press (or the Voice button's click) until its
    // release.
    bool held() const { return held_; }
    // The key went down, or Voice was clicked (it then ends with a second
    // click), while `rec` was recording, `at` seconds in.
    void pressed(bool byClick, const std::weak_ptr<Recorder>& rec, std::optional<double> at);
    bool byClick() const { return byClick_; }
    // Listening began at `uptime`: `poll` runs every `seconds` until the release.
    void listening(double uptime, double seconds, std::function<void()> poll);
    double listeningSince() const { return since_; }
    // The key went up, or listening was refused or could not start.
    void released();
    // Where the command's pin goes: the recording at the press, and the time in it.
    const std::weak_ptr<Recorder>& recording() const { return rec_; }
    std::optional<double> at() const { return at_; }

signals:
    void changed();

private:
    std::unique_ptr<Ports::VoiceListener> voice_;
    std::unique_ptr<Ports::VoicePill> pill_;
    bool pinning_ = false;
    bool keyOK_ = true;
    bool held_ = false;
    bool byClick_ = false;
    std::weak_ptr<Recorder> rec_;
    std::optional<double> at_;
    double since_ = 0;
    // Reads the keys while a command is held.
    ScheduledTimer poll_;
};
