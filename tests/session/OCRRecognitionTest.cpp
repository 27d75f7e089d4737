// The real recogniser (Tesseract) on text drawn offscreen.
#include "session/OCR.h"
#include "session/Frames.h"
#include "session/ShotPolicy.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "support/TestSupport.h"
#include "support/TextImages.h"

#include <QFontInfo>
#include <QPainter>
#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <vector>

// Readable failure messages for texts and titles.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

const QStringList slideA = {"Launch console polish", "Leaderboard automation"};
const QStringList slideB = {"Annual plan first", "Monthly plan second"};
const QStringList slideC = {"Launch console polish", "Leaderboard automation!"};

class OCRRecognition : public ::testing::TestWithParam<bool> {};

} // namespace

TEST(OCRRecognitionFixture, FontIsPinned)
{
    EXPECT_EQ(QFontInfo(TextImages::font(44)).family(), "DejaVu Sans");
}

TEST_P(OCRRecognition, ThreeLineFrameComesBackTopToBottom)
{
    const bool fast = GetParam();
    const QString text = OCR::text(TextImages::threeLineFrame(), fast);
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_TRUE(lines.first().contains("Bramel")) << text.toStdString();
    EXPECT_TRUE(lines[1].toLower().contains("leaderboard")) << text.toStdString();
    EXPECT_TRUE(lines.last().contains("annual")) << text.toStdString();
    EXPECT_GE(OCR::similarity(text, TextImages::threeLines().join('\n')), 0.85) << text.toStdString();
}

TEST_P(OCRRecognition, SlideTitleIsTheHeadlineNotTheMenuBar)
{
    const bool fast = GetParam();
    const OCR::Reading a = OCR::read(TextImages::slide("Quarterly roadmap", slideA), fast);
    const OCR::Reading b = OCR::read(TextImages::slide("Pricing experiments", slideB), fast);
    EXPECT_EQ(a.title, "Quarterly roadmap") << a.text.toStdString();
    EXPECT_EQ(b.title, "Pricing experiments") << b.text.toStdString();
    if (!fast) {
        // The menu bar is small type, read in accurate mode, and comes first.
        EXPECT_GE(OCR::similarity(a.text.section('\n', 0, 0), TextImages::slideMenuBar()), 0.7) << a.text.toStdString();
        EXPECT_TRUE(a.text.endsWith("Leaderboard automation")) << a.text.toStdString();
    }
}

TEST_P(OCRRecognition, LightTextOnADarkScreenIsRead)
{
    QImage dark = TextImages::slide("Pricing experiments", slideB);
    dark.invertPixels();
    const OCR::Reading r = OCR::read(dark, GetParam());
    EXPECT_EQ(r.title, "Pricing experiments") << r.text.toStdString();
    EXPECT_TRUE(r.text.endsWith("Monthly plan second")) << r.text.toStdString();
}

TEST(OCRRecognitionFast, QuickTextTellsASlideChangeFromAOneCharacterEdit)
{
    const QString tA = OCR::text(TextImages::slide("Quarterly roadmap", slideA), true);
    const QString tB = OCR::text(TextImages::slide("Pricing experiments", slideB), true);
    const QString tC = OCR::text(TextImages::slide("Quarterly roadmap", slideC), true);
    EXPECT_LT(OCR::similarity(tB, tA), 0.7) << tA.toStdString() << " | " << tB.toStdString();
    EXPECT_GE(OCR::similarity(tC, tA), 0.7) << tA.toStdString() << " | " << tC.toStdString();
}

