#include "board/Board.h"

#include "board/BoardLook.h"
#include "board/BoardModule.h"
#include "board/CookieFile.h"
#include "board/DeepLink.h"
#include "board/DownloadFiles.h"
#include "board/SessionLinks.h"
#include "board/WebSignout.h"
#include "board/WebHosts.h"
#include "core/Accounts.h"
#include "core/Log.h"
#include "core/Worker.h"
#include "core/Paths.h"
#include "core/Address.h"
#include "core/Settings.h"
#include "core/Strings.h"
#include "platform/Memory.h"
#include "platform/SystemLog.h"
#include "ui/Pal.h"
#include "ui/Scheme.h"
#include "ui/SystemLook.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QUuid>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>

namespace {

const QString geometryKey = QStringLiteral("ZelvanBoard/geometry");
// A cookie deletion the engine never reports (the cookie was already gone) must
// not hold the sign-out's sign-in page back for ever.
constexpr int purgeBoundMs = 10'000;

void sayDropped(int lines)
{
    if (lines > 0)
        SystemLog::note(QStringLiteral("board: page: %1 more line(s) dropped").arg(lines));
}

bool sameCookie(const QNetworkCookie& a, const QNetworkCookie& b)
{
    return a.hasSameIdentifier(b);
}

// Closing the window tears the board's view down instead of hiding it.
class BoardWindow : public QMainWindow {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (onClose)
            onClose();
        event->accept();
    }
};

// The window manager writes a dialog's title in its frame and cuts what does
// not fit there ("127.... says"): the dialog is made wide enough for the whole
// title, measured in a bold face of its font as title bars draw it, beside the
// frame's icon and buttons. A message box sizes itself to its layout, so the
// room is an item of the layout.
void roomForTitle(QDialog* dialog)
{
    QFont bold = dialog->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    int width = fm.horizontalAdvance(dialog->windowTitle()) + 8 * fm.height();
    if (const QScreen* screen = dialog->screen())
        width = std::min(width, screen->availableGeometry().width() * 2 / 3);
    auto* room = new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addItem(room, grid->rowCount(), 0, 1, grid->columnCount());
    else if (auto* box = qobject_cast<QBoxLayout*>(dialog->layout()))
        box->addItem(room);
    else
        delete room;
    dialog->setMinimumWidth(width);
}

} // namespace

class BoardPage : public QWebEnginePage {
public:
    BoardPage(QWebEngineProfile* profile, Board& board, QObject* parent)
        : QWebEnginePage(profile, parent)
        , board_(board)
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
            // No camera or microphone for web pages.
            const bool media = feature == MediaAudioCapture || feature == MediaVideoCapture
                || feature == MediaAudioVideoCapture || feature == DesktopVideoCapture
                || feature == DesktopAudioVideoCapture;
            setFeaturePermission(origin, feature, media ? PermissionDeniedByUser : PermissionUnknown);
        });
        // Without a page of ours to open in (no createWindow), every window a
        // page asks for comes here with its address; none is ever made.
        connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
            board_.newWindow(request.requestedUrl(), request.isUserInitiated());
        });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            board_.frameAsked(url);
        // "Try again" on the page that says the board stopped.
        else if (type == NavigationTypeLinkClicked && board_.showingFailure_)
            board_.nav_.asked();
        return board_.nav_.decide(url, false, isMainFrame) == BoardNav::Policy::allow;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString& sourceID) override
    {
        // The top frame's watcher reports the user's clicks and keys under a
        // token no page can read; everything else the page says is only logged.
        if (message == board_.actionToken_) {
            board_.userActed();
            return;
        }
        board_.pageSays(sourceID, message);
    }

    void javaScriptAlert(const QUrl& origin, const QString& msg) override
    {
        if (board_.mayAsk(this))
            board_.runDialog(new QMessageBox(QMessageBox::NoIcon, asker(origin), msg, QMessageBox::Ok, board_.window()));
    }

    bool javaScriptConfirm(const QUrl& origin, const QString& msg) override
    {
        if (!board_.mayAsk(this))
            return false;
        auto* box = new QMessageBox(QMessageBox::NoIcon, asker(origin), msg, QMessageBox::Ok | QMessageBox::Cancel,
                                    board_.window());
        box->setDefaultButton(QMessageBox::Ok);
        return board_.runDialog(box) && box->standardButton(box->clickedButton()) == QMessageBox::Ok;
    }

    bool javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue, QString* result) override
    {
        if (!board_.mayAsk(this))
            return false;
        auto* input = new QInputDialog(board_.window());
        input->setWindowTitle(asker(origin));
        input->setLabelText(msg);
        input->setTextValue(defaultValue);
        if (!board_.runDialog(input))
            return false;
        if (result)
            *result = input->textValue();
        return true;
    }

    QStringList chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&) override
    {
        if (!board_.mayAsk(this))
            return {};
        auto* picker = new QFileDialog(board_.window());
        picker->setFileMode(mode == FileSelectOpenMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        return board_.runDialog(picker) ? picker->selectedFiles() : QStringList();
    }

    // "127.0.0.1:8080 says": the page's own host, so no page speaks as the app.
    static QString asker(const QUrl& origin)
    {
        QString host = origin.host();
        if (host.isEmpty())
            return QStringLiteral("This page says");
        if (origin.port() != -1)
            host += u':' + QString::number(origin.port());
        return host + QStringLiteral(" says");
    }

private:
    Board& board_;
};

