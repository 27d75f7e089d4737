/*
 * Turns a call review's JSON into its open suggestions: it reads the "suggestions" array, skips
 * entries whose title is absent or blank and those already accepted or dismissed, and keeps the
 * rest in order.
 */
#include "core/ReviewSuggestion.h"

#include "core/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

std::vector<ReviewSuggestion> openSuggestions(const QJsonValue& review)
{
    if (!review.isObject())
        return {};
    const QJsonValue list = review.toObject().value(QStringLiteral("suggestions"));
    if (!list.isArray())
        return {};
    const QJsonArray entries = list.toArray();
    // One entry that is not an object empties the whole result rather than being skipped alone.
    if (!std::all_of(entries.begin(), entries.end(), [](const QJsonValue& v) { return v.isObject(); }))
        return {};
    std::vector<ReviewSuggestion> out;
    for (qsizetype p = 0; p < entries.size(); ++p) {
        const QJsonObject e = entries[p].toObject();
        const auto title = Json::str(e.value(QStringLiteral("title")));
        if (!title || title->trimmed().isEmpty())
            continue;
        const QString state = Json::str(e.value(QStringLiteral("state"))).value_or(QString());
        if (state == QLatin1String("accepted") || state == QLatin1String("dismissed"))
            continue;
        // The fallback key counts every array entry, skipped ones included: the third entry
        // without "i" is keyed "2".
        out.push_back({Json::str(e.value(QStringLiteral("i"))).value_or(QString::number(p)), *title,
                       Json::str(e.value(QStringLiteral("why")))});
    }
    return out;
}