// The frame check's band of a document paged through at the sizes people read,
// in both schemes, as the screen stream scales a 1920 × 1080 screen: a new page
// reads as other text, an edited word as the same, and the band is read whole
// (no line cut at its edges), at a twelfth of the frame's height and a line.
TEST(OCRRecognitionFast, ABandOfSmallTextTellsAPageTurnFromAnEditedWord)
{
    const auto frame = [](QImage screen) {
        return screen.scaled(1440, 810, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const auto share = [](const QString& text, const QString& truth) { // of the words read, those on the page
        const QSet<QString> read = OCR::words(text);
        return read.isEmpty() ? 0.0 : double(QSet<QString>(read).intersect(OCR::words(truth)).size()) / read.size();
    };
    for (const int px : {13, 20}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(testing::Message() << px << " px, " << (dark ? "dark" : "light"));
            const QImage a = frame(TextImages::page(1, px, dark));
            const QImage b = frame(TextImages::page(2, px, dark));
            QImage edited = TextImages::page(1, px, dark);
            {
                QPainter p(&edited);
                const int line = 12;
                const int baseline = 60 + px + line * (px * 3 / 2);
                p.fillRect(60, baseline - px, 6 * px, px * 3 / 2, edited.pixel(5, 5));
                p.setPen(dark ? QColor(220, 220, 214) : QColor(20, 20, 20));
                p.setFont(TextImages::font(px));
                p.drawText(60, baseline, "edited");
            }
            const QImage c = frame(edited);

            const QRect band = Frames::textBand(b, Frames::fine(b), Frames::fine(a));
            ASSERT_FALSE(band.isEmpty());
            EXPECT_EQ(band.width(), 1440);
            EXPECT_LE(band.height(), 810 / Frames::textBandShare + 2 * px * 3 / 2);
            const QString textA = OCR::text(Frames::rows(a, band), true);
            const QString textB = OCR::text(Frames::rows(b, band), true);
            EXPECT_GE(OCR::words(textB).size(), 30) << textB.toStdString();
            EXPECT_GE(share(textA, TextImages::pageText(1, px)), 0.8) << textA.toStdString();
            EXPECT_GE(share(textB, TextImages::pageText(2, px)), 0.8) << textB.toStdString();
            EXPECT_LT(OCR::similarity(textB, textA), Frames::textKeepSimilarity);

            const QRect editBand = Frames::textBand(c, Frames::fine(c), Frames::fine(a));
            ASSERT_FALSE(editBand.isEmpty());
            const QString before = OCR::text(Frames::rows(a, editBand), true);
            const QString after = OCR::text(Frames::rows(c, editBand), true);
            EXPECT_TRUE(after.contains("edited")) << after.toStdString();
            EXPECT_GE(OCR::similarity(after, before), Frames::textKeepSimilarity)
                << before.toStdString() << " | " << after.toStdString();
        }
    }
}

// The frame selection with the real recogniser, after a kept page of 13-px text:
// a page turned in the same layout is kept; the same page scrolled by a few lines
// is not (its band is found further down the kept screenshot), unless it moved
// by more than a band.
TEST(OCRRecognitionFast, APageTurnIsKeptAndAShortScrollIsNot)
{
    const auto frame = [](QImage screen) {
        return screen.scaled(1440, 810, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const struct {
        const char* what;
        QImage next;
        bool kept;
    } cases[] = {
        {"page turned", frame(TextImages::page(2, 13)), true},
        {"scrolled by two lines", frame(TextImages::page(1, 13, false, 2 * 19)), false},
        {"scrolled by a fifth", frame(TextImages::page(1, 13, false, 216)), true},
        {"dark page turned", frame(TextImages::page(2, 13, true)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool dark = std::string(c.what).starts_with("dark");
        ShotPolicy policy([](const QImage& image, bool fast) { return OCR::read(image, fast); });
        ASSERT_TRUE(policy.consider(frame(TextImages::page(1, 13, dark)), 100, 0, 0));
        EXPECT_EQ(policy.consider(c.next, 110, 0, 1).has_value(), c.kept);
    }
}

TEST(OCRRecognitionEdges, NoTextReadsEmptyAndAFailureIsLogged)
{
    TempSupport support;
    QImage blank(640, 360, QImage::Format_RGB32);
    blank.fill(QColor(30, 40, 60));
    for (const bool fast : {false, true}) {
        const OCR::Reading r = OCR::read(blank, fast);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.title, std::nullopt);
    }
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::black);
    EXPECT_EQ(OCR::text(tiny), "");
    slogFlush();
    EXPECT_FALSE(QFile::exists(Paths::logFile())) << readFile(Paths::logFile()).toStdString();

    const OCR::Reading r = OCR::read(QImage());
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.title, std::nullopt);
    slogFlush();
    EXPECT_TRUE(readFile(Paths::logFile()).endsWith("  ocr: the image is empty\n"))
        << readFile(Paths::logFile()).toStdString();
}

TEST(OCRRecognitionThreads, ReadsOnSeveralThreadsAtOnceAgree)
{
    // The recorder reads fast on its capture queue while the accurate read runs on
    // its own queue; each thread must have its own engine.
    const QImage frame = TextImages::threeLineFrame();
    const QString accurate = OCR::text(frame);
    const QString fast = OCR::text(frame, true);
    // Reads that all came back empty would agree too.
    for (const QString& text : {accurate, fast})
        EXPECT_GE(OCR::similarity(text, TextImages::threeLines().join('\n')), 0.85) << text.toStdString();
    std::vector<std::future<QString>> runs;
    for (int i = 0; i < 4; ++i) {
        const bool isFast = i % 2;
        runs.push_back(std::async(std::launch::async, [frame, isFast] {
            QString last;
            for (int k = 0; k < 3; ++k) // the second and third read reuse the thread's engine
                last = OCR::text(frame, isFast);
            return last;
        }));
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(runs[i].get(), i % 2 ? fast : accurate);
}

INSTANTIATE_TEST_SUITE_P(Modes, OCRRecognition, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fast" : "Accurate"; });
