#pragma once

#include <QFont>
#include <functional>

// The kit's two type families: sans is Inter, mono is JetBrains Mono. Sizes are
// in points, one point to one logical pixel; weights are Qt's (semibold is
// DemiBold, heavy is ExtraBold). A missing family is logged once; Qt's nearest
// match then draws instead.
namespace ZVFont {

inline constexpr const char* sansFamily = "Inter";
inline constexpr const char* monoFamily = "JetBrains Mono";

QFont sans(qreal size, QFont::Weight weight = QFont::Normal);
QFont mono(qreal size, QFont::Weight weight = QFont::Medium);

// Letter tracking: `points` of extra space after every character.
QFont tracked(QFont font, qreal points);

// Loads the faces the views draw in (both families, the symbols' font, Qt's
// default font and the faces standing in for marks a family lacks), one a turn
// of the event loop while `context` lives, and keeps them loaded, so that the
// first view to show them (the popover) does not load them all in one turn;
// `done` runs after the last.
void warmUp(QObject* context, std::function<void()> done = {});

} // namespace ZVFont
