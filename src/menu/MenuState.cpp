/*
 * Renders a MenuState as plain text, one line per element, in the order the popover lays them out.
 * The order is header and status, the recording block by its kind, the board, the quick tiles, the
 * attention cards with their buttons, "Up next", the work day, the projects and the footer.
 * Bracketed text marks what can be clicked, and key hints go through hint().
 */
#include "menu/MenuState.h"

#include "core/Fmt.h"
#include "core/Strings.h"
#include "platform/Wording.h"

QString MenuState::hint(const QString& mac)
{
    return Wording::shown(mac);
}

QString MenuState::dump(const QMap<QString, QString>&) const
{
    QString out;
    // Every line, the last included, ends with a newline.
    const auto line = [&out](const QString& text) { out += text + u'\n'; };

    // No dash that leads to nothing.
    line(sub.isEmpty() ? name : name + QStringLiteral(" — ") + sub);
    line(QStringLiteral("  ") + status);

    switch (rec.kind) {
    case Rec::Kind::idle:
        line(QStringLiteral("[Kick in %1]").arg(hint(kickInKey)));
        line(QStringLiteral("  records screen & audio"));
        break;
    case Rec::Kind::starting:
        line(QStringLiteral("[Kicking in…]"));
        break;
    case Rec::Kind::saving:
        line(QStringLiteral("[Saving session…]"));
        break;
    case Rec::Kind::recording:
        line(QStringLiteral("[● Zelvan active %1 · recording screen & audio · %2 · %3 — Wrap up]")
                 .arg(Fmt::clock(rec.elapsed))
                 .arg(counted(rec.shots, QStringLiteral("shot")))
                 .arg(counted(rec.pins, QStringLiteral("pin"))));
        break;
    }

    if (openBoard)
        line(QStringLiteral("[Open board %1]").arg(hint(openBoardKey)));

    QStringList tiles;
    for (const MBtn& b : quick)
        tiles << (b.kbd ? b.title + u' ' + hint(*b.kbd) : b.title);
    line(QStringLiteral("  ") + tiles.join(QStringLiteral(" | ")));

    for (const Attn& a : attention) {
        QString head = QStringLiteral("[ ") + a.tag.toUpper() + QStringLiteral(" ] ") + a.title;
        if (a.detail)
            head += QStringLiteral(" — ") + *a.detail;
        line(head);
        for (const MBtn& b : a.buttons)
            line(QStringLiteral("    ") + (b.primary ? QStringLiteral("▸ ") : QStringLiteral("  ")) + b.title);
    }

    // The heading and every group and row are written with no regard to the fold, which this state
    // does not hold; the count is written even when it is 0.
    QString heading = QStringLiteral("// UP NEXT (%1)").arg(upNextCount);
    if (upNextNote)
        heading += QStringLiteral(" — ") + *upNextNote;
    line(heading);
    for (const Group& g : groups) {
        line(QStringLiteral("  ") + g.name);
        for (const TodoRow& r : g.items) {
            QString row = QStringLiteral("    ");
            if (r.busy)
                row += QStringLiteral("▶ ");
            row += r.title;
            if (r.start)
                row += QStringLiteral("  [Start]");
            line(row + QStringLiteral("  [Done]"));
        }
    }
    // A zero or negative count writes no line.
    if (upNextMore > 0)
        line(QStringLiteral("    ") + more(upNextMore));

    if (workday)
        line(workday->line + (workday->button ? QStringLiteral("  [") + workday->button->title + u']' : QString()));

    // The heading and any "more" line appear only when at least one project is listed.
    if (!projects.empty()) {
        line(QStringLiteral("// PROJECTS"));
        for (const Proj& p : projects)
            line(QStringLiteral("  ") + p.name + (p.seat ? QStringLiteral(" · ") + *p.seat : QString()));
        if (projectsMore > 0)
            line(QStringLiteral("  ") + more(projectsMore));
    }

    for (const FooterEntry& f : footer)
        line(f.button.title + (f.button.kbd ? QStringLiteral("  ") + hint(*f.button.kbd) : QString()));
    return out;
}

QString MenuState::more(int n)
{
    // For example, more(3) gives "and 3 more".
    return QStringLiteral("and %1 more").arg(n);
}
