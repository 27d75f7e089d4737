/*
 * Serves a fake web board on a FakePlatform for tests. A POST exchange checks a bearer key and
 * hands out a one-time link token. Following that link turns the token into a "zv_sess" session
 * cookie and redirects. Board pages under /app accept only a live session and otherwise redirect
 * to sign-in, carrying the original target. Every route captures the same heap State through a
 * shared_ptr, so the registered handlers keep it alive. Its mutex orders the server threads'
 * changes against the test's accessor reads.
 */
#include "support/BoardSite.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Skips spaces and semicolons, then looks at the segment up to the next ';'. For "a=1; zv_sess=s3"
// and name zv_sess, the first segment "a=1" does not start with the key, the scan skips "; " and
// returns "s3". The first match wins; an absent cookie or header gives an empty string.
std::string cookie(const httplib::Request& req, const std::string& name)
{
    const std::string header = req.get_header_value("Cookie");
    const std::string key = name + "=";
    size_t at = 0;
    while (at < header.size()) {
        while (at < header.size() && (header[at] == ' ' || header[at] == ';'))
            ++at;
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        if (header.compare(at, key.size(), key) == 0)
            return header.substr(at + key.size(), end - at - key.size());
        at = end;
    }
    return {};
}

// Title, background and body are inserted as given. Board pages get Options::background while the
// sign-in page always gets white, so the two can be told apart by colour.
std::string page(const std::string& title, const std::string& background, const std::string& body)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title
        + "</title></head><body style=\"background:" + background + "\">" + body + "</body></html>";
}

// Every character except unreserved ones and '/' is escaped, so the target "/app/x?y=1" becomes
// "/app/x%3Fy%3D1" and stays one next= value.
std::string encoded(const std::string& text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text), "/").toStdString();
}

} // namespace

// Uses the defaults of Options: the test key, Exchange::ok and the grey background.
BoardSite::BoardSite(FakePlatform& platform)
    : BoardSite(platform, Options{})
{
}

BoardSite::BoardSite(FakePlatform& platform, Options options)
    : platform_(platform)
    , state_(std::make_shared<State>())
{
    state_->options = std::move(options);
    auto s = state_;

    // Counts every call, failed ones included. notYet answers 404; refused or a wrong bearer
    // answers 401. A body that is not JSON yields an empty object, so the link leads to "/app".
    // Tokens and sessions share one counter: the first token is "t1", and the session made from it
    // is "s2".
    platform_.route("POST", "/auth/app-session", [s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        ++s->exchanges;
        if (s->options.exchange == Exchange::notYet)
            return FakePlatform::error(res, 404, "not found");
        if (s->options.exchange == Exchange::refused
            || req.get_header_value("Authorization") != "Bearer " + s->options.key)
            return FakePlatform::error(res, 401, "bad key");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        const std::string token = "t" + std::to_string(s->next++);
        s->tokens[token] = body.value("next").toString("/app").toStdString();
        FakePlatform::reply(res, 200, "{\"url\":\"/auth/app?t=" + token + "\"}");
    });

    // The token is erased once used, so a second visit to the same link lands on /signin like an
    // unknown token does.
    platform_.route("GET", "/auth/app", [s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        const auto found = s->tokens.find(req.get_param_value("t"));
        if (found == s->tokens.end()) {
            res.status = 302;
            res.set_header("Location", "/signin");
            return;
        }
        const std::string sess = "s" + std::to_string(s->next++);
        s->sessions.insert(sess);
        res.status = 302;
        res.set_header("Set-Cookie", "zv_sess=" + sess + "; Path=/; HttpOnly");
        res.set_header("Location", found->second);
        s->tokens.erase(found);
    });

    // regex_match needs the whole path, so "/app" and "/app/x" match but "/apps" does not. An
    // absent cookie gives "", and sessions holds only "s<n>" values, so it always redirects.
    platform_.route("GET", "/app(/.*)?", [s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        if (!s->sessions.count(cookie(req, "zv_sess"))) {
            res.status = 302;
            res.set_header("Location", "/signin?next=" + encoded(req.target));
            return;
        }
        res.set_content(page("Board " + req.path, s->options.background,
                             "<h1>Board</h1><a id=\"file\" href=\"/files/report.pdf\">report</a>"),
                        "text/html; charset=utf-8");
    });

    // Reads no state, so no lock; the next parameter is ignored and the page is the same for any
    // query.
    platform_.route("GET", "/signin/?", [s](const httplib::Request&, httplib::Response& res) {
        res.set_content(page("Sign in", "rgb(255, 255, 255)", "<h1>Sign in</h1>"), "text/html; charset=utf-8");
    });

    // Records the value before erasing, so empty or unknown cookies still appear in signouts();
    // erasing an unknown one changes nothing.
    platform_.route("POST", "/auth/signout", [s](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(s->mutex);
        const std::string sess = cookie(req, "zv_sess");
        s->signouts.push_back(sess);
        s->sessions.erase(sess);
        FakePlatform::reply(res, 200, "{\"ok\":true}");
    });

    // The group excludes '/', so only one path segment names the file; the body echoes the "n"
    // parameter, empty when absent.
    platform_.route("GET", "/files/([^/]+)", [](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
        res.set_content("contents of " + name + " from " + req.get_param_value("n"), "application/octet-stream");
    });
}

