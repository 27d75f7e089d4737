#pragma once

#include "session/Session.h"

#include <QDateTime>
#include <QString>

// A finished 10-minute session as a long call leaves it on disk: a shot every
// 10 s, the levels, a screen text every half second and the front windows;
// some 300 KB of metadata, not synced. Whether it was saved.
inline bool writeLongSession(const QString& recordings, const QDateTime& started)
{
    auto session = Session::create(QStringLiteral("Weekly planning"), QStringLiteral("Screen"), std::nullopt, started,
                                   recordings, Session::Sync::later);
    SessionMeta& meta = session->meta();
    for (int i = 0; i < 60; ++i)
        meta.shots.push_back({i * 10.0, QStringLiteral("shots/%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0'))});
    for (int i = 0; i < 300; ++i) {
        meta.levelsMic.push_back({i * 2.0, i * 2.0 + 1.2});
        meta.levelsTab.push_back({i * 2.0 + 1.0, i * 2.0 + 1.9});
    }
    std::vector<OcrEntry> ocr;
    for (int i = 0; i < 1200; ++i)
        ocr.push_back({i * 0.5, QStringLiteral("Ledger"),
                       QStringLiteral("Budget for the quarter: venue, catering and travel, line %1 of the plan, "
                                      "reviewed with the team before the offsite next month")
                           .arg(i)});
    meta.ocr = std::move(ocr);
    std::vector<AppSpan> apps;
    for (int i = 0; i < 60; ++i)
        apps.push_back({i * 10.0, i * 10.0 + 9.0, QStringLiteral("Ledger"), QStringLiteral("budget.ods — Ledger")});
    meta.apps = std::move(apps);
    meta.micOk = true;
    meta.ended = started.addSecs(600);
    return session->save(Session::Sync::later);
}