Board& Board::shared()
{
    static Board* instance = [] {
        auto* board = new Board(Accounts::shared());
        board->openSettings = [] { BoardModule::openSettings(); };
        return board;
    }();
    return *instance;
}

Board::Board(Accounts& accounts, QObject* parent)
    : QObject(parent)
    , accounts_(accounts)
    , settings_(accounts.settings())
    , nav_(BoardNav::Ports{
          .base = [this] { return settings_.platformBase(); },
          .signedIn = [this] { return isSignedIn ? isSignedIn() : false; },
          .accountKey = [this] { return accountKey ? accountKey() : QString(); },
          .load =
              [this](const QUrl& url) {
                  if (!web_)
                      return;
                  leavePage();
                  showingFailure_ = false;
                  web_->load(url);
              },
          .shown = [this] { return currentURL(); },
          .cookies = [this] { return profile_ ? cookies_ : CookieFile::read(CookieFile::ofProfile(profileFolder)); },
          .deleteCookies = [this](const QList<QNetworkCookie>& list,
                                  std::function<void()> done) { deleteCookies(list, std::move(done)); },
          .exchange =
              [this](const QString& base, const QString& key, const std::optional<QString>& next,
                     std::function<void(AppSession::Result)> answer) {
                  Worker::shared().ask(
                      Worker::Lane::network, this, [base, key, next] { return AppSession::request(base, key, next); },
                      [answer](const Result<AppSession::Result>& result) {
                          answer(result ? result.value() : AppSession::Result::failed(result.errorText()));
                      });
              },
          .signout =
              [this](const Http::Request& request) {
                  if (sendSignout)
                      sendSignout(request);
                  else
                      WebSignout::send(request);
              },
          .openBrowser = [this](const QUrl& url) { handOver(url); },
          .openDeepLink = [this](const QUrl& url) { follow(url); },
          .userAction = [this] { return takeAction(); },
          .later =
              [this](double seconds, std::function<void()> then) {
                  QTimer::singleShot(int(seconds * 1000), this, std::move(then));
              },
          // Not from inside the engine's report of the crash, which loads nothing.
          .stopped = [this] { QMetaObject::invokeMethod(this, &Board::showStopped, Qt::QueuedConnection); },
          .pageLine = [this](const QString& line) { pageLine(line); },
      })
{
    isSignedIn = [this] { return accounts_.signedIn(); };
    accountKey = [this] { return accounts_.accountKey(); };
    openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    actionToken_ = QStringLiteral("zelvan-action-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    steady_.start();
    droppedTold_.setSingleShot(true);
    droppedTold_.setTimerType(Qt::PreciseTimer);
    connect(&droppedTold_, &QTimer::timeout, this, &Board::tellDropped);
    holdWatch_.setInterval(holdWatchMs);
    connect(&holdWatch_, &QTimer::timeout, this, &Board::watchHeldPage);
    // A quit with the window open never closes it: its place is kept here, and
    // the pages go before their profile while the engine still runs.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (window_) {
                keepGeometry();
                Settings::finishWrites();
            }
            delete window_.data();
            delete closing_.data();
            releaseProfile();
        });
}

