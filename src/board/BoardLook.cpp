/*
 * Parses CSS colour text, computes luminance, steps the zoom factor within its limits, and builds
 * two standalone HTML pages: one for a failed load and one for a page that keeps stopping. The
 * functions share no state. Both pages take their colours from a PageColours set, turned into hex
 * by css(), and they escape every piece of text that comes from outside before it enters the
 * markup.
 */
#include "board/BoardLook.h"

#include <QStringList>
#include <algorithm>

namespace BoardLook {

std::optional<QColor> parseCSSColor(const QString& text)
{
    // The prefixes and ")" are removed wherever they appear. Pieces that do not parse as numbers
    // are skipped, so only the numeric pieces count towards the three or four needed.
    QString rest = text;
    rest.remove(QStringLiteral("rgba("));
    rest.remove(QStringLiteral("rgb("));
    rest.remove(u')');
    std::vector<double> numbers;
    for (const QString& piece : rest.split(u',', Qt::SkipEmptyParts)) {
        QString t = piece;
        while (!t.isEmpty() && (t.front() == u' ' || t.front() == u'\t'))
            t.remove(0, 1);
        while (!t.isEmpty() && (t.back() == u' ' || t.back() == u'\t'))
            t.chop(1);
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (ok)
            numbers.push_back(v);
    }
    // For example, "rgba(255, 128, 0, 0.6)" gives 255, 128, 0 and 0.6. An alpha of 0.6 passes, and
    // the colour is (1.0, about 0.502, 0.0) at full opacity. With an alpha of 0 the result is
    // nothing.
    if (numbers.size() < 3 || (numbers.size() >= 4 && !(numbers[3] > 0.5)))
        return std::nullopt;
    QColor c;
    // Each component is divided by 255 and clamped, so 300 becomes 1.0 and -5 becomes 0.0. Any
    // alpha above 0.5 is dropped in favour of opaque.
    c.setRgbF(float(std::clamp(numbers[0] / 255, 0.0, 1.0)), float(std::clamp(numbers[1] / 255, 0.0, 1.0)),
              float(std::clamp(numbers[2] / 255, 0.0, 1.0)), 1.0f);
    return c;
}

double luminance(const QColor& colour)
{
    // An invalid colour counts as black.
    if (!colour.isValid())
        return 0.0;
    // Converting to RGB first means colours given in other specs still yield their RGB components.
    const QColor c = colour.toRgb();
    return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
}

double zoomIn(double zoom)
{
    // The step is not snapped to a grid. For example, 2.45 becomes 2.5 because of the cap, not
    // 2.55.
    return std::min(zoom + zoomStep, zoomMax);
}

double zoomOut(double zoom)
{
    return std::max(zoom - zoomStep, zoomMin);
}

namespace {

QString css(const QColor& c)
{
    // "#rrggbb" with no alpha.
    return c.name(QColor::HexRgb);
}

} // namespace

QString failurePage(const QString& host, const QString& description, const PageColours& colours)
{
    // arg() fills %1 to %4 before the host and description are appended, so a "%1" in either one
    // is never expanded.
    const QString head = QStringLiteral(
        "<!doctype html><meta "
        "charset=\"utf-8\"><style>html,body{margin:0;height:100%;background:%1;color:%2;\n"
        "font:14px -apple-system,system-ui;display:flex;align-items:center;justify-content:center;text-align:center}\n"
        "b{color:%3;display:block;font-size:17px;margin-bottom:6px}kbd{font:12px "
        "ui-monospace,monospace;color:%4}</style>\n"
        "<div><b>Can\u2019t reach ")
                             .arg(css(colours.background), css(colours.text), css(colours.title), css(colours.key));
    return head + host.toHtmlEscaped() + QStringLiteral("</b>") + description.toHtmlEscaped()
        + QStringLiteral("<br><br>Press <kbd>Ctrl+R</kbd> to try again.</div>");
}

QString stoppedPage(const QUrl& again, const PageColours& colours)
{
    const QString head = QStringLiteral(
        "<!doctype html><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;background:%1;"
        "color:%2;font:14px system-ui,sans-serif}\n"
        "main{position:absolute;left:50%;top:50%;transform:translate(-50%,-50%);text-align:center;width:420px}\n"
        "b{color:%3;display:block;font-size:17px;margin-bottom:6px}p{margin:0 0 22px;line-height:1.45}\n"
        "a{display:inline-block;padding:12px 30px;border-radius:8px;background:%4;color:%5;"
        "font-weight:600;text-decoration:none}kbd{font:12px ui-monospace,monospace;color:%6}"
        "small{display:block;margin-top:14px}</style>\n")
                             .arg(css(colours.background), css(colours.text), css(colours.title), css(colours.fill),
                                  css(colours.ink), css(colours.key));
    // The link is encoded, then escaped, so a quote or "&" in it cannot end the href attribute.
    const QString link = QString::fromUtf8(again.toEncoded()).toHtmlEscaped();
    return head
        + QStringLiteral("<main><b>The board stopped working</b><p>Its page closed unexpectedly several times in a "
                         "row, so Zelvan stopped reloading it.</p><a href=\"")
        + link
        + QStringLiteral("\">Try again</a><small>or press <kbd>Ctrl+R</kbd></small></main>");
}

} // namespace BoardLook
