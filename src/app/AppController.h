#pragma once

#include "activity/TodoStore.h"
#include "app/AccountState.h"
#include "app/AppPorts.h"
#include "app/FilingState.h"
#include "app/LiveHelp.h"
#include "app/LiveTips.h"
#include "app/RecordingDot.h"
#include "app/RecordingState.h"
#include "app/ReviewWatches.h"
#include "app/TodoList.h"
#include "app/Workday.h"
#include "app/WrapRun.h"
#include "core/ReviewSuggestion.h"
#include "core/Accounts.h"
#include "core/CommandLine.h"
#include "core/Settings.h"
#include "core/SignIn.h"
#include "session/Recorder.h"
#include "session/RouteResult.h"
#include "session/Suggestion.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <exception>
#include <memory>
#include <type_traits>
#include <optional>
#include <vector>

class MenuModel;
class Session;
struct MenuState;

// The application controller: one object on the main thread for the life of the
// process. It owns the long-lived components, wires their callbacks, owns the
// status item's state and the timers, and runs the flows between them. Each flow
// lives in a source file of its own (Launch, Status, Recovery, Quit, Recording).
//
// Callbacks handed to other components hold the controller through a weak handle
// and do nothing once it is gone.
class AppController : public std::enable_shared_from_this<AppController> {
public:
    // Builds the components in order; nothing else happens here: no window, timer,
    // hot key or request exists before launch().
    static std::shared_ptr<AppController> create(Accounts& accounts, AppPorts ports, CommandLine line = {});
    ~AppController();
    AppController(const AppController&) = delete;
    AppController& operator=(const AppController&) = delete;

    // Launch: everything that happens once the application is up.
    void launch();
    // A URL handed over by the desktop (or a second instance).
    void openURL(const QString& url);
    // The application is opened again while it runs.
    void reopen();

    // Every quit goes here (tray menu, Ctrl+Q, SIGTERM/SIGINT, the session manager).
    // Idle: terminates at once. Starting, recording or saving: stops and saves the
    // recording first, then terminates.
    void requestQuit();

    // Status item.
    void statusClicked();
    void updateStatusTitle();
    void setRecIcon();

    // Recording, as far as quitting needs it: start, stop and save. A stop
    // while the recording starts waits for the start and stops it then.
    void startRecording(const std::optional<Ports::CallHit>& hit = std::nullopt);
    void stopRecording();
    // The recording's state, and its recorder while one runs.
    const RecordingState& recording() const { return rec_; }
    const std::shared_ptr<Recorder>& recorder() const { return rec_.recorder(); }

    // The menu and the status title are a view of the controller's parts: a
    // change asks for one rebuild (menuChanged), made when the event loop is
    // next free, so that the changes of one turn cost one rebuild. rebuildMenu
    // builds it at once, for a popover about to show it.
    void rebuildMenu();

    // Seams of the flows that the launch calls; they fill in with those flows.
    // Reloads the to-dos and rebuilds the menu; `quiet` (after a to-do's own
    // action) leaves a failure out of the log.
    void refreshTodos(bool quiet = false);
    void retryPersonal(bool force);
    void retryUploads();
    void refreshAccount(std::function<void()> then);
    void openSettings();
    // The voice key went down, or the Voice button started a command (it then
    // ends with a second click).
    void voiceDown(bool byClick = false);
    void voiceUp();
    // The Voice button of the panel and the menu: starts or ends a command.
    void voiceClicked();
    void addPin();

    // Closes the recordings a previous run left unfinished.
    // Off the main thread; `then` runs on it afterwards.
    void recoverInterrupted(std::function<void(AppController&)> then = {});
    // The interface self-check of "--ui-check"; ends the process.
    void uiCheck();
    // A modal alert with a way to the desktop's settings for `pane`.
    void permissionAlert(const QString& title, const QString& text, const QString& pane);
    void openPrivacy(const QString& pane);

    // The launch log line after "launched <app id> ".
    QString launchSummary();
    // True with "--dump-menu", "--ui-check" or "--board-check": a diagnostic run
    // beside a running instance, which must not touch its recordings or timers.
    bool diagnostic() const;

private:
    // Fields, in the order they are made. The components the flows share; the
    // state of each flow is in its part below.
    Accounts& accounts;
    Settings& settings;
    std::unique_ptr<Ports::PopoverController> popover;
    std::unique_ptr<Ports::HUDController> hud;
    std::unique_ptr<Ports::LiveHearing> hearing;
    std::unique_ptr<Ports::WindowBox> windows;
    std::unique_ptr<Ports::CallDetector> detector;

public:
    // --- Pins, live tips, voice commands, work day, end of day, reviews and cards
    // (Pins.cpp, Voice.cpp, Workday.cpp, Reviews.cpp) ---