bool Board::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        // A new press ends what the last one allowed; it counts only once the
        // top frame reports it as its own (a frame of another site does not).
        if (auto* w = qobject_cast<QWidget*>(watched); w && window_ && w->window() == window_)
            lastAction_.invalidate();
        break;
    default:
        break;
    }
    return false;
}

void Board::userActed()
{
    lastAction_.start();
}

bool Board::takeAction()
{
    const bool fresh = lastAction_.isValid() && lastAction_.elapsed() < userActionMs;
    lastAction_.invalidate();
    return fresh;
}

void Board::handOver(const QUrl& url)
{
    BoardNav::handOver(url, openBrowser, [this](const QString& line) { pageLine(line); });
}

void Board::follow(const QUrl& link)
{
    if (followLink)
        followLink(link);
    else
        openDeepLink(link);
}

void Board::newWindow(const QUrl& url, bool userInitiated)
{
    if (url.isEmpty())
        return;
    if (!userInitiated || !takeAction()) {
        pageLine(QStringLiteral("board: window not opened (no click in the board): ") + BoardNav::forLog(url));
        return;
    }
    if (url.scheme().toLower() == QStringLiteral("zelvan"))
        follow(url);
    else if (WebHosts::isBoard(url, settings_.platformBase()))
        nav_.load(url);
    else
        handOver(url);
}

void Board::keepGeometry()
{
    if (!window_)
        return;
    settings_.d().setValue(geometryKey, window_->saveGeometry());
}

Board::~Board()
{
    // Pages go before their profile.
    delete window_.data();
    delete closing_.data();
    releaseProfile();
}

void Board::releaseProfile()
{
    if (!profile_)
        return;
    // Its cookies are on disk; the next opening reads them back.
    profile_->disconnect(this);
    profile_->cookieStore()->disconnect(this);
    delete profile_;
    profile_ = nullptr;
    cookies_.clear();
    for (Purge& purge : purges_)
        purge.waiting.clear();
    finishPurges();
    // What the engine freed goes back to the system, not only to the heap.
    QTimer::singleShot(2000, [] { Memory::giveBack(); });
}

QWebEngineProfile* Board::profile()
{
    if (profile_)
        return profile_;
    const QString dir = Paths::ensure(CookieFile::profileFolder(profileFolder));
    // What the engine loads from disk it never reports; changes from now on it does.
    cookies_ = CookieFile::read(CookieFile::ofProfile(profileFolder));
    profile_ = new QWebEngineProfile(QStringLiteral("ZelvanBoard"), this);
    profile_->setPersistentStoragePath(dir);
    profile_->setCachePath(QDir(dir).filePath(QStringLiteral("cache")));
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile_->setHttpUserAgent(profile_->httpUserAgent() + QStringLiteral(" Zelvan-mac/1.0"));
    QWebEngineCookieStore* store = profile_->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& c) {
        cookies_.removeIf([&](const QNetworkCookie& k) { return sameCookie(k, c); });
        cookies_ << c;
    });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) {
        cookies_.removeIf([&](const QNetworkCookie& k) { return sameCookie(k, c); });
        for (Purge& purge : purges_)
            purge.waiting.removeIf([&](const QNetworkCookie& k) { return sameCookie(k, c); });
        finishPurges();
    });
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &Board::download);
    return profile_;
}

void Board::finishPurges()
{
    for (auto it = purges_.begin(); it != purges_.end();) {
        if (it->waiting.isEmpty()) {
            auto done = std::move(it->done);
            it = purges_.erase(it);
            done();
        } else {
            ++it;
        }
    }
}

