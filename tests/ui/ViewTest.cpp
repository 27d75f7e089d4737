// The kit's views rendered offscreen through Snapshot::png, then probed: image
// size, colours at computed points, texts and geometry. Set ZELVAN_SNAPSHOT_DIR
// to keep the images for a look.
#include "core/Log.h"
#include "core/Paths.h"
#include "support/TestSupport.h"
#include "ui/Kbd.h"
#include "ui/Orb.h"
#include "ui/Pal.h"
#include "ui/ShadowEffect.h"
#include "ui/Snapshot.h"
#include "ui/Symbols.h"
#include "ui/Wordmark.h"
#include "ui/ZVButton.h"
#include "ui/ZVCard.h"
#include "ui/ZVChip.h"
#include "ui/ZVFont.h"
#include "ui/ZVRow.h"
#include "ui/ZVSection.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <functional>

// Before main: the views are drawn by Qt's offscreen platform, not the X server.
static const bool offscreen = [] {
    // Qt reads QT_QPA_PLATFORM when the application object is created, so it has to be in the
    // environment before then. Running it from a static initialiser does that; the returned bool
    // only exists so the lambda has something to initialise.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}();

namespace {

// The colours Snapshot::png is expected to paint behind a view in the dark and light schemes. The
// tests compare padding pixels, rounded-off corners and quiet buttons against them.
const QColor darkBackdrop(0x2A, 0x2D, 0x33);
const QColor lightBackdrop(0xD9, 0xDC, 0xE1);

// Images go to the folder named by ZELVAN_SNAPSHOT_DIR when it is set, and otherwise into one
// temporary folder shared by the whole run. The static QTemporaryDir is made on the first call and
// removes its files when the program ends.
QString snapshotDir()
{
    static QTemporaryDir temp;
    // An empty value counts as unset, so the images then stay temporary.
    const QString kept = qEnvironmentVariable("ZELVAN_SNAPSHOT_DIR");
    if (!kept.isEmpty()) {
        // mkpath makes any missing parent folders, so a fresh nested path works.
        QDir().mkpath(kept);
        return kept;
    }
    return temp.path();
}

// Renders `view` and reads the PNG back.
QImage shoot(QWidget& view, bool dark, const QString& name, qreal padding = 24)
{
    // The scheme suffix gives one name two files, such as block-dark.png and block-light.png.
    // Shooting the same name and scheme again overwrites the earlier file.
    const QString path = snapshotDir() + "/" + name + (dark ? "-dark" : "-light") + ".png";
    // EXPECT rather than ASSERT: a failed write is recorded and the test goes on with whatever
    // image loads, which may be null.
    EXPECT_TRUE(Snapshot::png(view, dark, path, padding)) << path.toStdString();
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    // Converting to ARGB32 gives pixelColor the same format however the PNG was decoded.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The pixel at a point given in points of the view (padding 24 added).
QColor at(const QImage& image, qreal x, qreal y)
{
    // This assumes the default 24-point padding and two pixels per point. For example, at(image,
    // 150, 0.2) reads pixel ((24 + 150) × 2, (24 + 0.2) × 2) = (348, 48.4), which truncates to
    // (348, 48).
    return image.pixelColor(int((24 + x) * 2), int((24 + y) * 2));
}

// Compares red, green and blue only, each within the tolerance inclusive; alpha is ignored.
bool close(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describe(const QColor& c)
{
    // HexArgb writes #AARRGGBB, so failure messages also show alpha.
    return c.name(QColor::HexArgb).toStdString();
}

// Wraps close() so that a failure prints both colours instead of only "false".
#define EXPECT_COLOUR(actual, expected)                                                                                \
    EXPECT_TRUE(close((actual), (expected))) << describe(actual) << " is not " << describe(expected)

// `top` (with its alpha) over an opaque `below`.
QColor over(const QColor& top, const QColor& below)
{
    // Straight alpha blending channel by channel; the result is opaque and below's alpha is not
    // used. With top at alpha 0.35, each channel is 0.35 × top + 0.65 × below.
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + below.redF() * (1 - a), top.greenF() * a + below.greenF() * (1 - a),
                            top.blueF() * a + below.blueF() * (1 - a));
}

// Whether some pixel of `area` (in view points) has this colour: fully covered
// glyph stems show a text's colour exactly.
bool shows(const QImage& image, const QRectF& area, const QColor& colour, int tolerance = 3)
{
    // Converts points to pixels the same way at() does, with the right and bottom edges exclusive.
    // The bounds check skips pixels outside the image, so an area that reaches past the edge is
    // cut rather than read out of range. The search stops at the first match.
    for (int y = int((24 + area.top()) * 2); y < int((24 + area.bottom()) * 2); ++y) {
        for (int x = int((24 + area.left()) * 2); x < int((24 + area.right()) * 2); ++x) {
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height()
                && close(image.pixelColor(x, y), colour, tolerance))
                return true;
        }
    }
    return false;
}

// The pixel of `area` (view points) that differs most from `backdrop`.
QColor strongest(const QImage& image, const QRectF& area, const QColor& backdrop)
{
    // Distance is the sum of the absolute RGB differences. Starting at -1 lets the first pixel
    // replace the backdrop even when it equals it, and ties keep the earlier pixel in row order.
    // An empty area returns the backdrop itself.
    QColor best = backdrop;
    int bestDistance = -1;
    for (int y = int((24 + area.top()) * 2); y < int((24 + area.bottom()) * 2); ++y) {
        for (int x = int((24 + area.left()) * 2); x < int((24 + area.right()) * 2); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - backdrop.red()) + std::abs(c.green() - backdrop.green())
                + std::abs(c.blue() - backdrop.blue());
            if (distance > bestDistance) {
                bestDistance = distance;
                best = c;
            }
        }
    }
    return best;
}

QSize expectedImageSize(const QWidget& view)
{
    // The size Snapshot::png should produce with the default padding: 24 points on each side is 48
    // in total, then two pixels per point. A 100 × 40 hint gives 296 × 176.
    return (view.sizeHint() + QSize(48, 48)) * 2;
}

// Press and release are sent synchronously at the same local point, so no event loop has to run.
// The release lists no buttons held, because none is held once it happens.
void click(QWidget& w, QPointF where)
{
    QMouseEvent press(QEvent::MouseButtonPress, where, w.mapToGlobal(where), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, where, w.mapToGlobal(where), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
}

// A stand-in content of a fixed size that draws nothing.
QWidget* block(int w, int h)
{
    // The caller owns the new widget until a layout, parent or card takes it.
    auto* b = new QWidget;
    b->setFixedSize(w, h);
    return b;
}

// A card's surface under the card's effect: an opaque rounded fill, or one
// with a pinhole in it.
class Slab : public QWidget {
public:
    // The ShadowEffect gets this slab as its QObject parent, and setGraphicsEffect puts it in
    // charge of drawing the slab. clipRadius 14 matches the corner radius that paintEvent draws.
    // The outline and shadow are functions of a Pal, so each scheme supplies its own colours.
    Slab(int w, int h, bool seeThrough = false)
        : seeThrough_(seeThrough)
    {
        setFixedSize(w, h);
        auto* effect = new ShadowEffect(this);
        effect->clipRadius = 14;
        effect->outline = [](const Pal& p) { return ShadowEffect::Outline{p.ln2, 1}; };
        effect->shadow = [](const Pal& p) { return ShadowEffect::Shadow{p.shadow, 18, QPointF(0, 10)}; };
        setGraphicsEffect(effect);
    }

protected:
    // Draws the card's surface as a rounded rectangle in the palette's bg, filling the whole
    // widget except the corners.
    void paintEvent(QPaintEvent*) override
    {
        const Pal& p = Pal::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.bg);
        painter.drawRoundedRect(QRectF(rect()), 14, 14);
        if (seeThrough_) {
            // Clear mode punches a one-pixel hole in the middle of the surface, at (150, 200) for
            // a 300 × 400 slab. The drawing then no longer fills its rounded clip, and the effect
            // has to blur it as drawn.
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.fillRect(QRect(width() / 2, height() / 2, 1, 1), Qt::transparent);
        }
    }

private:
    // Fixed at construction; it decides whether paintEvent punches the hole.
    bool seeThrough_;
};

} // namespace

