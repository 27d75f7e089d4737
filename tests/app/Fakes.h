/*
 * Test doubles for the application's ports: each records the calls it receives in public fields
 * and answers with values the test sets, so a test can drive the controller and then read back
 * what was asked of every port. FakeScheduler keeps timers in a map keyed by rising ids and runs
 * none of them until advance moves its own clock. FakeMenu wraps a real MenuModel over a store in
 * a temporary directory. FakeNudges, FakeBoard and FakeGrabs call back into hooks the test
 * installs, and FakeCapture can be made to throw.
 */
#pragma once

#include "app/AppPorts.h"
#include "menu/MenuModel.h"
#include "support/HeldWorker.h"

#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <stdexcept>
#include <vector>

// A scheduler that runs nothing until the test advances its time.
class FakeScheduler final : public Ports::Scheduler {
public:
    // Due is an absolute time on the scheduler's own clock, not a delay.
    struct Timer {
        double due;
        double interval; // 0 for a one-off
        std::function<void()> fn;
    };
    // The first run comes one interval after now, then once per interval.
    Id every(double seconds, std::function<void()> fn) override { return add(seconds, seconds, std::move(fn)); }
    Id after(double seconds, std::function<void()> fn) override { return add(seconds, 0, std::move(fn)); }
    // A posted callback is due at now, so even advance(0) runs it.
    void post(std::function<void()> fn) override { add(0, 0, std::move(fn)); }
    // Erasing by key ignores an id that has already fired or was never issued.
    void cancel(Id id) override { timers.erase(id); }

    // Runs every timer that falls due up to now + seconds, in time order.
    void advance(double seconds)
    {
        const double end = now + seconds;
        for (;;) {
            auto next = timers.end();
            // Each pass rescans the whole map for the earliest timer due by end. Ties go to the
            // lower id, because the comparison is strict and the map iterates ids in ascending
            // order.
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= end && (next == timers.end() || it->second.due < next->second.due))
                    next = it;
            if (next == timers.end())
                break;
            // Now moves to the firing time before the call, so a timer a callback adds is measured
            // from that moment. For example, every(1) at 0 followed by advance(3) runs at 1, 2 and
            // 3, and then waits due at 4.
            now = next->second.due;
            // Copied because erasing a one-off destroys the Timer that holds fn.
            auto fn = next->second.fn;
            // A repeating timer is rescheduled before its call, so fn may cancel itself or add
            // timers; no iterator is used after fn runs.
            if (next->second.interval > 0)
                next->second.due += next->second.interval;
            else
                timers.erase(next);
            fn();
        }
        // The clock lands on end even when the last timer fell due earlier.
        now = end;
    }
    // The periods of the repeating timers still scheduled, in id order; one-offs are left out.
    std::vector<double> intervals() const
    {
        std::vector<double> out;
        for (const auto& [id, t] : timers)
            if (t.interval > 0)
                out.push_back(t.interval);
        return out;
    }

    double now = 0;
    std::map<Id, Timer> timers;

private:
    Id add(double delay, double interval, std::function<void()> fn)
    {
        // Ids start at 1 and are never reused, so 0 is never handed out.
        timers[++last] = {now + delay, interval, std::move(fn)};
        return last;
    }
    Id last = 0;
};

// Blocking work held until the test finishes it.
using FakeWorker = HeldWorker;

// Created counts create calls, and geometry is always empty.
class FakeStatusItem final : public Ports::StatusItem {
public:
    void create() override { ++created; }
    void setIcon(bool rec, bool d) override
    {
        recording = rec;
        dot = d;
    }
    void setTitle(const QString& t) override { title = t; }
    void setToolTip(const QString& t) override { tip = t; }
    QString toolTip() const override { return tip; }
    std::optional<QRect> geometry() const override { return std::nullopt; }
    int created = 0;
    bool recording = false;
    // The dot starts on until setIcon says otherwise.
    bool dot = true;
    QString title;
    QString tip;
};

// The recording panel: whether it shows and with the microphone, what it
// says it hears or listens to, and its feed as "Kind: text" lines.
class FakeHud final : public Ports::HUDController {
public:
    void prepare() override { calls << "prepare"; }
    void show(const QDateTime&, bool m) override
    {
        calls << "show";
        shown = true;
        mic = m;
    }
    void hide() override { shown = false; }
    std::optional<QRect> frame() const override { return std::nullopt; }
    void add(const QString& kind, const QString& text) override { feed << kind + ": " + text; }
    int feedCount() const override { return int(feed.size()); }
    void setMode(Mode) override {}
    void setHearing(bool on) override { hearing = on; }
    void setListening(bool on) override { listening = on; }
    bool shown = false, mic = false, hearing = false, listening = false;
    QStringList feed;
    QStringList calls; // prepare and show, in order
};

class FakeNudges final : public Ports::Nudges {
public:
    // OnShown runs before the card is stored, so during that call shown does not yet hold it.
    void show(Card card) override
    {
        if (card.onShown)
            card.onShown();
        shown.push_back(std::move(card));
    }
    void dismiss(const QString& kind) override { dismissed << kind; }
    std::optional<QString> current() const override { return std::nullopt; }
    std::vector<Card> shown;
    QStringList dismissed;
};