void Board::deleteCookies(const QList<QNetworkCookie>& list, std::function<void()> done)
{
    if (!profile_) {
        // No profile has the file open: the board was not opened in this run.
        CookieFile::removeOrSay(CookieFile::ofProfile(profileFolder), list);
        QMetaObject::invokeMethod(
            this, [done] { done(); }, Qt::QueuedConnection);
        return;
    }
    if (list.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [done] { done(); }, Qt::QueuedConnection);
        return;
    }
    const int id = ++purgeCount_;
    purges_.push_back({id, list, std::move(done)});
    for (const QNetworkCookie& c : list)
        profile_->cookieStore()->deleteCookie(c);
    QTimer::singleShot(purgeBoundMs, this, [this, id] {
        for (Purge& purge : purges_)
            if (purge.id == id)
                purge.waiting.clear();
        finishPurges();
    });
}

std::optional<QUrl> Board::currentURL() const
{
    if (!web_ || web_->url().isEmpty())
        return std::nullopt;
    return web_->url();
}

void Board::open(const QUrl& url)
{
    if (url.scheme().toLower() == QStringLiteral("zelvan"))
        openDeepLink(url);
    else if (WebHosts::isBoard(url, settings_.platformBase()))
        show(url);
    else
        handOver(url);
}

void Board::openDeepLink(const QUrl& link)
{
    const QString text = QString::fromUtf8(link.toEncoded());
    const auto parsed = DeepLink::parse(text);
    const auto target = parsed ? parsed->webURL(settings_.platformBase(),
                                                [this](const QString& id) { return SessionLinks::link(accounts_, id); })
                               : std::nullopt;
    if (!target) {
        slog(QStringLiteral("deep link not understood: ") + Log::oneLine(text.left(80)) + QStringLiteral(" -> board"));
        show(std::nullopt);
        return;
    }
    slog(QStringLiteral("deep link ") + parsed->describe() + QStringLiteral(" -> ")
         + Log::oneLine(cut(target->path(), 200)));
    show(target);
}

void Board::show(const std::optional<QUrl>& url)
{
    const bool existed = window_ != nullptr;
    if (!existed)
        makeWindow();
    setDock(true);
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    if (!url && existed)
        return;
    leavePage();
    nav_.navigate(url.value_or(nav_.home()));
}

void Board::signedIn()
{
    nav_.signedIn();
}

void Board::signedOut(std::function<void()> done)
{
    nav_.signedOut(std::move(done));
}

void Board::makeWindow()
{
    dialogsHeld_ = false;
    auto* win = new BoardWindow;
    win->onClose = [this] { teardown(); };
    win->setWindowTitle(QStringLiteral("Zelvan"));
    win->resize(1280, 820);
    win->setMinimumSize(720, 460);
    // Its menus, toolbar and dialogs take the desktop's scheme, as every other
    // window of the app does; the page's own colour shows behind the page.
    SystemLook::follow(win);
    SystemLook::followDialogs();
    win->setAutoFillBackground(true);

    auto* web = new QWebEngineView(win);
    web->setPage(makePage(web));
    win->setCentralWidget(web);

    auto* bar = new QToolBar(win);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* back = bar->addAction(QStringLiteral("‹"), this, &Board::goBack);
    back->setToolTip(QStringLiteral("Back"));
    QAction* fwd = bar->addAction(QStringLiteral("›"), this, &Board::goForward);
    fwd->setToolTip(QStringLiteral("Forward"));
    auto* left = new QWidget(bar);
    left->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(left);
    auto* title = new QLabel(QStringLiteral("Zelvan"), bar);
    title->setMaximumWidth(420);
    QFont f = title->font();
    f.setPointSizeF(9);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    bar->addWidget(title);
    auto* right = new QWidget(bar);
    right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(right);
    QAction* reloadAction = bar->addAction(QStringLiteral("⟳"), this, &Board::reload);
    reloadAction->setToolTip(QStringLiteral("Reload"));
    win->addToolBar(bar);
    back->setEnabled(false);
    fwd->setEnabled(false);
    connect(web, &QWebEngineView::urlChanged, this, [this, back, fwd, web](const QUrl& url) {
        back->setEnabled(web->history()->canGoBack());
        fwd->setEnabled(web->history()->canGoForward());
        // Another page shows: the failure page is left, also by a load the
        // engine folds into the failure page's own (Back while it loads), of
        // which it reports no load.
        if (showingFailure_ && url.scheme() != QStringLiteral("data")) {
            showingFailure_ = false;
            updateTitle();
        }
    });

    // Menus: Ctrl stands for the Mac's Command key.
    QMenu* app = win->menuBar()->addMenu(QStringLiteral("Zelvan"));
    app->addAction(QStringLiteral("Open Board"), QKeySequence(Qt::CTRL | Qt::Key_O), this, [this] { show(); });
    app->addAction(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), this, [this] {
        if (openSettings)
            openSettings();
    });
    QMenu* viewMenu = win->menuBar()->addMenu(QStringLiteral("View"));
    viewMenu->addAction(QStringLiteral("Back"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), this, &Board::goBack);
    viewMenu->addAction(QStringLiteral("Forward"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight), this,
                        &Board::goForward);
    viewMenu->addAction(QStringLiteral("Reload"), QKeySequence(Qt::CTRL | Qt::Key_R), this, &Board::reload);
    viewMenu->addSeparator();
    viewMenu->addAction(QStringLiteral("Actual Size"), QKeySequence(Qt::CTRL | Qt::Key_0), this, &Board::zoomReset);
    viewMenu->addAction(QStringLiteral("Zoom In"), QKeySequence(Qt::CTRL | Qt::Key_Equal), this, &Board::zoomIn);
    viewMenu->addAction(QStringLiteral("Zoom Out"), QKeySequence(Qt::CTRL | Qt::Key_Minus), this, &Board::zoomOut);
    QMenu* windowMenu = win->menuBar()->addMenu(QStringLiteral("Window"));
    windowMenu->addAction(QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), win, &QWidget::showMinimized);
    windowMenu->addAction(QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), this, &Board::close);

    if (const QByteArray geometry = settings_.d().value(geometryKey).toByteArray(); !geometry.isEmpty())
        win->restoreGeometry(geometry);
    window_ = win;
    web_ = web;
    titleField_ = title;
    qApp->installEventFilter(this);
    slog(QStringLiteral("board: window opened"));
}