// QFontInfo reports the font that was actually resolved, not the one requested, so these checks
// fail if a family or weight is not available to Qt.
TEST(Fonts, FamiliesAndWeightsAreTheKits)
{
    const QFontInfo sans(ZVFont::sans(10));
    EXPECT_EQ(sans.family(), "Inter");
    EXPECT_EQ(sans.weight(), QFont::Normal);
    const QFontInfo mono(ZVFont::mono(10));
    EXPECT_EQ(mono.family(), "JetBrains Mono");
    EXPECT_EQ(mono.weight(), QFont::Medium);
    EXPECT_EQ(QFontInfo(ZVFont::sans(20, QFont::ExtraBold)).weight(), QFont::ExtraBold);
    EXPECT_EQ(QFontInfo(ZVFont::mono(10.5, QFont::DemiBold)).weight(), QFont::DemiBold);
    // One point to one logical pixel, fractions kept.
    EXPECT_EQ(QFontInfo(ZVFont::sans(20)).pixelSize(), 20);
    // Nine points becomes nine pixels as well, with no rounding up to a larger size.
    EXPECT_EQ(QFontInfo(ZVFont::mono(9)).pixelSize(), 9);
    // The symbols come from their own icon font, separate from the two text families.
    EXPECT_EQ(QFontInfo(Symbols::font(12)).family(), "Material Icons");
}

// A 100 × 40 block padded by 24 points a side gives 148 × 88 points, which is 296 × 176 pixels.
// Pixels (1, 1) and (295, 175) lie in that padding.
TEST(Snapshot, ImageIsTheIdealSizePlusPaddingAtTwoPixelsPerPoint)
{
    std::unique_ptr<QWidget> view(block(100, 40));
    const QImage dark = shoot(*view, true, "block");
    EXPECT_EQ(dark.size(), QSize(296, 176));
    EXPECT_COLOUR(dark.pixelColor(1, 1), darkBackdrop);
    EXPECT_COLOUR(dark.pixelColor(295, 175), darkBackdrop);
    const QImage light = shoot(*view, false, "block");
    EXPECT_COLOUR(light.pixelColor(1, 1), lightBackdrop);
    // With zero padding only the view is left: 100 × 40 points at two pixels each is 200 × 80. A
    // distinct name keeps the padded file intact.
    EXPECT_EQ(shoot(*view, true, "block-unpadded", 0).size(), QSize(200, 80));
}

