/*
 * Opens a link only when its scheme is http or https, in any case, and logs and refuses any other.
 * A function set with setOpener takes the place of the browser when it is present.
 */
#include "ui/WebPage.h"

#include "core/Log.h"
#include "core/SignIn.h"

namespace {

// Empty until setOpener stores a function; a function-local static, so it exists on first use.
std::function<void(const Url&)>& opener()
{
    static std::function<void(const Url&)> f;
    return f;
}

} // namespace

namespace WebPage {

bool open(const Url& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        slog(QStringLiteral("window: not opening a link that is not a web address (") + scheme + u')');
        return false;
    }
    if (opener())
        opener()(url);
    else
        SignIn::openInBrowser(url, QStringLiteral("window"));
    return true;
}

void setOpener(std::function<void(const Url&)> f)
{
    opener() = std::move(f);
}

} // namespace WebPage