BoardPage* Board::makePage(QWebEngineView* web)
{
    auto* page = new BoardPage(profile(), *this, web);
    page->setBackgroundColor(BoardLook::darkBG);
    // In a world of its own, before the page's scripts and on the top frame
    // only: real clicks and keys there, which a frame's never reach.
    QWebEngineScript watcher;
    watcher.setName(QStringLiteral("zelvan-actions"));
    watcher.setWorldId(QWebEngineScript::ApplicationWorld);
    watcher.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watcher.setRunsOnSubFrames(false);
    watcher.setSourceCode(QStringLiteral("for (const type of ['pointerdown', 'keydown'])"
                                         " window.addEventListener(type, e => { if (e.isTrusted) console.debug('%1'); },"
                                         " true);")
                              .arg(actionToken_));
    page->scripts().insert(watcher);
    page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // A script's window that no click asked for is refused by the engine
    // itself, before it makes a page for it that would stay.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    connect(page, &QWebEnginePage::titleChanged, this, &Board::updateTitle);
    connect(page, &QWebEnginePage::loadFinished, this, &Board::loadFinished);
    connect(page, &QWebEnginePage::loadingChanged, this, [this, page](const QWebEngineLoadingInfo& info) {
        using S = QWebEngineLoadingInfo;
        // The engine tells of a load's end a turn later: when the page loads
        // again already, this end is of a load that another replaced, whose
        // own end is still to come.
        if (info.status() == S::LoadStartedStatus || page->isLoading() || info.url().scheme() == QStringLiteral("data"))
            return;
        const bool httpError = info.status() == S::LoadFailedStatus && info.errorDomain() == S::HttpStatusCodeDomain;
        // Any other page that loads leaves the failure page, also one the
        // history brings back: the title and Reload are that page's again.
        if ((info.status() == S::LoadSucceededStatus || httpError) && showingFailure_) {
            showingFailure_ = false;
            updateTitle();
        }
        BoardNav::Ending ending = BoardNav::Ending::cancelled;
        if (info.status() == S::LoadSucceededStatus) {
            matchPageColors();
            ending = BoardNav::Ending::shown;
        } else if (httpError) {
            // A page the server answered with an error status is its own page.
            ending = BoardNav::Ending::errorPage;
        } else if (info.status() == S::LoadFailedStatus && info.errorCode() != -3
                   && info.errorDomain() != S::NoErrorDomain) {
            // Only a load that reached no answer shows the failure page;
            // aborted loads (-3) are not failures.
            failedURL_ = info.url();
            failed(info.errorString());
            ending = BoardNav::Ending::failed;
        }
        nav_.loadEnded(ending);
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        // Its dialogs went with it.
        dialogsHeld_ = false;
        holdWatch_.stop();
        if (std::exchange(ending_, false)) {
            if (const auto last = nav_.lastRequested())
                nav_.load(*last);
            return;
        }
        nav_.contentCrashed();
    });
    return page;
}

