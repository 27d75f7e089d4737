/*
 * A fixed-size text widget that draws one line, or wrapped lines, in a colour taken from the
 * palette at paint time. breakLines splits the text on newlines, binds each paragraph's last two
 * words, and wraps the result with QTextLayout, eliding the last allowed line. sizeHint and
 * paintEvent both go through lines(), so the measured lines and the drawn lines match. shaped_
 * caches a QStaticText per line and is cleared whenever the text or the wrap changes.
 */
#include "ui/PalText.h"

#include "ui/TextRun.h"

#include <QTextLayout>
#include <cmath>

PalText::PalText(const QString& text, const QFont& font, Colour colour, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , font_(font)
    , colour_(std::move(colour))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PalText::setText(const QString& text)
{
    // Setting the same text does nothing, so the ticker's repeated texts cause no relayout.
    if (text == text_)
        return;
    text_ = text;
    shaped_.clear();
    updateGeometry();
    update();
}

void PalText::setWrap(qreal width, int maxLines, qreal lineSpacing)
{
    wrap_ = width;
    maxLines_ = maxLines;
    spacing_ = lineSpacing;
    shaped_.clear();
    updateGeometry();
    update();
}

void PalText::setColour(Colour colour)
{
    colour_ = std::move(colour);
    update();
}

QStringList PalText::lines() const
{
    // A wrap width of 0 or less means a single unwrapped line.
    if (wrap_ <= 0)
        return {text_};
    return breakLines(text_, font_, wrap_, maxLines_);
}

namespace {

// A paragraph of three words or more with its last two words bound, so that
// it never ends on a word alone on its line.
QString lastWordsBound(const QString& paragraph)
{
    // Paragraphs of fewer than three words are left unchanged.
    if (paragraph.split(u' ', Qt::SkipEmptyParts).size() < 3)
        return paragraph;
    qsizetype end = paragraph.size();
    // Trailing spaces are skipped, so the bound space lies between the last two words: "a b c "
    // becomes "a b" + no-break space + "c ".
    while (end > 0 && paragraph[end - 1] == u' ')
        --end;
    QString out = paragraph;
    out[out.lastIndexOf(u' ', end - 1)] = QChar(0x00A0);
    return out;
}

} // namespace

QStringList PalText::breakLines(const QString& given, const QFont& font, qreal width, int maxLines)
{
    QStringList paragraphs = given.split(QLatin1Char('\n'));
    for (QString& p : paragraphs)
        p = lastWordsBound(p);
    // A layout treats "\n" as a space; a line separator ends the line.
    QString text = paragraphs.join(QChar::LineSeparator);
    QStringList out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // For example, with maxLines 2 the second line takes all the remaining text, simplified
        // and elided to the width.
        if (maxLines > 0 && out.size() == maxLines - 1) {
            // The last line allowed takes the rest, cut to fit.
            const QString rest = text.mid(line.textStart()).simplified();
            out << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Trimming drops the spaces and the separator at the end of each wrapped line.
        out << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QSize PalText::sizeHint() const
{
    const qreal lineHeight = TextRun::height(font_);
    if (wrap_ <= 0)
        return {int(std::ceil(TextRun::width(text_, font_))), int(std::ceil(lineHeight))};
    const QStringList all = lines();
    qreal w = 0;
    for (const QString& line : all)
        w = std::max(w, TextRun::width(line, font_));
    const auto n = std::max<qsizetype>(1, all.size());
    // The width is capped at the wrap width, since a line elided or broken anywhere can still
    // measure wider.
    return {int(std::ceil(std::min(w, wrap_))), int(std::ceil(n * lineHeight + (n - 1) * spacing_))};
}

void PalText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The lines are shaped once per change and then reused on every repaint.
    if (shaped_.empty()) {
        for (const QString& line : lines()) {
            QStaticText text(line);
            text.setTextFormat(Qt::PlainText);
            text.setPerformanceHint(QStaticText::AggressiveCaching);
            shaped_.push_back(text);
        }
    }
    painter.setFont(font_);
    painter.setPen(colour_(Pal::of(this)));
    qreal top = 0;
    // A static text's position is its line's top; its baseline sits at the ascent, as TextRun draws.
    for (const QStaticText& line : shaped_) {
        painter.drawStaticText(QPointF(0, top), line);
        top += TextRun::height(font_) + spacing_;
    }
}