    // The recording flow calls these: at each capture start, on every recording
    // tick, and at the stop.
    void beginTips();
    void liveTipTick(const std::shared_ptr<Recorder>& rec);
    void endTips();

    using ReviewWatch = ReviewWatches::Watch;
    // (watch, suggestion key)
    using ReviewRef = std::optional<std::pair<ReviewWatch, QString>>;
    void watchReview(const QString& id, const API& api, const std::optional<Url>& link,
                     const std::optional<QString>& dest, const QString& title);
    void pollReviews();
    void openReview(const QString& id);
    void askCard(const QString& title, const std::optional<QString>& why, const std::optional<QString>& suggested,
                 const ReviewRef& review);
    void addCard(const QString& title, const std::optional<QString>& why, const QString& to, const ReviewRef& review);
    void askMove();
    void move(const FiledRef& filed, const QString& to);

    // The live tips' pace during a recording.
    LiveTips& tips() { return tips_; }
    // The reviews awaited and ready.
    ReviewWatches& reviews() { return reviews_; }
    // The account: the device sign-in, the generation of its answers.
    const AccountState& account() const { return account_; }
    // The to-dos the menu shows.
    const TodoList& todos() const { return todos_; }
    // Pins and the voice key.
    const LiveHelp& live() const { return live_; }
    // The end-of-day run on screen.
    const WrapRun& wrap() const { return workday_.wrap(); }
    // The work day: its tracker, the coach's reminders and the end of day.
    Workday& workday() { return workday_; }
    // Where finished sessions stand on their way up, and those still on disk.
    FilingState& filing() { return filing_; }

private:
    void showTip(const LiveTip& tip);
    void askTip(const std::shared_ptr<Recorder>& rec, Recorder::LiveSnapshot snapshot, quint64 generation);
    void sendTip(const std::shared_ptr<Recorder>& rec, const Recorder::LiveSnapshot& snapshot, quint64 generation);
    LiveTips tips_;
    LiveHelp live_;
    RecordingState rec_;
    ReviewWatches reviews_;
    Workday workday_;
    AccountState account_;
    TodoList todos_;
    FilingState filing_;
    // The status item's dot, made with the item at launch.
    std::unique_ptr<RecordingDot> dot_;
    void handleVoice(const QString& text);
    void saveVoiceNote(const QString& note, const std::weak_ptr<Recorder>& rec, std::optional<double> t);
    void addVoiceCard(const QString& text, const Workspace& ws, const API& api);
    bool runningIs(const std::weak_ptr<Recorder>& rec) const;
    void reviewAnswer(const ReviewWatch& watch, const Result<QJsonObject>& detail);
    void cardAdded(const QString& title, const QString& to, const ReviewRef& review, bool privateNote);
    bool keepPrivateNote(const QString& title, const std::optional<QString>& why);
    Ports::Grabs& grabs();
    // A pin taken while nothing records joins the queue on disk.
    void queuePin(const QByteArray& jpeg, const QString& note, bool textOnly);
    // The queued pins become one session, which is then filed.
    void sendPins();
    // Receives the settings' and the parts' signals on the main thread.
    QObject flowContext_;

public:
    // --- Account, sign-in, menu and to-dos (Account.cpp, MenuBuild.cpp, Todos.cpp)

    // Opens the settings window and starts a device sign-in unless signed in.
    void startSignIn();
    // After a device sign-in, once the new account is applied: to-dos, and the
    // recordings that waited for an account go up.
    void signInFinished();
    // The settings window's handlers.
    void settingsChanged();
    void signOut();
    // The menu's to-do buttons: start or finish on the to-do's server.
    void todoAction(const Todo& todo, bool start);
    // A workspace's board, or the general board.
    void openBoard(const std::optional<Workspace>& ws);
    // A page of the platform (a path such as "/app/start"), through the board.
    void openPlatform(const QString& path);
    void finish(const std::shared_ptr<Session>& session);
    // --- end of account, sign-in, menu and to-dos

    // --- The main road: recording, filing and upload (Recording.cpp, Filing.cpp, Upload.cpp).
    // A stop that makes no progress for this long is given up as interrupted.
    static constexpr double stopWatchdogSeconds = 60;
    void uploadSession(const std::shared_ptr<Session>& session);
    void uploadPersonal(const std::shared_ptr<Session>& session, bool quiet);
    // --- end of the main road

    const CommandLine& commandLine() const { return line_; }
    const AppPorts& ports() const { return ports_; }

private:
    AppController(Accounts& accounts, AppPorts ports, CommandLine line);