void Board::teardown()
{
    if (!window_)
        return;
    keepGeometry();
    QMainWindow* win = window_;
    if (web_) {
        web_->page()->disconnect(this);
        web_->disconnect(this);
        web_->stop();
    }
    leavePage();
    holdWatch_.stop();
    ending_ = false;
    // What its page had dropped is told now: this process may end before the count's time.
    tellAllDropped();
    window_ = nullptr;
    web_ = nullptr;
    titleField_ = nullptr;
    framesAsked_.clear();
    qApp->removeEventFilter(this);
    lastAction_.invalidate();
    showingFailure_ = false;
    nav_.windowClosed();
    setDock(false);
    emit closed();
    closing_ = win;
    // A dialog's loop runs inside the page's call: the page goes once it has returned.
    if (asking_ > 0)
        afterDialogs_ = win;
    else
        win->deleteLater();
    // Once its pages are gone the profile follows, and the engine's memory with
    // it; `destroyed` comes before the children go, hence the queue.
    connect(win, &QObject::destroyed, this, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!window_ && !closing_)
                    releaseProfile();
            },
            Qt::QueuedConnection);
    });
    slog(QStringLiteral("board: window closed"));
}

void Board::close()
{
    if (window_)
        window_->close();
}

void Board::updateTitle()
{
    QString title = web_ ? web_->title().trimmed() : QString();
    // WebEngine shows the address while a page has no title.
    if (title.isEmpty() || (web_ && title == web_->url().toString()) || showingFailure_)
        title = QStringLiteral("Zelvan");
    if (window_)
        window_->setWindowTitle(title);
    if (titleField_)
        titleField_->setText(title);
}

void Board::loadFinished()
{
    dialogsHeld_ = false;
    holdWatch_.stop();
}

void Board::failed(const QString& description)
{
    slog(QStringLiteral("board: load failed: ") + Log::oneLine(description));
    if (!web_)
        return;
    const QUrl base(Address::clean(settings_.platformBase()));
    const QString host = base.host().isEmpty() ? QStringLiteral("Zelvan") : base.host();
    // setHtml shows a data: URL; the flag lets Reload go back to the page asked for.
    showingFailure_ = true;
    web_->setHtml(BoardLook::failurePage(host, description, pageColours()));
    updateTitle();
}

void Board::matchPageColors()
{
    if (!web_)
        return;
    QPointer<Board> self(this);
    web_->page()->runJavaScript(QStringLiteral("getComputedStyle(document.body).backgroundColor"),
                                [self](const QVariant& result) {
                                    if (!self || !self->window_ || result.typeId() != QMetaType::QString)
                                        return;
                                    const auto colour = BoardLook::parseCSSColor(result.toString());
                                    if (!colour)
                                        return;
                                    if (self->web_)
                                        self->web_->page()->setBackgroundColor(*colour);
                                    emit self->pageColour(*colour);
                                });
}

void Board::goBack()
{
    if (!web_)
        return;
    leavePage();
    if (!showingFailure_) {
        web_->back();
        return;
    }
    // Behind the failure page stands the failed page itself, which would only
    // fail again: back goes to the page before both.
    QWebEngineHistory* history = web_->history();
    for (int i = history->currentItemIndex() - 1; i >= 0; --i) {
        const QUrl url = history->itemAt(i).url();
        if (url.scheme() != QStringLiteral("data") && url != failedURL_) {
            history->goToItem(history->itemAt(i));
            return;
        }
    }
}