std::shared_ptr<std::atomic<int>> BoardSite::leftoversPage(FakePlatform& platform, FakePlatform& other,
                                                           const std::string& path)
{
    // Shared with the route and returned, so a test can see whether a later visit fetched
    // cached.js again despite its one-day max-age.
    auto cachedLoads = std::make_shared<std::atomic<int>>(0);
    platform.route("GET", "/static/cached.js", [cachedLoads](const httplib::Request&, httplib::Response& res) {
        ++*cachedLoads;
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content("window.cachedLoaded = true;", "application/javascript");
    });
    // What a page finds and leaves, the frame's told to its parent.
    const std::string look = "const found = [];"
                             "if (localStorage.getItem('mark')) found.push(where + 'local');"
                             "if (sessionStorage.getItem('mark')) found.push(where + 'session');"
                             "if (document.cookie.includes('mark=')) found.push(where + 'cookie');"
                             "localStorage.setItem('mark', '1'); sessionStorage.setItem('mark', '1');"
                             "document.cookie = 'mark=1; max-age=86400; path=/';";
    // The frame runs the same check-and-mark script under the "frame-" prefix on the other
    // server's origin, then posts its findings joined by commas.
    other.route("GET", "/frame", [look](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><script>const where = 'frame-';" + look
                            + "parent.postMessage(found.join(','), '*');</script>",
                        "text/html");
    });
    // The title stays "Probe waits" until the frame's message arrives. An empty message is falsy
    // and is not pushed, so with no marks anywhere the title reads "Probe found nothing".
    const std::string page = "<!doctype html><title>Probe waits</title><script src=\"/static/cached.js\"></script>"
                             "<iframe src=\"http://localhost:"
        + std::to_string(other.port()) + "/frame\"></iframe><script>const where = '';" + look
        + "addEventListener('message', e => { if (e.data) found.push(e.data);"
          " document.title = 'Probe found ' + (found.join(',') || 'nothing'); });</script>";
    // `path` is used as a route pattern; FakePlatform tries routes newest first, so this overrides
    // an earlier route with the same pattern.
    platform.route("GET", path, [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(page, "text/html; charset=utf-8");
    });
    return cachedLoads;
}

// Copies under the lock, so the caller gets a snapshot while server threads keep changing the set.
std::set<std::string> BoardSite::liveSessions() const
{
    std::lock_guard lock(state_->mutex);
    return state_->sessions;
}

// Holds duplicates and empty values in arrival order.
std::vector<std::string> BoardSite::signouts() const
{
    std::lock_guard lock(state_->mutex);
    return state_->signouts;
}

// Counts all exchange requests, including the 401 and 404 ones.
int BoardSite::exchanges() const
{
    std::lock_guard lock(state_->mutex);
    return state_->exchanges;
}
