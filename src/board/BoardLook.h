#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <optional>

// The board window's look that follows the page: the colour behind the page,
// zoom steps, and the page shown when a load fails. Pure.
namespace BoardLook {

inline const QColor darkBG = QColor(7, 8, 11);

// "rgb(r, g, b)" or "rgba(r, g, b, a)" as an opaque colour; nothing for fewer
// than three numbers or an alpha of 0.5 or less.
std::optional<QColor> parseCSSColor(const QString& text);
// Relative luminance of the sRGB components.
double luminance(const QColor& colour);

inline constexpr double zoomMin = 0.5;
inline constexpr double zoomMax = 2.5;
inline constexpr double zoomStep = 0.1;
double zoomIn(double zoom);
double zoomOut(double zoom);

// The colours of a page of ours, from the window's scheme.
struct PageColours {
    QColor background, text, title, fill, ink, key;
};

// The failure page for the platform's host and the error, both escaped as HTML.
QString failurePage(const QString& host, const QString& description, const PageColours& colours);

// In place of a page whose process keeps ending: what happened, and a button
// that loads `again`.
QString stoppedPage(const QUrl& again, const PageColours& colours);

} // namespace BoardLook