void Board::goForward()
{
    if (!web_)
        return;
    leavePage();
    web_->forward();
}

void Board::reload()
{
    if (!web_)
        return;
    leavePage();
    const auto shown = currentURL();
    if (showingFailure_ || !shown || shown->scheme() == QStringLiteral("about")) {
        nav_.retry();
        return;
    }
    nav_.asked();
    web_->reload();
}

void Board::zoomIn()
{
    if (web_)
        web_->setZoomFactor(BoardLook::zoomIn(web_->zoomFactor()));
}

void Board::zoomOut()
{
    if (web_)
        web_->setZoomFactor(BoardLook::zoomOut(web_->zoomFactor()));
}

void Board::zoomReset()
{
    if (web_)
        web_->setZoomFactor(1.0);
}

void Board::setDock(bool open)
{
    const auto next = DockPolicy::change(dock_, open);
    if (!next)
        return;
    // The board window is the app's only taskbar entry; the tray icon stays.
    dock_ = *next;
    slog(QStringLiteral("board: dock icon ") + (open ? QStringLiteral("on") : QStringLiteral("off")));
}

void Board::download(QWebEngineDownloadRequest* request)
{
    const QString base = settings_.platformBase();
    const QUrl url = request->url();
    const QString scheme = url.scheme();
    // Only the board and the gateway may put files in Downloads. A blob: URL
    // names the origin that made it; a data: URL names none, so it is refused.
    const auto fromUs = [&](const QUrl& u) { return WebHosts::isBoard(u, base) || WebHosts::isAuth(u); };
    const bool ours = scheme == QStringLiteral("blob") ? fromUs(QUrl(url.path())) : fromUs(url);
    // A file lands only for a click or key of the user's in the board itself,
    // one file for each: a page's script cannot fill Downloads. The click is
    // the top frame's, for its own requests: a frame's is refused first.
    const bool byFrame = framesAsked_.removeAll(url) > 0;
    const bool asked = ours && !byFrame && takeAction();
    if (!ours || !asked) {
        pageLine(QStringLiteral("board: download refused from ") + (url.host().isEmpty() ? scheme : url.host())
                 + (!ours     ? QString()
                        : byFrame ? QStringLiteral(" (asked by a frame)")
                                  : QStringLiteral(" (no click or key in the board)")));
        request->cancel();
        emit downloadFailed(QStringLiteral("refused"));
        return;
    }
    QString folder = downloadFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                                              : downloadFolder;
    QDir().mkpath(folder);
    const QString target = DownloadFiles::uniqueFile(folder, DownloadFiles::sanitise(request->suggestedFileName()));
    if (target.isEmpty()) {
        slog(QStringLiteral("board: download failed: cannot write to ") + folder);
        request->cancel();
        emit downloadFailed(QStringLiteral("cannot write to ") + folder);
        return;
    }
    // The browser writes beside the reserved name and the finished file takes
    // its place, so a half-written file never carries the final name.
    const QString part = QStringLiteral(".zelvan-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".part");
    request->setDownloadDirectory(folder);
    request->setDownloadFileName(part);
    const QString partPath = QDir(folder).filePath(part);
    connect(request, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, request, target, partPath] {
        if (!request->isFinished())
            return;
        if (request->state() == QWebEngineDownloadRequest::DownloadCompleted
            && std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(target).constData()) == 0) {
            slog(QStringLiteral("board: downloaded ") + Log::oneLine(QFileInfo(target).fileName()));
            emit downloaded(target);
            return;
        }
        QFile::remove(partPath);
        QFile::remove(target);
        const QString why = request->interruptReasonString().isEmpty() ? QStringLiteral("cancelled")
                                                                       : request->interruptReasonString();
        slog(QStringLiteral("board: download failed: ") + Log::oneLine(why));
        emit downloadFailed(why);
    });
    request->accept();
}

void Board::frameAsked(const QUrl& url)
{
    framesAsked_.append(url);
    if (framesAsked_.size() > 64)
        framesAsked_.removeFirst();
}

