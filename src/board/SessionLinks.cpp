/*
 * Keeps a short list of [id, page address] pairs as compact JSON text under one settings key,
 * newest last and at most `limit` long, and answers which page an id belongs to. remember keeps
 * one pair per id by dropping any older one before appending. link searches newest first and
 * otherwise falls back to the last filed item's link from Accounts. read turns any stored value
 * that is not a list of text lists into an empty list, so the next remember overwrites it.
 */
#include "board/SessionLinks.h"

#include "core/Accounts.h"
#include "core/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QStringList>
#include <vector>

namespace SessionLinks {

namespace {

const QString key = QStringLiteral("board.sessionLinks");

// A value that is not a list of text lists counts as an empty list.
std::vector<QStringList> read(Settings& settings)
{
    const QJsonDocument doc = QJsonDocument::fromJson(settings.d().value(key).toString().toUtf8());
    if (!doc.isArray())
        return {};
    std::vector<QStringList> entries;
    for (const QJsonValue& item : doc.array()) {
        if (!item.isArray())
            return {};
        QStringList entry;
        for (const QJsonValue& text : item.toArray()) {
            if (!text.isString())
                return {};
            entry << text.toString();
        }
        entries.push_back(entry);
    }
    return entries;
}

} // namespace

void remember(Settings& settings, const QString& id, const std::optional<QUrl>& page)
{
    if (!page || id.isEmpty())
        return;
    std::vector<QStringList> entries = read(settings);
    // An id seen before moves to the end as the newest rather than taking a second slot.
    std::erase_if(entries, [&](const QStringList& e) { return !e.isEmpty() && e.first() == id; });
    entries.push_back({id, QString::fromUtf8(page->toEncoded())});
    // Oldest pairs go first: with a limit of 3 and four pairs, end() - 3 keeps the last three.
    if (entries.size() > size_t(limit))
        entries.erase(entries.begin(), entries.end() - limit);
    QJsonArray list;
    for (const QStringList& e : entries)
        list.append(QJsonArray::fromStringList(e));
    // On disk within a turn: the board's process reads it there.
    settings.d().setValue(key, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

std::optional<QUrl> link(Accounts& accounts, const QString& id)
{
    Settings& settings = accounts.settings();
    const std::vector<QStringList> entries = read(settings);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->isEmpty() || it->first() != id)
            continue;
        // Only a link that parses strictly and has a scheme counts; otherwise the search stops
        // here and only the filed fallback is tried.
        if (const QUrl page(it->last(), QUrl::StrictMode); page.isValid() && !page.scheme().isEmpty())
            return page;
        break;
    }
    // The fallback applies only when the last filed item carries this very id.
    const auto& filed = settings.lastFiled();
    if (filed && filed->id == id)
        if (const auto page = accounts.link(filed->dest, id))
            return QUrl::fromEncoded(page->toEncoded());
    return std::nullopt;
}

} // namespace SessionLinks
