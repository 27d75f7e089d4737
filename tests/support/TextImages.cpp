#include "support/TextImages.h"

#include <QFontMetrics>
#include <QPainter>

#include <random>

namespace TextImages {

QFont font(int pixelSize, bool bold)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QStringList threeLines()
{
    return {"Bramel token launch console", "Leaderboard ATH market caps", "Pricing: annual plan first"};
}

QImage threeLineFrame()
{
    QImage image(1200, 420, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setFont(font(44));
    const int fromBottom[] = {330, 250, 170};
    const QStringList lines = threeLines();
    for (int i = 0; i < 3; ++i)
        p.drawText(40, image.height() - fromBottom[i], lines[i]);
    return image;
}

QString slideMenuBar()
{
    return "Keynote  File  Edit  Insert  Slide  Format  Arrange  View  Play  Window  Help";
}

QImage slide(const QString& title, const QStringList& lines)
{
    QImage image(1440, 900, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, image.width(), 26, QColor(236, 236, 236));
    p.setPen(Qt::black);
    p.setFont(font(14));
    p.drawText(16, 18, slideMenuBar());
    p.setFont(font(64, true));
    p.drawText(120, 220, title);
    p.setFont(font(36));
    int y = 360;
    for (const QString& line : lines) {
        p.drawText(120, y, line);
        y += 80;
    }
    return image;
}

QImage desktop()
{
    QImage image(1920, 1080, QImage::Format_RGB888);
    image.fill(QColor(40, 44, 52));
    QPainter p(&image);
    p.fillRect(0, 0, 1920, 28, QColor(30, 30, 30));
    p.setPen(Qt::white);
    p.setFont(font(14));
    p.drawText(10, 19, "Activities   Files   Edit   View   Go   Help");
    p.drawText(1780, 19, "Thu 14:05");

    p.fillRect(60, 60, 1800, 980, Qt::white);
    p.fillRect(60, 60, 1800, 36, QColor(230, 230, 230));
    p.setPen(Qt::black);
    p.setFont(font(15, true));
    p.drawText(80, 84, "notes.md - Text Editor");
    p.fillRect(60, 96, 300, 944, QColor(245, 245, 245));
    p.setFont(font(14));
    const char* side[] = {"Inbox",         "Drafts",         "Sent",    "Projects",
                          "Bramel launch", "Tovarind audit", "Archive", "Settings"};
    for (int i = 0; i < 8; ++i)
        p.drawText(80, 130 + i * 30, side[i]);
    p.setFont(font(15));
    for (int i = 0; i < 40; ++i)
        p.drawText(400, 130 + i * 23,
                   QString("Line %1: the quarterly plan covers pricing, leaderboard and launch console work").arg(i + 1));
    return image;
}

namespace {

constexpr int pageWidth = 1920;
constexpr int pageHeight = 1080;
constexpr int pageMargin = 60;

// The page's words: common ones shared by every page, the rest made up from
// syllables with a generator seeded by the page, so two pages share few words.
QStringList pageLines(int number, int pixelSize)
{
    static const char* common[] = {"the",  "and",  "of",   "to",    "in",     "for",  "with",   "on",     "report",
                                   "team", "plan", "data", "after", "before", "each", "review", "budget", "month"};
    static const char* syllables[] = {"ka", "lo",  "mi", "ren", "tor", "vel", "sa",  "du",  "bri", "pan", "gol",
                                      "fe", "nix", "ra", "tem", "co",  "lun", "ver", "shi", "bo",  "da",  "mer"};
    std::mt19937 random(std::uint32_t(number) * 7919u + 17u);
    const auto pick = [&](int n) { return int(random() % std::uint32_t(n)); };
    const QFontMetrics metrics(font(pixelSize));
    const int width = pageWidth - 2 * pageMargin;
    const int lines = (pageHeight - 2 * pageMargin) / (pixelSize * 3 / 2);
    QStringList out;
    // Lines wrap at the word that would not fit; a paragraph of 3 to 8 lines ends
    // in a line of its own length, as prose does.
    int left = 0;
    for (int l = 0; l < lines; ++l) {
        if (left == 0)
            left = 3 + pick(6);
        const int room = --left == 0 ? width * (2 + pick(7)) / 10 : width;
        QString line;
        while (true) {
            QString word;
            if (pick(3) == 0) {
                word = QString::fromLatin1(common[pick(int(std::size(common)))]);
            } else {
                for (int s = 2 + pick(2); s > 0; --s)
                    word += QString::fromLatin1(syllables[pick(int(std::size(syllables)))]);
            }
            const QString longer = line.isEmpty() ? word : line + u' ' + word;
            if (metrics.horizontalAdvance(longer) > room)
                break;
            line = longer;
        }
        out << line;
    }
    return out;
}

} // namespace

QString pageText(int number, int pixelSize)
{
    return pageLines(number, pixelSize).join(u'\n');
}

QImage page(int number, int pixelSize, bool dark, int scroll)
{
    QImage image(pageWidth, pageHeight, QImage::Format_RGB32);
    image.fill(dark ? QColor(30, 30, 36) : QColor(252, 252, 250));
    QPainter p(&image);
    p.setPen(dark ? QColor(220, 220, 214) : QColor(20, 20, 20));
    p.setFont(font(pixelSize));
    // The document goes on with the next page's lines.
    const QStringList own = pageLines(number, pixelSize);
    const QStringList lines = own + pageLines(number + 1, pixelSize);
    const int pitch = pixelSize * 3 / 2;
    const int lowest = pageMargin + pixelSize + int(own.size() - 1) * pitch;
    for (int i = 0; i < lines.size(); ++i) {
        const int baseline = pageMargin + pixelSize + i * pitch - scroll;
        if (baseline > lowest)
            break;
        if (baseline > 0)
            p.drawText(pageMargin, baseline, lines[i]);
    }
    return image;
}

} // namespace TextImages