bool Board::mayAsk(const QObject* page)
{
    const bool shown = web_ && web_->page() == page;
    if (shown && dialogsHeld_)
        ++heldAsks_;
    return shown && asking_ == 0 && !dialogsHeld_;
}

bool Board::runDialog(QDialog* dialog)
{
    QPointer<QDialog> guard(dialog);
    // Not modal: the window's close button, Ctrl+W and the app's links still
    // reach the board, which closes the dialog with its page.
    dialog->setWindowModality(Qt::NonModal);
    roomForTitle(dialog);
    auto* closeKey = new QAction(dialog);
    closeKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeKey, &QAction::triggered, this, &Board::close);
    dialog->addAction(closeKey);
    dialogs_.append(guard);
    QEventLoop loop;
    connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    connect(dialog, &QObject::destroyed, &loop, &QEventLoop::quit);
    ++asking_;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    loop.exec(QEventLoop::DialogExec);
    --asking_;
    dialogs_.removeAll(guard);
    dialogs_.removeAll(nullptr);
    const bool accepted = guard && guard->result() != QDialog::Rejected;
    if (guard) {
        guard->hide();
        guard->deleteLater();
    }
    if (asking_ == 0 && afterDialogs_) {
        QMainWindow* win = afterDialogs_;
        afterDialogs_ = nullptr;
        win->deleteLater();
    }
    return accepted;
}

void Board::leavePage()
{
    if (dialogs_.isEmpty())
        return;
    dialogsHeld_ = true;
    for (const QPointer<QDialog>& dialog : std::as_const(dialogs_))
        if (dialog)
            dialog->reject();
    // A page that asks again within its own call never lets go of its
    // process, and the next page cannot load there: it is watched.
    heldSeen_ = heldAsks_;
    holdWatch_.start();
}

void Board::watchHeldPage()
{
    if (!dialogsHeld_ || !web_) {
        holdWatch_.stop();
        return;
    }
    if (heldAsks_ == heldSeen_)
        return;
    heldSeen_ = heldAsks_;
    const qint64 pid = web_->page()->renderProcessPid();
    if (pid <= 0)
        return;
    // Its process ends, and the page the board was going to loads in a new one.
    slog(QStringLiteral("board: the page kept asking while the board left it -> its process ended"));
    holdWatch_.stop();
    ending_ = true;
    ::kill(pid_t(pid), SIGKILL);
}

BoardLook::PageColours Board::pageColours() const
{
    const Pal& pal = Pal::of(Scheme::of(window_));
    return {pal.bg, pal.tx2, pal.tx, pal.acFill, pal.acInk, pal.ac};
}

void Board::showStopped()
{
    if (!web_)
        return;
    leavePage();
    showingFailure_ = true;
    failedURL_ = nav_.lastRequested().value_or(nav_.home());
    web_->setHtml(BoardLook::stoppedPage(failedURL_, pageColours()));
    updateTitle();
}

void Board::pageLine(const QString& line, bool ours)
{
    tellDropped();
    if (!pageLines_.admit(steady_.elapsed())) {
        tellDropped();
        return;
    }
    if (ours)
        slog(line);
    else
        SystemLog::note(line);
}

void Board::pageSays(const QString& source, const QString& message)
{
    // The frame's origin: a frame of another site speaks as that site.
    const QUrl url(source);
    const QString origin = url.host().isEmpty()
        ? QStringLiteral("a page")
        : url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
              .toString();
    // The log file only: on the terminal a page's words could pass for ours.
    pageLine(QStringLiteral("board: page says (") + Log::oneLine(origin.left(200)) + QStringLiteral("): ")
                 + Log::oneLine(cut(message, 300)),
             false);
}

void Board::tellAllDropped()
{
    if (const qint64 due = pageLines_.due(); due >= 0)
        sayDropped(pageLines_.dropped(due));
}

void Board::tellDropped()
{
    const qint64 now = steady_.elapsed();
    sayDropped(pageLines_.dropped(now));
    // Lines held back are told at their window's end, even if the page then
    // falls silent; a timer that fires early only comes again.
    if (const qint64 due = pageLines_.due(); due >= 0 && !droppedTold_.isActive())
        droppedTold_.start(int(std::max<qint64>(0, due - now)) + 1);
}
