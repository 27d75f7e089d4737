#include "core/SignIn.h"

#include "core/APIError.h"
#include "core/Accounts.h"
#include "core/Log.h"
#include "core/Settings.h"
#include "core/SignInError.h"

#include <QDesktopServices>
#include <QPointer>
#include <chrono>
#include <condition_variable>
#include <mutex>

// One attempt as its pool thread sees it: how to hand results to the main thread
// and whether it was cancelled. The SignIn forgets it on cancel and teardown, so
// nothing reaches a SignIn that moved on or is gone.
struct SignIn::Run {
    std::mutex mutex;
    std::condition_variable wake;
    SignIn* receiver = nullptr;

    explicit Run(SignIn* owner)
        : receiver(owner)
    {
    }

    void stop()
    {
        std::lock_guard lock(mutex);
        receiver = nullptr;
        wake.notify_all();
    }

    bool stopped()
    {
        std::lock_guard lock(mutex);
        return receiver == nullptr;
    }

    // Runs step(signIn) on the main thread, unless the attempt has been stopped.
    template <class F>
    void post(F step)
    {
        std::lock_guard lock(mutex);
        if (receiver)
            QMetaObject::invokeMethod(
                receiver, [self = receiver, step = std::move(step)] { step(self); }, Qt::QueuedConnection);
    }

    // Sleeps, cut short by stop(); false when stopped.
    bool sleep(double seconds)
    {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return receiver == nullptr; });
        return receiver != nullptr;
    }
};

SignIn::SignIn(QObject* parent, Worker& worker)
    : QObject(parent)
    , openBrowser([](const Url& url) { openInBrowser(url); })
    , worker_(worker)
{
}

SignIn::~SignIn()
{
    if (run_)
        run_->stop();
}

bool SignIn::busy() const
{
    return phase_.kind == Phase::Kind::waiting || phase_.kind == Phase::Kind::starting
        || phase_.kind == Phase::Kind::finishing;
}

std::optional<QString> SignIn::code() const
{
    if (phase_.kind == Phase::Kind::waiting)
        return phase_.code;
    return std::nullopt;
}

void SignIn::setPhase(const Phase& phase)
{
    phase_ = phase;
    emit phaseChanged();
}

void SignIn::preview(const Phase& phase)
{
    setPhase(phase);
}

void SignIn::openInBrowser(const Url& url, const QString& topic)
{
    if (qEnvironmentVariable("ZELVAN_NO_BROWSER") == u"1") {
        slog(topic + QStringLiteral(": would open ") + Log::oneLine(url.text()));
        return;
    }
    QDesktopServices::openUrl(url.toQUrl());
}

void SignIn::open(const Url& url)
{
    // The page comes from the server: only a web page is handed to the desktop,
    // never a file or a program's address.
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        slog(QStringLiteral("sign-in: not opening an approval page that is not a web address (") + Log::oneLine(scheme)
             + u')');
        return;
    }
    if (openBrowser)
        openBrowser(url);
}

void SignIn::reopen()
{
    if (phase_.kind == Phase::Kind::waiting && phase_.url)
        open(*phase_.url);
}

void SignIn::cancel()
{
    ++generation_;
    if (run_)
        run_->stop();
    run_.reset();
    setPhase(Phase::idle());
}

void SignIn::begin(Accounts& accounts)
{
    if (busy())
        return;
    const QString base = accounts.settings().platformAddress();
    const quint64 generation = ++generation_;
    if (run_)
        run_->stop();
    auto run = std::make_shared<Run>(this);
    run_ = run;
    setPhase(Phase::starting());

    QPointer<Accounts> target(&accounts);
    const auto pause = pause_;
    const auto flow = [run, base, generation, pause] {
        const auto onCode = [run, generation](const DeviceStart& start) {
            run->post([generation, start](SignIn* self) {
                if (generation != self->generation_)
                    return;
                self->setPhase(Phase::waiting(start.userCode, start.verifyURL));
                self->open(start.verifyURL);
            });
        };
        const WebPlatform::Pause wait = [run, pause](double seconds) {
            if (!pause)
                return run->sleep(seconds);
            if (run->stopped())
                return false;
            pause(seconds);
            return !run->stopped();
        };
        // The code stays up while polls fail: the user sees why nothing happens yet,
        // and the window clears it once the platform answers again.
        const WebPlatform::Trouble trouble = [run, generation, base](const QString& description) {
            const QString message = description.isEmpty() ? QString() : unreachable(base, description);
            run->post([generation, message](SignIn* self) {
                if (generation != self->generation_ || self->phase_.kind != Phase::Kind::waiting
                    || self->phase_.message == message)
                    return;
                Phase phase = self->phase_;
                phase.message = message;
                self->setPhase(phase);
            });
        };
        return WebPlatform::deviceFlow(base, onCode, wait, trouble);
    };
    worker_.ask(Worker::Lane::network, this, flow,
                [this, generation, base, target](const Result<WebPlatform::Approval>& result) {
                    if (result) {
                        finish(generation, result.value(), target);
                        return;
                    }
                    try {
                        std::rethrow_exception(result.error());
                    } catch (const WebPlatform::Cancelled&) {
                    } catch (const SignInError& e) {
                        fail(generation, e.description());
                    } catch (...) {
                        fail(generation, unreachable(base, result.errorText()));
                    }
                });
}

QString SignIn::unreachable(const QString& base, const QString& description)
{
    const auto url = Url::parse(base);
    const QString host = url && url->host() && !url->host()->isEmpty() ? *url->host() : base;
    return QStringLiteral("Couldn\u2019t reach ") + host + QStringLiteral(": ") + description;
}

void SignIn::finish(quint64 generation, const WebPlatform::Approval& approval, Accounts* accounts)
{
    if (generation != generation_)
        return;
    run_.reset();
    if (!accounts) { // the store went away meanwhile: nothing to sign in to
        setPhase(Phase::idle());
        return;
    }
    setPhase(Phase::finishing());
    // The keyring may take seconds or a prompt: it is written off this thread.
    accounts->signIn(worker_, approval.key, approval.email, approval.name,
                     [self = QPointer<SignIn>(this), generation, email = approval.email](bool stored) {
                         if (!self)
                             return;
                         // Cancelled while the key was written: a sign-out stored nothing; a
                         // cancel alone still leaves the account signed in, which the app must hear.
                         const bool current = generation == self->generation_;
                         if (!stored) {
                             if (!current)
                                 return;
                             slog(QStringLiteral("sign-in: the keyring refused the account key; still signed out"));
                             self->setPhase(Phase::failed(keyringFailed));
                             return;
                         }
                         slog(QStringLiteral("sign-in: signed in as ") + Log::oneLine(email));
                         if (current)
                             self->setPhase(Phase::idle());
                         if (self->onSignedIn)
                             self->onSignedIn();
                     });
}

void SignIn::fail(quint64 generation, const QString& message)
{
    if (generation != generation_)
        return;
    run_.reset();
    setPhase(Phase::failed(message));
}