    using Lane = Ports::Worker::Lane;
    // Work off the main thread goes through the worker's ask(), owned by the
    // controller (weak_from_this()) so that an answer after it is gone is
    // dropped. A throw the flow has no use for is logged here.
    static void uncaught(const std::exception_ptr& error);

    // Runs fn with the controller while it lives.
    template <typename F>
    auto weakly(F fn)
    {
        return [weak = weak_from_this(), fn](auto&&... a) {
            if (auto self = weak.lock())
                fn(*self, std::forward<decltype(a)>(a)...);
        };
    }
    template <typename F>
    std::function<bool()> weakQuery(F fn)
    {
        return [weak = weak_from_this(), fn]() {
            auto self = weak.lock();
            return self ? fn(*self) : false;
        };
    }

    void menuChanged();
    bool menuQueued_ = false;
    // The status item's tooltips.
    static const QString idleToolTip;
    static const QString recordingToolTip;
    void wireCallbacks();
    void registerHotKeys();
    void wireCallDetector();
    void callStarted(const Ports::CallHit& hit);
    void callEnded();
    void startTimers();
    void handleLaunchSwitches();
    void dumpMenuLater(double delay);
    void begin(const std::optional<Ports::CallHit>& hit, bool mic);
    // The recording stops: asked by the person, or for a failure of its capture.
    void stopCapture(bool asked);
    // The stop's save is done; `seen` is what the person saw of a recording they stopped.
    void saved(const std::shared_ptr<Session>& session, const std::optional<SeenRun>& seen);
    // A save has ended, finished or given up. True when a quit waited for it:
    // the process is then ending.
    bool saveEnded();
    // The main road's private steps.
    void startWithMic(const std::optional<Ports::CallHit>& hit, bool micAvailable);
    void micDenied(const std::optional<Ports::CallHit>& hit);
    void startFailed(const std::shared_ptr<Session>& session, const QString& error, bool screenOK);
    // A track could not be written: the recording stops, keeping what is written, and the user is told.
    void recordingFailed(const QString& message);
    void recordingTick();
    void sampleRecordingApp(const std::shared_ptr<Recorder>& rec);
    void stopHung(const QString& dir);
    quint64 stopProgressOf(const Recorder& rec) const;
    void watchStop(quint64 generation, const QString& folder, const std::weak_ptr<Recorder>& rec, quint64 seen);
    // The capture's stream failed: says so and saves what was recorded.
    void streamStopped(const QString& message);
    // Filing's private steps (Filing.cpp, Upload.cpp).
    // The where-question waits this long (ZELVAN_ASK_SECONDS, else 120), read afresh each time.
    static double askSeconds();
    void askWhere(const std::shared_ptr<Session>& session);
    // The question of `key` came on screen: its time to Personal starts, once.
    void questionShown(const QString& key);
    void choose(const std::shared_ptr<Session>& session, const FilingState::Choice& choice);
    // The session of `dir` read whole on the worker (a listed one holds only what
    // the menu shows); `then` gets it, or null when it is gone or unreadable.
    void readSession(const QString& dir, std::function<void(AppController&, std::shared_ptr<Session>)> then);
    // An answer to where the session goes, taken from the session as the disk
    // holds it: `then` runs only while it is still undecided there. An answer
    // that comes while another's read runs is the later one, and loses.
    void decideFresh(const QString& dir, std::function<void(AppController&, std::shared_ptr<Session>)> then);
    QSet<QString> deciding_;
    void applyPersonal(const std::shared_ptr<Session>& session, const QString& why);
    void applyProject(const std::shared_ptr<Session>& session, const Workspace& ws,
                      const std::optional<RouteResult>& result, bool autoFiled);
    void decided(const std::shared_ptr<Session>& session);
    void signInNudge(const std::shared_ptr<Session>& session);
    void uploadProject(const std::shared_ptr<Session>& session, const Workspace& ws, const API& api);
    // An upload's progress handler for the session `key`, called on any thread.
    std::function<void(const QString&)> progressTo(const QString& key);
    void whenUploaded(const QString& key, std::function<void(AppController&)> then);
    void retryPersonalStep(const QStringList& candidates, qsizetype i, bool force);
    // Writes the session's metadata now and has the worker get it onto the disk.
    void saveMeta(const Session& session);
    void retryUploadsRead();
    void retryUploadsWait();
    void terminate();
    void uiLog(const QString& message);

    AppPorts ports_;
    CommandLine line_;
    // Account, menu and to-dos.
    void menuAttention(MenuState& s, MenuModel& m);
    void menuUpNext(MenuState& s, MenuModel& m);
    bool terminating_ = false;
    // Set once the process is ending; long jobs off the main thread read it at
    // their resumable points and stop there.
    std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
};
