// Text recognition against the tesseract command line on the same PNGs, in one
// run: a 1440×900 slide and a 1920×1080 desktop, accurate and fast. Our side
// decodes the PNG too; its engines are loaded once, before timing, as in the app.
// Then the frame check on a page turn of dense text at 13 and 20 px, dark on
// light and light on dark, as the recorder sees it (1440 wide): the CPU of one
// check against an accurate read of the same frame and the tesseract command
// line on it.
#include "session/Frames.h"
#include "session/OCR.h"
#include "session/ShotPolicy.h"
#include "support/TextImages.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <time.h>

namespace {

std::map<std::string, double> millis; // mean real time per benchmark name

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration)
                millis[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void ours(benchmark::State& state, const QString& png, bool fast)
{
    for (auto _ : state) {
        const OCR::Reading r = OCR::read(QImage(png), fast);
        benchmark::DoNotOptimize(r.text.size());
    }
}

void cli(benchmark::State& state, const QString& png)
{
    for (auto _ : state) {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start("tesseract", {png, "-"});
        if (!p.waitForFinished(60'000) || p.exitCode() != 0) {
            state.SkipWithError("the tesseract command line failed");
            return;
        }
    }
}

double at(const std::string& name)
{
    const auto it = millis.find(name);
    return it == millis.end() ? 0.0 : it->second;
}

double threadCpu()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of the children waited for so far.
double childrenCpu()
{
    struct rusage u {};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A page turn through the recorder's frame selection: the first check reads the
// new frame's band and the last kept one's; the next turn finds the kept band's
// text known and reads one band.
void pageTurns(int px, bool dark, const QString& folder)
{
    std::vector<QImage> frames;
    for (int page = 1; page <= 3; ++page)
        frames.push_back(
            TextImages::page(page, px, dark).scaled(1440, 810, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    int reads = 0;
    ShotPolicy policy([&](const QImage& image, bool fast) {
        ++reads;
        return OCR::read(image, fast);
    });
    double check[2] = {0, 0};
    bool kept[2] = {false, false};
    int checkReads[2] = {0, 0};
    policy.consider(frames[0], 100, 0, 0);
    for (int i = 1; i <= 2; ++i) {
        const int before = reads;
        const double from = threadCpu();
        kept[i - 1] = policy.consider(frames[size_t(i)], 100 + 10 * i, 0, i).has_value();
        check[i - 1] = threadCpu() - from;
        checkReads[i - 1] = reads - before;
    }
    const double from = threadCpu();
    OCR::text(frames[2]);
    const double read = threadCpu() - from;
    const QString png = folder + QStringLiteral("/page.png");
    frames[2].save(png);
    const double cliFrom = childrenCpu();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("tesseract", {png, "-"});
    p.waitForFinished(120'000);
    const double cli = childrenCpu() - cliFrom;
    std::printf("%2d px %-5s  page turns kept %s/%s   check %6.0f ms CPU (%d reads), next %6.0f ms (%d)   "
                "accurate %6.0f ms   CLI %6.0f ms   check/accurate %.2f, next %.2f\n",
                px, dark ? "dark" : "light", kept[0] ? "yes" : "NO", kept[1] ? "yes" : "NO", 1000 * check[0],
                checkReads[0], 1000 * check[1], checkReads[1], 1000 * read, 1000 * cli,
                read > 0 ? check[0] / read : 0.0, read > 0 ? check[1] / read : 0.0);
}

void summary(const char* image)
{
    const std::string base = std::string("ocr/") + image + "/";
    const double acc = at(base + "accurate"), fast = at(base + "fast"), tool = at(base + "tesseract-cli");
    std::printf("%-8s accurate %8.1f ms   fast %8.1f ms   tesseract CLI %8.1f ms   "
                "accurate/CLI %.2f   fast/accurate %.2f\n",
                image, acc, fast, tool, tool > 0 ? acc / tool : 0.0, acc > 0 ? fast / acc : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    // The tesseract command line keeps to one thread as our recogniser does;
    // its OpenMP reads the limit as the program loads.
    if (qEnvironmentVariableIsEmpty("OMP_THREAD_LIMIT"))
        qputenv("OMP_THREAD_LIMIT", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    const QString slide = dir.filePath("slide.png");
    const QString desktop = dir.filePath("desktop.png");
    TextImages::slide("Quarterly roadmap", {"Launch console polish", "Leaderboard automation"}).save(slide);
    TextImages::desktop().save(desktop);

    // Load both engines of this thread before timing.
    OCR::read(QImage(slide), false);
    const QString quick = OCR::text(QImage(slide), true);
    std::printf("slide, accurate: %s\nslide, fast: %s\n", qPrintable(OCR::text(QImage(slide)).replace('\n', " | ")),
                qPrintable(QString(quick).replace('\n', " | ")));

    for (const auto& [name, png] : {std::pair{"slide", slide}, std::pair{"desktop", desktop}}) {
        const std::string base = std::string("ocr/") + name + "/";
        benchmark::RegisterBenchmark((base + "accurate").c_str(), ours, png, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((base + "fast").c_str(), ours, png, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((base + "tesseract-cli").c_str(), cli, png)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The fast mode reads a whole image here; the recorder's check reads a band of
    // a frame, measured below.
    std::printf("\nTarget on the slide: accurate/CLI <= 1.0\n");
    summary("slide");
    summary("desktop");

    std::printf("\nPage turns of dense text at 1440x810 (targets: every turn kept, check/accurate <= 0.25):\n");
    for (const int px : {13, 20})
        for (const bool dark : {false, true})
            pageTurns(px, dark, dir.path());
    return 0;
}
