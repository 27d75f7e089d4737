// A document paged through in the same layout, recorded by ours and by the ffmpeg
// command line side by side: a full-screen page of dense text that turns every
// 6 s, at 13 px and then at 20 px, each for two minutes (dark on light). Ours
// runs in a child process with the real recogniser; it reports which pages left a
// screenshot and a text, the CPU of its fast text checks against its accurate
// reads, and the share of a core its capture queue used.
//
// The machine is shared and noisy: the ratios count, not the absolute figures.
// Run it inside the private desktop (`make bench`).
//
//   bench_pages [--seconds N] [--sizes 13,20]
#include "core/Log.h"
#include "session/OCR.h"
#include "session/Recorder.h"
#include "session/Session.h"
#include "support/TextImages.h"
#include "BenchTools.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double pageSeconds = 6;

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QString command(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Of the words read, the share that is on the page.
double share(const QString& text, const QString& truth)
{
    const QSet<QString> read = OCR::words(text);
    return read.isEmpty() ? 0.0 : double(QSet<QString>(read).intersect(OCR::words(truth)).size()) / double(read.size());
}

// Ours: records for `seconds` while the parent turns `pages` pages of `px` text.
int child(int px, int pages, double seconds, const QString& dir, int argc, char** argv)
{
    // The page fixture measures its lines with the desktop's fonts.
    QGuiApplication app(argc, argv);
    auto session = Session::create(QStringLiteral("Benchmark"), QStringLiteral("Pages"), std::nullopt, std::nullopt,
                                   dir);
    std::mutex lock;
    int checks = 0, fastReads = 0, accurateReads = 0;
    double fastCpu = 0, accurateCpu = 0, lastFastEnd = 0;
    const auto reader = [&](const QImage& image, bool fast) {
        const double from = BenchTools::now();
        const double cpu = threadCpu();
        OCR::Reading r = OCR::read(image, fast);
        const double used = threadCpu() - cpu;
        std::lock_guard guard(lock);
        if (fast) {
            // A check reads the frame and, right after it, the last kept screenshot when needed.
            if (from - lastFastEnd > 0.05)
                ++checks;
            lastFastEnd = BenchTools::now();
            ++fastReads;
            fastCpu += used;
        } else {
            ++accurateReads;
            accurateCpu += used;
        }
        return r;
    };
    auto recorder = Recorder::create(session, CaptureDevices::system(), reader);
    try {
        recorder->start(false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recorder did not start: %s\n", e.what());
        return 1;
    }
    const double started = BenchTools::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double captureCpu = 0;
    for (const BenchTools::ThreadCpu& t : BenchTools::threadsOf(getpid()))
        if (t.name == "zelvan.capture")
            captureCpu += t.cpu;
    const double recorded = BenchTools::now() - started;
    const SessionMeta meta = recorder->stop()->meta();

    // A text belongs to the page most of its words are on.
    QStringList truths;
    for (int page = 1; page <= pages; ++page)
        truths << TextImages::pageText(page, px);
    QSet<int> withText;
    for (const OcrEntry& e : meta.ocr.value_or(std::vector<OcrEntry>{})) {
        int best = -1;
        double bestShare = 0.6;
        for (int p = 0; p < pages; ++p) {
            const double s = share(e.text, truths[p]);
            if (s > bestShare) {
                bestShare = s;
                best = p;
            }
        }
        if (best >= 0)
            withText.insert(best);
    }
    std::lock_guard guard(lock);
    std::printf("    ours: %zu screenshots and %d pages with their text, of %d pages shown\n", meta.shots.size(),
                int(withText.size()), pages);
    const double perCheck = checks ? fastCpu / checks : 0;
    const double perRead = accurateReads ? accurateCpu / accurateReads : 0;
    std::printf("    ours: %d fast checks (%d reads), %.0f ms CPU per check; %d accurate reads, %.0f ms CPU each; "
                "check/accurate %.2f (target <= 0.25)\n",
                checks, fastReads, 1000 * perCheck, accurateReads, 1000 * perRead, perRead > 0 ? perCheck / perRead : 0);
    std::printf("    ours: zelvan.capture %.2f CPU s = %.2f %% of one core\n", captureCpu, 100 * captureCpu / recorded);
    slogFlush();
    return 0;
}

void run(QApplication& app, QLabel& window, int px, double seconds, const QSize& screen)
{
    const int pages = int(std::ceil(seconds / pageSeconds));
    int shown = 1;
    window.setPixmap(QPixmap::fromImage(TextImages::page(shown, px)));
    for (int i = 0; i < 20; ++i)
        app.processEvents(QEventLoop::AllEvents, 50);
    std::printf("  %d px text, a new page every %.0f s for %.0f s\n", px, pageSeconds, seconds);
    std::fflush(stdout);

    QTemporaryDir dir;
    QDir(dir.path()).mkpath("ours");
    QDir(dir.path()).mkpath("ffmpeg");
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const std::string secs = QString::number(seconds).toStdString();
    const QString monitor = command("pactl", {"get-default-sink"}) + ".monitor";
    const QString microphone = command("pactl", {"get-default-source"});
    QTimer turner;
    QObject::connect(&turner, &QTimer::timeout, [&] {
        if (shown < pages)
            window.setPixmap(QPixmap::fromImage(TextImages::page(++shown, px)));
    });
    turner.start(int(pageSeconds * 1000));
    const std::vector<BenchTools::Measured> measured = BenchTools::measureTogether(
        {{self, "--child", std::to_string(px), std::to_string(pages), secs, dir.filePath("ours").toStdString()},
         BenchTools::ffmpegPeer(qgetenv("DISPLAY").toStdString(),
                                QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()).toStdString(),
                                monitor.toStdString(), microphone.toStdString(), secs,
                                dir.filePath("ffmpeg").toStdString())},
        [&app] {
            app.processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(50);
        });
    const BenchTools::Measured& ours = measured[0];
    const BenchTools::Measured& ffmpeg = measured[1];
    turner.stop();

    int frames = 0;
    for (QDirIterator it(dir.filePath("ffmpeg"), {"*.jpg"}, QDir::Files); it.hasNext(); it.next())
        ++frames;
    std::printf("    ffmpeg: %d frames, %.2f CPU s = %.2f %% of one core%s\n", frames, ffmpeg.cpu,
                100 * ffmpeg.cpu / std::max(ffmpeg.seconds, 1.0), ffmpeg.status == 0 ? "" : "   (FAILED)");
    std::printf("    ours, whole process: %.2f CPU s = %.2f %% of one core, peak RSS %.1f MB%s\n", ours.cpu,
                100 * ours.cpu / std::max(ours.seconds, 1.0), double(ours.maxRssKiB) / 1024.0,
                ours.status == 0 ? "" : "   (FAILED)");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::string(argv[1]) == "--child")
        return child(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]), QString::fromLocal8Bit(argv[5]), argc,
                     argv);

    double seconds = 120;
    QList<int> sizes{13, 20};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds")
            seconds = std::max(2 * pageSeconds, std::atof(argv[i + 1]));
        if (std::string(argv[i]) == "--sizes") {
            sizes.clear();
            for (const QString& s : QString::fromLocal8Bit(argv[i + 1]).split(','))
                if (s.toInt() > 0)
                    sizes << s.toInt();
        }
    }
    QApplication app(argc, argv);
    if (!QGuiApplication::primaryScreen() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_pages needs the private desktop: make bench\n");
        return 1;
    }
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size()
        * QGuiApplication::primaryScreen()->devicePixelRatio();
    std::printf("bench_pages: a %dx%d desktop; ffmpeg: x11grab at 0.5 frames/s scaled to 1440 wide as JPEG, "
                "both sound sources to AAC\n",
                screen.width(), screen.height());
    QLabel window;
    window.setStyleSheet(QStringLiteral("background: white;"));
    window.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    window.showFullScreen();
    for (const int px : sizes)
        run(app, window, px, seconds, screen);
    return 0;
}