class FakeHotKeys final : public Ports::HotKeys {
public:
    // The key is stored even when refused, so a test can still fire its press and release. Ids
    // listed in refuse make the call return false.
    bool registerKey(quint32 id, int key, std::function<void()> press, std::function<void()> release) override
    {
        keys[id] = {key, std::move(press), std::move(release)};
        return !(refuse.contains(int(id)));
    }
    struct Key {
        int key;
        std::function<void()> press, release;
    };
    std::map<quint32, Key> keys;
    QList<int> refuse;
};

class FakeApplication final : public Ports::Application {
public:
    void terminate() override { ++terminated; }
    void print(const QString& line) override { printed << line; }
    // The comma operator counts the call and then returns true.
    bool openSoundSettings() override { return ++soundSettings, true; }
    int ask(const QString& title, const QString&, const QStringList&) override
    {
        asked << title;
        return answer;
    }
    void openInBrowser(const QUrl& url) override { browsed << url.toString(); }
    QStringList browsed;
    int terminated = 0;
    int soundSettings = 0;
    // Ask returns this value whatever the title, and -1 until the test sets it.
    int answer = -1;
    QStringList printed;
    QStringList asked;
};

class FakeDetector final : public Ports::CallDetector {
public:
    void start() override { ++started; }
    void suppressCurrent() override { ++suppressed; }
    void resetForRecording() override { ++resets; }
    QString recordingTitle(const Ports::CallHit& hit) const override { return hit.app + " call"; }
    std::optional<Ports::CallHit> identify() override
    {
        ++identified;
        // The stored hit is returned on every call and never cleared.
        return call;
    }
    int started = 0, suppressed = 0, resets = 0, identified = 0;
    std::optional<Ports::CallHit> call;
};

// The real menu model over a throw-away store; counts the rebuilds.
class FakeMenu final : public Ports::Menu {
public:
    FakeMenu()
    {
        // Every stateChanged signal from the model counts as one rebuild.
        QObject::connect(&model_, &MenuModel::stateChanged, [this] { ++rebuilds; });
    }
    MenuModel& model() override { return model_; }
    QString dump() const { return model_.s().dump(); }
    int rebuilds = 0;

private:
    // Declaration order is initialisation order: the store needs the directory's path and the
    // model needs the store.
    QTemporaryDir dir_;
    Settings::Store store_{dir_.filePath("menu.conf")};
    MenuModel model_{store_};
};

class FakeBoard final : public Ports::Board {
public:
    void openDeepLink(const QString& url) override { calls << "link " + url; }
    void show() override { calls << "show"; }
    void signedIn() override { calls << "signedIn"; }
    void signedOut() override
    {
        calls << "signedOut";
        // The call is logged before the hook runs, so the hook sees it in calls.
        if (onSignedOut)
            onSignedOut();
    }
    void open(const QUrl& url) override { calls << "open " + url.toString(); }
    QStringList calls;
    std::function<void()> onSignedOut;
};

class FakeWindowBox final : public Ports::WindowBox {
public:
    // The widget factory is never called; only the id and title are kept.
    void show(const QString& id, const QString& title, std::function<QWidget*()>) override
    {
        shown << id + " " + title;
    }
    QStringList shown;
};

// The desktop as the recording flow asks it: every answer set by the test.
class FakeCapture final : public Ports::Capture {
public:
    bool screenPreflight() override
    {
        // Only screenPreflight consults throws, and it is checked before preflight.
        if (throws)
            throw std::runtime_error("the display server went away");
        return preflight;
    }
    bool screenWorks() override { return works; }
    bool micAvailable() override { return mic; }
    std::optional<bool> othersUsingInput() override { return others; }
    std::optional<bool> inputRunningSomewhere() override { return inputRunning; }
    std::optional<FrontApp> frontApp() override
    {
        ++frontAsked;
        return front;
    }
    bool preflight = true, works = true, mic = true;
    // The checks throw, as a backend that does not catch its own errors would.
    bool throws = false;
    std::optional<bool> others = false, inputRunning = false;
    std::optional<FrontApp> front;
    int frontAsked = 0;
};

class FakeNotify final : public Ports::Notify {
public:
    void setup() override {}
    void saved(const QString& id, const QString& title, const QString& where, const std::optional<QUrl>& url,
               const QString& key) override
    {
        // A missing url is written as "-", so every entry has five fields.
        posted << "saved " + id + " | " + title + " | " + where + " | " + (url ? url->toString() : "-") + " | " + key;
    }
    void filedPersonal(const QString& title, const QString& key) override
    {
        posted << "filedPersonal " + title + " | " + key;
    }
    QStringList posted;
};

// Screen grabs that wait until the test hands over their picture.
class FakeGrabs final : public Ports::Grabs {
public:
    void selectRegion(const QObject*, Completion done) override
    {
        ++selections;
        // The completion is kept, not called: the test finishes the grab by calling region itself,
        // and mainDisplay works the same way through screen.
        region = std::move(done);
    }
    std::optional<QString> askNote(const QByteArray&, bool recording) override
    {
        askedWhileRecording = recording;
        // DuringNote runs after askedWhileRecording is set and before note is returned.
        if (duringNote)
            duringNote();
        return note;
    }
    void mainDisplay(const QObject*, Completion done) override { screen = std::move(done); }
    int selections = 0;
    Completion region, screen;
    // It starts as an empty string rather than nullopt, so askNote answers with a note by default.
    std::optional<QString> note = QString();
    std::optional<bool> askedWhileRecording;
    std::function<void()> duringNote;
};
