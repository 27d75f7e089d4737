#include "ui/ZVFont.h"

#include "core/Log.h"
#include "ui/Symbols.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <mutex>
#include <vector>

namespace {

// Point size that Qt turns into `size` logical pixels on this screen.
qreal pointsFor(qreal size)
{
    qreal dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    return size * 72.0 / dpi;
}

QFont make(const char* family, qreal size, QFont::Weight weight)
{
    static std::once_flag checked;
    std::call_once(checked, [] {
        for (const char* f : {ZVFont::sansFamily, ZVFont::monoFamily}) {
            if (!QFontDatabase::hasFamily(QString::fromLatin1(f)))
                slog(QStringLiteral("interface: the font %1 is not installed; text is drawn in a substitute")
                         .arg(QLatin1String(f)));
        }
    });
    QFont font{QString::fromLatin1(family)};
    font.setPointSizeF(pointsFor(size));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// The faces the views draw in: one a weight and family, the symbols' font and
// Qt's default font, which its own widgets (the popover's scroll area) measure
// with. Each load is some milliseconds of the interface thread, the symbols'
// compressed (WOFF2) font tens. The fonts are kept: a face stays loaded while a
// font of it lives.
const std::vector<QFont>& faces();

// Text in the marks the views write beside letters and digits: a family
// lacking one (the mono one has no ○) loads the face that stands in for it.
const QString sample = QStringLiteral("Ag0 \u00b7\u2026\u2014\u2192\u25cf\u25cb");

void warmStep(const QPointer<QObject>& context, std::size_t i, const std::function<void()>& done)
{
    if (!context)
        return;
    if (i >= faces().size()) {
        if (done)
            done();
        return;
    }
    QFontMetricsF(faces()[i]).horizontalAdvance(sample);
    QTimer::singleShot(20, context.data(), [context, i, done] { warmStep(context, i + 1, done); });
}

} // namespace

namespace ZVFont {

QFont sans(qreal size, QFont::Weight weight)
{
    return make(sansFamily, size, weight);
}

QFont mono(qreal size, QFont::Weight weight)
{
    return make(monoFamily, size, weight);
}

QFont tracked(QFont font, qreal points)
{
    font.setLetterSpacing(QFont::AbsoluteSpacing, points);
    return font;
}

void warmUp(QObject* context, std::function<void()> done)
{
    QTimer::singleShot(0, context, [ctx = QPointer(context), done = std::move(done)] { warmStep(ctx, 0, done); });
}

} // namespace ZVFont

namespace {

const std::vector<QFont>& faces()
{
    using namespace ZVFont;
    static const std::vector<QFont> all = {sans(13),
                                           sans(13, QFont::Medium),
                                           sans(13, QFont::DemiBold),
                                           sans(13, QFont::ExtraBold),
                                           mono(10.5, QFont::Normal),
                                           mono(10.5),
                                           mono(10.5, QFont::DemiBold),
                                           mono(10.5, QFont::Bold),
                                           Symbols::font(13),
                                           QGuiApplication::font()};
    return all;
}

} // namespace