// The view is given a parent and an offset geometry. Whatever Snapshot::png does to render it, the
// view must end with the same parent, geometry and visibility.
TEST(Snapshot, FailureIsReportedAndTheViewIsHandedBack)
{
    QWidget parent;
    QWidget* view = block(50, 20);
    view->setParent(&parent);
    view->setGeometry(7, 9, 50, 20);
    // The folder is never created, so the write has to fail.
    const QString path = snapshotDir() + "/missing-folder/view.png";
    EXPECT_FALSE(Snapshot::png(*view, true, path));
    EXPECT_FALSE(QFile::exists(path));
    // Flushing comes first so the failure line is in the file before it is read.
    slogFlush();
    QFile log(Paths::logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // encodeName turns the path into the local 8-bit form that the log line is matched against.
    EXPECT_TRUE(log.readAll().contains("snapshot: " + QFile::encodeName(path) + " not written: "));
    EXPECT_EQ(view->parentWidget(), &parent);
    EXPECT_EQ(view->geometry(), QRect(7, 9, 50, 20));
    EXPECT_FALSE(view->isHidden());
}

TEST(Section, TitleInCapitalsAfterTheDoubleSlash)
{
    ZVSection today("Today");
    EXPECT_EQ(today.shownTitle(), "TODAY");
    // The title-only constructor leaves trailing() empty.
    EXPECT_FALSE(today.trailing());
    ZVSection upNext("Up next", QStringLiteral("3 open · synced"));
    EXPECT_EQ(upNext.shownTitle(), "UP NEXT");
    EXPECT_EQ(*upNext.trailing(), "3 open · synced"); // its own case
    // The trailing text only adds width.
    EXPECT_GT(upNext.sizeHint().width(), today.sizeHint().width());

    for (bool dark : {true, false}) {
        const Pal& p = Pal::of(dark ? ColorScheme::dark : ColorScheme::light);
        const QImage image = shoot(upNext, dark, "section");
        EXPECT_EQ(image.size(), expectedImageSize(upNext));
        const qreal h = upNext.sizeHint().height();
        // Areas are x, y, width, height in points: slashes within the first 12 points, the title
        // from 20 to 60, the trailing text from 80 to 200.
        EXPECT_TRUE(shows(image, {0, 0, 12, h}, p.ac)) << "the slashes";
        EXPECT_TRUE(shows(image, {20, 0, 40, h}, p.tx)) << "the title";
        EXPECT_TRUE(shows(image, {80, 0, 120, h}, p.tx3)) << "the trailing text";
    }
}

TEST(Chip, BracketedCapitalsInTheTonesColour)
{
    // Each tone is paired with a pointer to a Pal member, so p.*field reads that tone's colour
    // from whichever palette the loop is on.
    const std::pair<ZVChip::Tone, QColor Pal::*> tones[] = {
        {ZVChip::Tone::plain, &Pal::tx3},   {ZVChip::Tone::accent, &Pal::ac},     {ZVChip::Tone::red, &Pal::red},
        {ZVChip::Tone::amber, &Pal::amber}, {ZVChip::Tone::silver, &Pal::silver},
    };
    for (const auto& [tone, field] : tones) {
        ZVChip chip("Call", tone);
        EXPECT_EQ(chip.shownText(), "[ CALL ]");
        for (bool dark : {true, false}) {
            const Pal& p = Pal::of(dark ? ColorScheme::dark : ColorScheme::light);
            // The tone number is in the file name, so each tone keeps its own pair of images.
            const QImage image = shoot(chip, dark, QStringLiteral("chip-%1").arg(int(tone)));
            EXPECT_EQ(image.size(), expectedImageSize(chip));
            EXPECT_TRUE(shows(image, QRectF(QPointF(), chip.sizeHint()), p.*field)) << int(tone) << " dark " << dark;
        }
    }
    // An empty text still gets the brackets and both inner spaces.
    EXPECT_EQ(ZVChip("").shownText(), "[  ]");

    // A long text is never cut: the chip keeps its full width in a narrow row.
    QWidget row;
    // The row is resized to 40 points, far narrower than the chip. activate() applies the layout
    // at once, with no event loop.
    auto* layout = new QHBoxLayout(&row);
    auto* chip = new ZVChip("Waiting for the workspace to answer");
    layout->addWidget(chip);
    row.resize(40, 30);
    layout->activate();
    // Four times a short chip's width shows the long text was measured in full, not capped.
    EXPECT_GT(chip->sizeHint().width(), ZVChip("Call").sizeHint().width() * 4);
    EXPECT_EQ(chip->width(), chip->sizeHint().width());
}

TEST(Kbd, KeyCapShowsTheDesktopsKeyNames)
{
    // The key string is given as symbols and shown in desktop names and order: "⌥⌘P" becomes
    // "Ctrl+Alt+P".
    Kbd kbd("⌥⌘P");
    EXPECT_EQ(kbd.shownText(), "Ctrl+Alt+P");
    for (bool dark : {true, false}) {
        const Pal& p = Pal::of(dark ? ColorScheme::dark : ColorScheme::light);
        const QImage image = shoot(kbd, dark, "kbd");
        EXPECT_EQ(image.size(), expectedImageSize(kbd));
        const QSize s = kbd.sizeHint();
        // 2.5 points in from the left, at mid-height, lies in the cap's padding before any glyph.
        EXPECT_COLOUR(at(image, 2.5, s.height() / 2.0), p.bg3); // the well, in the padding
        EXPECT_TRUE(shows(image, QRectF(QPointF(), s), p.tx3));
        // The outline: ln2 over the well, at the very edge.
        EXPECT_COLOUR(image.pixelColor(48, 48 + s.height()), over(p.ln2, p.bg3));
    }
    // Longer key names make a wider cap.
    EXPECT_GT(Kbd("Ctrl+Alt+Shift+Space").sizeHint().width(), Kbd("⌘Q").sizeHint().width());
}

TEST(Wordmark, SlashInTheAccentBetweenTheLetters)
{
    Wordmark big(30);
    // The tracking follows the size: 1.2 at size 30 and 0.6 for the default Wordmark.
    EXPECT_DOUBLE_EQ(big.tracking(), 1.2);
    EXPECT_DOUBLE_EQ(Wordmark().tracking(), 0.6);
    EXPECT_EQ(big.shownText(), "ZEL/VAN");
    for (bool dark : {true, false}) {
        const Pal& p = Pal::of(dark ? ColorScheme::dark : ColorScheme::light);
        const QImage image = shoot(big, dark, "wordmark");
        EXPECT_EQ(image.size(), expectedImageSize(big));
        // Per-scheme slash colours given as literals rather than palette fields.
        const QColor slash = dark ? QColor(0xC6, 0xFF, 0x3D) : QColor(0x4A, 0x8A, 0x00);
        const QSize s = big.sizeHint();
        // The middle fifth of the width, from 0.4 to 0.6, is where the slash falls. The letters
        // are looked for in the left 30%.
        EXPECT_TRUE(shows(image, QRectF(s.width() * 0.4, 0, s.width() * 0.2, s.height()), slash));
        EXPECT_TRUE(shows(image, QRectF(0, 0, s.width() * 0.3, s.height()), p.tx));
    }
}

TEST(Card, FillOutlineGlowAndShadow)
{
    // 300 × 220: its far corner lies beyond the 260-point reach of the glow.
    ZVCard plain(block(300, 220));
    ZVCard glow(block(300, 220), 14, true);
    ZVCard square(block(300, 220), 0);
    const Pal& dark = Pal::darkPal();
    const Pal& light = Pal::lightPal();

    const QImage plainDark = shoot(plain, true, "card");
    // 300 × 220 plus 48 points of padding is 348 × 268 points, which is 696 × 536 pixels.
    EXPECT_EQ(plainDark.size(), QSize(696, 536));
    // 10 points in from the far corner, still inside the rounding, shows the card's fill.
    EXPECT_COLOUR(at(plainDark, 290, 210), dark.bg);
    EXPECT_COLOUR(at(plainDark, 150, 0.2), over(dark.ln2, at(plainDark, 150, 3))); // the outline's inner half
    // The corner outside the rounding shows the backdrop; a square card fills it.
    EXPECT_COLOUR(at(plainDark, 0.5, 0.5), darkBackdrop);
    // The same file is written twice here; each call renders again.
    EXPECT_COLOUR(at(shoot(square, true, "card-square"), 290, 210), dark.bg);
    EXPECT_FALSE(close(at(shoot(square, true, "card-square"), 0.5, 0.5), darkBackdrop));
    // The shadow falls below the card onto the backdrop.
    const QColor below = at(plainDark, 150, 224);
    EXPECT_LT(below.lightness(), darkBackdrop.lightness() - 3);

    const QImage glowDark = shoot(glow, true, "card-glow");
    // The accent glow from the top-left corner is stronger than the plain card's.
    const QColor nearCorner = at(glowDark, 20, 20);
    // Both checks together form a chain: the glow card is greener than the plain card near the
    // corner, and the plain card is greener there than its bg.
    EXPECT_GT(nearCorner.green(), at(plainDark, 20, 20).green());
    EXPECT_GT(at(plainDark, 20, 20).green(), dark.bg.green());
    QColor edge = dark.ac;
    edge.setAlphaF(0.35f);
    // The 0.35-alpha accent outline is checked with a tolerance of 6 instead of 3, over whatever
    // the glow leaves at 3 points down.
    EXPECT_TRUE(close(at(glowDark, 150, 0.2), over(edge, at(glowDark, 150, 3)), 6));

    // Light: a flat fill even with the glow on; the glow only colours the outline.
    const QImage glowLight = shoot(glow, false, "card-glow");
    EXPECT_COLOUR(at(glowLight, 20, 20), light.bg);
    EXPECT_COLOUR(at(glowLight, 290, 210), light.bg);
    QColor lightEdge = light.ac;
    lightEdge.setAlphaF(0.35f);
    EXPECT_COLOUR(at(glowLight, 150, 0.2), over(lightEdge, light.bg));
    // Without the glow, the light outline is ln2 over bg.
    EXPECT_COLOUR(at(shoot(plain, false, "card"), 150, 0.2), over(light.ln2, light.bg));
}

TEST(Card, ShadowIsBlurredOncePerLookNotPerSize)
{
    // The rounded shape's blurred corners and edges are kept, so a card of
    // another size is no new blur; a drawing that does not fill its clip is
    // blurred as it is, and the two shadows agree.
    Slab first(300, 220), taller(300, 400), seeThrough(300, 400, true);
    // This first render only warms the kept blurs; its image is not used.
    shoot(first, true, "slab");
    // ShadowEffect::blurs() counts blurs across the run, so only differences from this reading
    // count.
    const int blurs = ShadowEffect::blurs();
    // Same look, new height: the count must not move.
    const QImage kept = shoot(taller, true, "slab-taller");
    EXPECT_EQ(ShadowEffect::blurs(), blurs) << "blurred again for a new size";
    // The pinhole stops the effect from reusing the kept shape, so this one is blurred afresh.
    const QImage fresh = shoot(seeThrough, true, "slab-fresh");
    EXPECT_GT(ShadowEffect::blurs(), blurs) << "a translucent drawing was not blurred as it is";
    ASSERT_EQ(kept.size(), fresh.size());
    int worst = 0;
    // The 300 × 400 slab sits at pixel (48, 48) and spans 600 × 800 pixels. Only pixels outside
    // it, which are shadow or backdrop, are compared, so the hole itself does not count.
    const QRect card(48, 48, 600, 800); // the pinhole's pixels lie inside
    for (int y = 0; y < kept.height(); ++y) {
        for (int x = 0; x < kept.width(); ++x) {
            if (card.contains(x, y))
                continue;
            const QRgb a = kept.pixel(x, y), b = fresh.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    }
    // The largest channel difference, alpha included, may be at most 2.
    EXPECT_LE(worst, 2);
}

TEST(Card, ShadowDrawnByTheParentIsBlurredOncePerLookNotPerCard)
{
    // A popover made anew, or taller, casts the shadow kept from the first
    // card of its look, and it agrees with the card's shape blurred as it is.
    for (const qreal dpr : {1.0, 2.0}) {
        // Paints only the card's shadow into a transparent image 460 × 620 points in size, at the
        // loop's pixel ratio. The card is placed at (60, 40) within its parent, and the shadow is
        // expected at that position.
        auto shadowOf = [dpr](ZVCard& card) {
            QImage out(QSize(460, 620) * dpr, QImage::Format_ARGB32_Premultiplied);
            out.setDevicePixelRatio(dpr);
            out.fill(Qt::transparent);
            QPainter painter(&out);
            card.paintShadow(painter);
            return out;
        };
        QWidget stage; // a card in a parent is not hidden
        auto& first = *new ZVCard(block(300, 220), 16, false, &stage);
        first.setContentInside();
        first.setGeometry(60, 40, 300, 220);
        // This first paint fills what is kept for this look and scale; the blur count is read
        // afterwards.
        shadowOf(first);
        const int blurs = ShadowEffect::blurs();
        // A second card, 500 points tall, with the same radius and look.
        auto& again = *new ZVCard(block(300, 500), 16, false, &stage);
        again.setContentInside();
        again.setGeometry(60, 40, 300, 500);
        const QImage kept = shadowOf(again);
        EXPECT_EQ(ShadowEffect::blurs(), blurs) << "a new card of the same look blurred again at " << dpr;

        const Pal& p = Pal::of(&again);
        // The same shadow values the Slab uses.
        const ShadowEffect::Shadow s{p.shadow, 18, QPointF(0, 10)};

        QImage fresh(kept.size(), QImage::Format_ARGB32_Premultiplied);
        fresh.setDevicePixelRatio(dpr);
        fresh.fill(Qt::transparent);
        {
            QPainter painter(&fresh);
            // A new KeptShadow has nothing stored, so it blurs now. The callback draws the card's
            // shape as an opaque black rounded rectangle with radius 16 at the card's box.
            KeptShadow().paint(painter, QRectF(60, 40, 300, 500), s, p,
                               [](QPainter& pt, const QRectF& box, const Pal&) {
                                   pt.setPen(Qt::NoPen);
                                   pt.setBrush(Qt::black);
                                   pt.drawRoundedRect(box, 16, 16);
                               });
        }
        int worst = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) {
                // Both images share size and ratio, so pixels compare one to one.
                const QRgb a = kept.pixel(x, y), b = fresh.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        EXPECT_LE(worst, 2) << "at " << dpr;
        // The card spans y 40 to 540, so (210, 560) is 20 points below its bottom edge and
        // centred, since 60 + 150 = 210. Multiplying by dpr converts the point to pixels.
        EXPECT_GT(qAlpha(kept.pixel(QPoint(210, 560) * dpr)), 0) << "no shadow below the card at " << dpr;
    }

    // Kept ahead (the popover's, a while after the start): the first card of
    // that look blurs nothing either.
    const qreal dpr = 1.5; // a scale no card above was drawn at
    QWidget stage;
    auto& card = *new ZVCard(block(300, 220), 16, false, &stage);
    card.setContentInside();
    card.setGeometry(60, 40, 300, 220);
    // Keeps the shadow for radius 16, this palette and scale 1.5 before any card paints; the count
    // is read after this.
    ZVCard::keepShadow(16, Pal::of(&card), dpr);
    const int blurs = ShadowEffect::blurs();
    // 460 × 620 points at 1.5 is 690 × 930 pixels.
    QImage out(QSize(460, 620) * dpr, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    card.paintShadow(painter);
    EXPECT_EQ(ShadowEffect::blurs(), blurs) << "the shadow kept ahead was blurred again";
}

TEST(Button, KindsFillsInksAndOutlines)
{
    struct Case {
        ZVButton::Kind kind;
        bool dark;
        QColor fill;    // expected in the padding, over the backdrop
        QColor outline; // expected at the edge
    };
    const Pal& d = Pal::darkPal();
    const Pal& l = Pal::lightPal();
    // On light, a primary button's edge is the accent at half alpha over its fill.
    QColor lightPrimaryEdge = l.ac;
    lightPrimaryEdge.setAlphaF(0.5f);
    const Case cases[] = {
        {ZVButton::Kind::primary, true, d.acFill, d.acFill}, // no visible outline on dark
        {ZVButton::Kind::primary, false, l.acFill, over(lightPrimaryEdge, l.acFill)},
        {ZVButton::Kind::ghost, true, d.bg3, over(d.ln2, d.bg3)},
        {ZVButton::Kind::ghost, false, l.bg3, over(l.ln2, l.bg3)},
        {ZVButton::Kind::quiet, true, darkBackdrop, darkBackdrop},
        {ZVButton::Kind::quiet, false, lightBackdrop, lightBackdrop},
        {ZVButton::Kind::danger, true, d.red, d.red},
        {ZVButton::Kind::danger, false, l.red, l.red},
    };
    for (const Case& c : cases) {
        // The second argument is an options struct set with designated initialisers; unnamed
        // fields keep their defaults.
        ZVButton button("Wrap up", {.kind = c.kind});
        const QImage image = shoot(button, c.dark, QStringLiteral("button-%1").arg(int(c.kind)));
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " dark " << c.dark);
        EXPECT_EQ(image.size(), expectedImageSize(button));
        const qreal mid = button.sizeHint().height() / 2.0;
        // 5 points in from the left, at mid-height, is inside the button but away from its label.
        EXPECT_COLOUR(at(image, 5, mid), c.fill);
        // The left edge in pixels at mid-height. A 28-point button has mid 14, so this reads pixel
        // (48, 76).
        EXPECT_COLOUR(image.pixelColor(48, int(48 + mid * 2)), c.outline);
        // foreground() depends on the scheme, so the button is forced to the scheme the image was
        // shot in. This happens after the shot.
        Scheme::force(&button, c.dark ? ColorScheme::dark : ColorScheme::light);
        // Excludes 12 points at each side, leaving the label area.
        EXPECT_TRUE(shows(image, QRectF(QPointF(12, 0), button.sizeHint() - QSize(24, 0)), button.foreground()));
    }
    // Selected: a 1.5-point accent outline, even on a primary button.
    ZVButton selected("Kick in", {.kind = ZVButton::Kind::primary, .selected = true});
    const QImage image = shoot(selected, true, "button-selected");
    // A 1.5-point outline spans three pixels, so both of the first two pixel columns at the left
    // edge, at mid-height, must be the accent.
    EXPECT_COLOUR(image.pixelColor(48, 48 + selected.sizeHint().height()), d.ac);
    EXPECT_COLOUR(image.pixelColor(49, 48 + selected.sizeHint().height()), d.ac);
}

TEST(Button, SizesFollowTheLabelHeightAndWidthRules)
{
    ZVButton shortOne("Pin");
    ZVButton longOne("Pin this region to the session");
    // The default height is 28 points.
    EXPECT_EQ(shortOne.sizeHint().height(), 28);
    EXPECT_GT(longOne.sizeHint().width(), shortOne.sizeHint().width() * 3);
    EXPECT_EQ(ZVButton("Open board", {.height = 40}).sizeHint().height(), 40);

    // Not full: never shortened. Full: the offered width, long label or not.
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* fixed = new ZVButton("Pin this region to the session");
    layout->addWidget(fixed);
    // At 60 points the row is narrower than the label needs, yet the button keeps its hint width.
    row.resize(60, 40);
    layout->activate();
    EXPECT_EQ(fixed->width(), fixed->sizeHint().width());

    QWidget wide;
    auto* wideLayout = new QHBoxLayout(&wide);
    wideLayout->setContentsMargins(0, 0, 0, 0);
    auto* full = new ZVButton("Open board", {.full = true});
    auto* fullLong = new ZVButton("Pin this region to the session and keep going", {.full = true});
    wideLayout->addWidget(full);
    wide.resize(300, 40);
    wideLayout->activate();
    EXPECT_EQ(full->width(), 300);
    // removeWidget only takes the button out of the layout; it stays a child of wide.
    wideLayout->removeWidget(full);
    wideLayout->addWidget(fullLong);
    wide.resize(120, 40);
    wideLayout->activate();
    // A full button takes the offered width even when its label needs more.
    EXPECT_EQ(fullLong->width(), 120);
    // The height stays at the default 28 however narrow the width gets.
    EXPECT_EQ(fullLong->height(), 28);
}

TEST(Button, ClickInThePaddingOfAQuietButtonRunsItsAction)
{
    ZVButton button("Hide", {.kind = ZVButton::Kind::quiet});
    // Sized to its hint, so the corner points below lie inside it.
    button.resize(button.sizeHint());
    button.show();
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    click(button, QPointF(2, 2)); // the corner: no text there, nothing drawn
    // The opposite corner, 2 pixels in from the right and bottom edges.
    click(button, QPointF(button.width() - 2, button.height() - 2));
    EXPECT_EQ(clicks, 2);
    // A point 3 past the right edge must not count as a click.
    click(button, QPointF(button.width() + 3, 2));
    EXPECT_EQ(clicks, 2);
}

TEST(Button, PressedDarkensAndShrinksUnlessMotionIsReduced)
{
    const Pal& d = Pal::darkPal();
    // The expected pressed fill is acFill with 0.06 taken off each channel.
    const QColor pressed = QColor::fromRgbF(d.acFill.redF() - 0.06f, d.acFill.greenF() - 0.06f,
                                            d.acFill.blueF() - 0.06f);
    for (bool reduced : {false, true}) {
        // The setting is made before the button is built on each pass.
        EnvVar motion("ZELVAN_REDUCE_MOTION", reduced ? "1" : "0");
        ZVButton button("Kick in", {.kind = ZVButton::Kind::primary});
        const qreal mid = button.sizeHint().height() / 2.0;
        // Renders the unpressed state first; the image is discarded.
        shoot(button, true, "button-pressed");
        button.setDown(true);
        QImage image;
        // waitFor keeps shooting until the top centre, 2 points down, shows the pressed fill, so a
        // pressed look that takes a moment to arrive is waited for.
        EXPECT_TRUE(waitFor([&] {
            image = shoot(button, true, reduced ? "button-pressed-reduced" : "button-pressed");
            return close(at(image, button.sizeHint().width() / 2.0, 2), pressed);
        })) << "reduced "
            << reduced;
        // The left edge: still filled when the size is kept, backdrop when shrunk.
        const QColor edge = image.pixelColor(48, int(48 + mid * 2));
        if (reduced)
            EXPECT_COLOUR(edge, pressed);
        else
            EXPECT_COLOUR(edge, darkBackdrop);
    }
}

TEST(Row, HighlightFollowsSelectionHoverAndAction)
{
    const Pal& d = Pal::darkPal();
    int runs = 0;
    ZVRow row({.symbol = QStringLiteral("clock"), .title = "Standup notes", .detail = QStringLiteral("09:30 · 12 min")},
              [&] { ++runs; });
    // 260 points wide, so x 250 is near the right end.
    row.resize(260, row.sizeHint().height());
    row.show();
    // Forcing dark makes highlight() and the colour getters resolve against the dark palette used
    // below.
    Scheme::force(&row, ColorScheme::dark);
    EXPECT_TRUE(row.isEnabled());
    click(row, QPointF(250, 3)); // the spacer's area takes clicks too
    EXPECT_EQ(runs, 1);
    // Before any hover: no fill at all, and the symbol in tx3.
    EXPECT_EQ(row.highlight().alpha(), 0);
    EXPECT_EQ(row.symbolColour(), d.tx3);

    // A synthetic enter event stands in for hovering. waitFor allows the highlight and symbol to
    // change over time rather than at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), row.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(waitFor([&] { return row.highlight() == d.bg2 && row.symbolColour() == d.ac; }));

    // Without an action: disabled, never filled on hover, though the symbol still lights up.
    row.setAction(nullptr);
    EXPECT_FALSE(row.isEnabled());
    // A disabled row must not run the old action.
    click(row, QPointF(20, 10));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(row.highlight().alpha(), 0);
    EXPECT_EQ(row.symbolColour(), d.ac);

    // Selected: bg3 and the outline, hover or not.
    row.setContent({.symbol = QStringLiteral("clock"), .title = "Standup notes", .selected = true});
    EXPECT_EQ(row.highlight(), d.bg3);
    // A leave event must not clear the selected fill.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_EQ(row.highlight(), d.bg3);
    EXPECT_EQ(row.symbolColour(), d.ac);

    // dim changes the title only.
    row.setContent({.title = "Later", .detail = QStringLiteral("someday"), .dim = true});
    // Only the title changes to tx3 for a dim row.
    EXPECT_EQ(row.titleColour(), d.tx3);
}

TEST(Row, SnapshotsLayoutAndCutTexts)
{
    for (bool dark : {true, false}) {
        const Pal& p = Pal::of(dark ? ColorScheme::dark : ColorScheme::light);
        ZVRow selected(
            {.symbol = QStringLiteral("square.grid.2x2"),
             .title = "Zelvan",
             .detail = QStringLiteral("owner"),
             .selected = true},
            [] {}, new Kbd("⌘O"));
        const QImage image = shoot(selected, dark, "row-selected");
        EXPECT_EQ(image.size(), expectedImageSize(selected));
        const qreal h = selected.sizeHint().height();
        // 4 points in from the left, at mid-height, is inside the selected fill.
        EXPECT_COLOUR(at(image, 4, h / 2), p.bg3);
        // 0.2 points down at the middle of the width is the top outline: the accent at 0.45 alpha
        // over bg3.
        EXPECT_COLOUR(at(image, selected.sizeHint().width() / 2.0, 0.2),
                      over(
                          [&] {
                              QColor c = p.ac;
                              c.setAlphaF(0.45f);
                              return c;
                          }(),
                          p.bg3));
        // The symbol is looked for from 10 to 26 points and the title from 36 to 66.
        EXPECT_TRUE(shows(image, {10, 0, 16, h}, p.ac)) << "the symbol";
        EXPECT_TRUE(shows(image, {36, 0, 30, h}, p.tx)) << "the title";

        // No symbol: the title starts at the padding, no empty column.
        ZVRow plain({.title = "New project…"}, [] {});
        const QImage plainImage = shoot(plain, dark, "row-plain");
        // With no symbol, title pixels must appear within 10 to 15 points.
        EXPECT_TRUE(shows(plainImage, {10, 0, 5, qreal(plain.sizeHint().height())}, p.tx));
    }

    // A long title is cut on one line; the trailing view keeps its place and
    // at least 6 points of clear space before it.
    QWidget box;
    auto* layout = new QHBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* kbd = new Kbd("⌘O");
    auto* row = new ZVRow(
        {.title = "A very long project name that cannot fit in the menu at all"}, [] {}, kbd);
    layout->addWidget(row);
    // The box is fixed at 220 points. The geometry checks after the shot rely on the render having
    // laid it out.
    box.setFixedWidth(220);
    const QImage image = shoot(box, true, "row-long");
    ASSERT_EQ(row->width(), 220);
    EXPECT_EQ(row->height(), row->sizeHint().height());
    // geometry().right() is inclusive, so adding 1 gives the exclusive edge: 210, which is 220
    // less 10 points of padding.
    EXPECT_EQ(kbd->geometry().right() + 1, 220 - 10);
    // A wide tolerance of 60 means even the faint antialiased edges of the cut title must stay out
    // of the 6 points before the key cap.
    EXPECT_FALSE(shows(image, QRectF(kbd->x() - 6, 0, 6, row->height()), Pal::darkPal().tx, 60));
    // The start of the title is still drawn.
    EXPECT_TRUE(shows(image, QRectF(10, 0, 60, row->height()), Pal::darkPal().tx));
}

TEST(Orb, SnapshotsAreStillAndInThePalettesAccent)
{
    // A static switch that makes every Orb draw a still frame; it is turned off again at the end
    // of the test.
    Orb::setSnapshot(true);
    for (qreal size : {22.0, 40.0}) {
        Orb orb(size);
        for (bool dark : {true, false}) {
            const QImage image = shoot(orb, dark, QStringLiteral("orb-%1").arg(size));
            EXPECT_EQ(image.size(), expectedImageSize(orb));
            // The centre cell is the brightest: the accent of the scheme.
            const QColor centre = strongest(image, QRectF(size / 2 - 2, size / 2 - 2, 4, 4),
                                            dark ? darkBackdrop : lightBackdrop);
            // Channel bounds are used instead of an exact colour. Dark needs a bright, green-led
            // core with little blue; light needs a mid green with a low red.
            if (dark)
                EXPECT_TRUE(centre.green() > 200 && centre.red() > 140 && centre.blue() < 110) << describe(centre);
            else
                EXPECT_TRUE(centre.green() > 100 && centre.green() < 170 && centre.red() < 140) << describe(centre);
        }
        // Snapshot mode also means no animation.
        EXPECT_FALSE(orb.animating());
        EXPECT_TRUE(orb.accessibleName().isEmpty());
    }
    // Switched off so later tests get live orbs.
    Orb::setSnapshot(false);
}

TEST(Orb, AnimatesOnlyWhileShownLiveAndMoving)
{
    EnvVar motion("ZELVAN_REDUCE_MOTION", "0");
    Orb orb(40);
    orb.show();
    // Animation starts after showing, so the check waits for it.
    EXPECT_TRUE(waitFor([&] { return orb.animating(); }));
    EXPECT_EQ(orb.accessibleName(), "Zelvan is active");
    // Hiding stops the animation at once, with no wait.
    orb.hide();
    EXPECT_FALSE(orb.animating());

    // The second argument false keeps this orb still even while shown.
    Orb quiet(40, false);
    quiet.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(quiet.animating());

    // Reduced motion is turned on after the orb already exists. Showing and repainting it must
    // still leave it still, so the setting is not only read at construction.
    EnvVar reduced("ZELVAN_REDUCE_MOTION", "1");
    orb.show();
    QCoreApplication::processEvents();
    orb.repaint();
    EXPECT_FALSE(orb.animating());
}

TEST(Kit, ViewsTogetherInACard)
{
    // Effects inside effects: an orb's glow and buttons inside a card's clip and shadow.
    Orb::setSnapshot(true);
    // The layouts below put every view inside content, and the card is built around content.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* orb = new Orb(40);
    header->addWidget(orb);
    header->addWidget(new Wordmark);
    header->addStretch();
    header->addWidget(new ZVChip("Call", ZVChip::Tone::red));
    column->addLayout(header);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    auto* pin = new ZVButton("Pin");
    pin->setSymbol("pin");
    auto* voice = new ZVButton("Voice", {.kind = ZVButton::Kind::primary});
    voice->setSymbol("waveform");
    auto* hide = new ZVButton("", {.kind = ZVButton::Kind::quiet});
    hide->setSymbol("eye.slash");
    buttons->addWidget(new ZVButton("Wrap up", {.kind = ZVButton::Kind::danger}));
    buttons->addWidget(pin);
    buttons->addWidget(voice);
    buttons->addStretch();
    buttons->addWidget(hide);
    column->addLayout(buttons);
    column->addWidget(new ZVSection("Picking up", QStringLiteral("2 new")));
    column->addWidget(new ZVRow(
        {.symbol = QStringLiteral("clock"), .title = "Standup notes", .detail = QStringLiteral("09:30 · 12 min")},
        [] {}, new Kbd("⌥⌘P")));
    // A fixed width of 350 decides the card's width and so the image width.
    content->setFixedWidth(350);
    ZVCard card(content, 16, true);

    for (bool dark : {true, false}) {
        const Pal& p = Pal::of(dark ? ColorScheme::dark : ColorScheme::light);
        const QImage image = shoot(card, dark, "kit-card");
        EXPECT_EQ(image.size(), expectedImageSize(card));
        // voice's geometry is relative to content, so it is shifted by content's position into the
        // card's points.
        const QRect v = voice->geometry().translated(content->pos());
        // 4 points inside the voice button, at its centre height, is the primary fill.
        EXPECT_COLOUR(at(image, v.x() + 4, v.center().y()), p.acFill);
        const QRect o = orb->geometry();
        const QColor centre = strongest(image, QRectF(o.center().x() - 2, o.center().y() - 2, 4, 4), p.bg);
        // Tolerance 60: the orb's core, drawn under the card's effects, only has to come near
        // acFill in dark or the accent in light.
        EXPECT_TRUE(close(centre, p.dark ? p.acFill : p.ac, 60)) << describe(centre);
    }
    // Restores live orbs for the tests that follow.
    Orb::setSnapshot(false);
}
