#pragma once

#include "board/BoardLook.h"
#include "board/BoardNav.h"
#include "board/DockPolicy.h"
#include "core/Log.h"

#include <QHash>
#include <QList>
#include <QNetworkCookie>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <optional>

#include <QLabel>
#include <QMainWindow>
#include <QWebEngineView>

class QDialog;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEnginePage;
class BoardPage;
class Accounts;
class Settings;

// The one board window: the platform's web app in a Qt WebEngine view with a
// named persistent profile under the support folder, signed in from the
// account key. Decisions live in BoardNav; this class wires them to the view,
// its cookie store, downloads, dialogs and the window's chrome. Main thread only.
class Board : public QObject {
    Q_OBJECT

public:
    static Board& shared();
    explicit Board(Accounts& accounts, QObject* parent = nullptr);
    ~Board() override;

    bool isOpen() const { return window_ != nullptr; }
    std::optional<QUrl> currentURL() const;
    QUrl home() const { return nav_.home(); }

    // From the app's menus: a "zelvan:" link, a board page, or the browser.
    void open(const QUrl& url);
    void openDeepLink(const QUrl& link);
    // Raises the window (making it when closed) on the page, or home; nothing
    // given keeps the page of an open window.
    void show(const std::optional<QUrl>& url = std::nullopt);
    void signedIn();
    // Ends the web session and deletes the account's cookies; then `done`, or
    // without it the sign-in page.
    void signedOut(std::function<void()> done = {});

    void goBack();
    void goForward();
    void reload();
    void zoomIn();
    void zoomOut();
    void zoomReset();
    void close();

    void setDock(bool open);

    // Replaceable for tests and the app.
    std::function<bool()> isSignedIn;
    std::function<QString()> accountKey;
    std::function<void(const QUrl&)> openBrowser;
    std::function<void()> openSettings;
    // Where a zelvan: link the user followed in the board goes; unset: this board.
    std::function<void(const QUrl&)> followLink;
    // Who ends a web session the board signed out of; unset: this process.
    std::function<void(const Http::Request&)> sendSignout;
    QString downloadFolder; // empty: the user's Downloads folder
    // Where the web profile keeps cookies and cache, set before the board first
    // opens; empty: "board" in the support folder.
    QString profileFolder;

    QWebEngineView* view() const { return web_; }
    QMainWindow* window() const { return window_; }
    QWebEngineProfile* profile();
    const QList<QNetworkCookie>& cookies() const { return cookies_; }

signals:
    void downloaded(const QString& path);
    void downloadFailed(const QString& message);
    void pageColour(const QColor& colour);
    // The window was closed by the user or the app.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class BoardPage;
    void makeWindow();
    // A page for the view on the current profile, wired to the board.
    BoardPage* makePage(QWebEngineView* web);
    // The top frame reported a click or key of the user's.
    void userActed();
    // Whether one is fresh; it is used up either way.
    bool takeAction();
    // http and https go to the browser, logged; nothing else goes.
    void handOver(const QUrl& url);
    void follow(const QUrl& link);
    void newWindow(const QUrl& url, bool userInitiated);
    void releaseProfile();
    void teardown();
    void keepGeometry();
    void loadFinished();
    void failed(const QString& description);
    void matchPageColors();
    void updateTitle();
    void download(QWebEngineDownloadRequest* request);
    void deleteCookies(const QList<QNetworkCookie>& cookies, std::function<void()> done);
    // A page's dialog or file picker, shown on the window until the user ends
    // it, or the window closes or the board leaves the page; then deleted.
    // Whether the user accepted it (it can be read until the next event).
    bool runDialog(QDialog* dialog);
    // Whether `page`, the window's own, may show a dialog now: one at a time,
    // none while the board leaves it.
    bool mayAsk(const QObject* page);
    // The board leaves the page shown: its open dialog closes, and the page
    // shows none until the next one has loaded.
    void leavePage();
    // The page left asks on in its own call: its process is ended.
    void watchHeldPage();
    // In place of a page that keeps crashing.
    void showStopped();
    // Our own pages' colours, from the window's scheme.
    BoardLook::PageColours pageColours() const;
    // A line the page caused (`ours`: our words about it, else its own, which
    // go to the log file only), at the page's bounded rate.
    void pageLine(const QString& line, bool ours = true);
    void pageSays(const QString& source, const QString& message);
    void tellDropped();
    // Also the lines held back in a window not over yet.
    void tellAllDropped();
    // A frame of the page asked for this address (a navigation or a redirect).
    void frameAsked(const QUrl& url);

    Accounts& accounts_;
    Settings& settings_;
    BoardNav nav_;
    QWebEngineProfile* profile_ = nullptr;
    QPointer<QMainWindow> window_;
    QPointer<QMainWindow> closing_; // closed, its deletion still to come
    QPointer<QWebEngineView> web_;
    QPointer<QLabel> titleField_;
    bool showingFailure_ = false;
    QUrl failedURL_;
    QList<QNetworkCookie> cookies_;
    void finishPurges();
    struct Purge {
        int id = 0;
        QList<QNetworkCookie> waiting;
        std::function<void()> done;
    };
    std::vector<Purge> purges_;
    int purgeCount_ = 0;
    DockPolicy::Activation dock_ = DockPolicy::Activation::accessory;
    // The last click or key of the user's in the board's top frame: a download,
    // a new window, a zelvan: link or the browser each take one.
    QElapsedTimer lastAction_;
    QString actionToken_;
    static constexpr qint64 userActionMs = 10'000;
    // Addresses the page's frames asked for lately: a file among them is the
    // frame's download, which the top frame's click does not allow.
    QList<QUrl> framesAsked_;

    QList<QPointer<QDialog>> dialogs_;
    int asking_ = 0;
    bool dialogsHeld_ = false;
    // Closed while a dialog ran in it: deleted once the dialog has returned.
    QPointer<QMainWindow> afterDialogs_;

    // Asks of the page left, and a watch of them once a second.
    int heldAsks_ = 0;
    int heldSeen_ = 0;
    QTimer holdWatch_;
    static constexpr int holdWatchMs = 1000;
    // The board ended the page's process itself.
    bool ending_ = false;

    // What a page's requests and console cause in the log: at most 20 lines
    // in 10 s, the rest counted.
    Log::Flood pageLines_{20, 10'000};
    QElapsedTimer steady_;
    QTimer droppedTold_;
};
