// Filing a 60-minute session (180 screenshots, 20 pins, a 30 MB mix) to a local
// server: our payload writing and three-step upload against the curl command
// line sending the same files (the payload already written) in one process.
#include "BenchTools.h"
#include "session/Frames.h"
#include "session/Payload.h"
#include "session/Session.h"
#include "session/Uploader.h"
#include "support/FakePlatform.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using BenchTools::median;
using BenchTools::now;
using BenchTools::resetPeak;
using BenchTools::run;
using BenchTools::statusKiB;

// The shots are spaced 20 s apart, so 180 of them span 3600 s, the 60 minutes the session claims;
// the 20 pins fall every 180 s from 5 s onward.
constexpr int shots = 180, pins = 20;
// The mix is written in 1 MiB chunks, so exactly 30 chunks fill it, and each run compares the byte
// count the audio route received against this exact figure.
constexpr qint64 mixBytes = 30LL * 1024 * 1024;

// Set in main before any benchmark runs; both benchmarks take the server's base URL from it.
FakePlatform* server = nullptr;
// Built once in main and shared by both benchmarks, so every repetition sends the same files.
std::shared_ptr<Session> session;
// Written by the route handlers on the server's threads and read on the benchmark thread, hence
// atomic.
std::atomic<qint64> payloadBytes{0}, audioBytes{0};
// Timings grouped under step names: "ours", "curl", "start", "payload step", "audio", "process",
// "payload" and "save". Each repetition appends one value, and main reports their medians.
std::map<std::string, std::vector<double>> seconds;
// The largest growth over all repetitions of ours, not the last one.
double ourPeakGrowthMiB = 0;

// A screenshot-like JPEG: blocks of colour and lines of text, different each time.
QByteArray screenshot(int i)
{
    QImage image(1440, 900, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    // Seeded by the index, so a given screenshot comes out the same in every run. Pins use indices
    // from 1000 so they never repeat a shot.
    QRandomGenerator gen(quint32(i + 1));
    for (int b = 0; b < 12; ++b)
        p.fillRect(gen.bounded(1300), gen.bounded(800), 40 + gen.bounded(300), 20 + gen.bounded(200),
                   QColor::fromRgb(gen.bounded(256), gen.bounded(256), gen.bounded(256)));
    p.setPen(Qt::black);
    for (int line = 0; line < 40; ++line)
        p.drawText(40, 30 + line * 21,
                   QStringLiteral("Slide %1, line %2: quarterly figures and the annual plan %3")
                       .arg(i)
                       .arg(line)
                       .arg(gen.generate()));
    p.end();
    // An empty array stands in when the encoder yields nothing.
    return Frames::jpeg(image, 0.6).value_or(QByteArray());
}

std::shared_ptr<Session> makeSession(const QString& base)
{
    // The session starts an hour ago, so the `ended` time set below (start + 3600 s) falls at
    // about now.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    auto s = Session::create("Quarterly review", "Zoom", std::nullopt, start, base);
    std::vector<OcrEntry> ocr;
    std::vector<AppSpan> apps;
    for (int i = 0; i < shots; ++i) {
        s->addShot(i * 20.0, screenshot(i));
        // One text entry per shot, at the shot's own time.
        ocr.push_back({i * 20.0, "Zoom", QString("quarterly figures and the annual plan ").repeated(12)});
    }
    // i % 3 == 0 holds for 0, 3, …, 18, so 7 of the 20 pins are automatic and 13 are screenshots.
    for (int i = 0; i < pins; ++i)
        s->addPin(i * 180.0 + 5, QStringLiteral("pin %1").arg(i), screenshot(1000 + i),
                  i % 3 == 0 ? Session::PinKind::automatic : Session::PinKind::screenshot);
    // 200 calls 18 s apart also cover 3600 s, alternating between two app names and seven window
    // titles.
    for (int i = 0; i < 200; ++i)
        AppSpan::merge(apps, i * 18.0, i % 2 ? "Zoom" : "Browser", QStringLiteral("window %1").arg(i % 7));
    SessionMeta& m = s->meta();
    m.ocr = ocr;
    m.apps = apps;
    // Mic and tab spans take turns in 9 s cycles (mic 0–4 s, tab 4.5–8 s of each), and 400 cycles
    // fill the hour.
    for (int i = 0; i < 400; ++i) {
        m.levelsMic.push_back({i * 9.0, i * 9.0 + 4});
        m.levelsTab.push_back({i * 9.0 + 4.5, i * 9.0 + 8});
    }
    m.ended = start.addSecs(3600);
    m.kind = "call";
    m.audioFile = "mixed.m4a";
    QFile mix(s->path("mixed.m4a"));
    mix.open(QIODevice::WriteOnly);
    QByteArray chunk(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen(7);
    // Every chunk is refilled from one seeded generator, so the mix is the same in every run yet
    // differs from chunk to chunk.
    for (qint64 written = 0; written < mixBytes; written += chunk.size()) {
        for (char& c : chunk)
            c = char(gen.bounded(256));
        mix.write(chunk);
    }
    // Saved only after the meta is complete, so the files on disk match what the uploader reads.
    s->save();
    return s;
}

void UploadOurs(benchmark::State& state)
{
    const API api(server->base(), "zv_bench_key");
    for (auto _ : state) {
        // Each time as a session never sent: a new key is saved before the payload leaves.
        SessionMeta& m = session->meta();
        m.idempotencyKey.reset();
        m.callId.reset();
        m.uploadedServer.reset();
        m.audioUploaded = false;
        m.processed = false;
        // The peak is reset and the idle size read before the upload, so VmHWM − idle measures
        // only this upload's growth, in KiB, divided by 1024 for MiB.
        resetPeak();
        const long idle = statusKiB("VmRSS:");
        const double t0 = now();
        double mark = t0;
        const char* step = "start";
        // Each progress call closes the running step's time under its name, then names the next
        // step from the message. The first stretch, before any call, is "start"; anything other
        // than audio or processing counts as "payload step".
        Uploader::upload(*session, api, QStringLiteral("Ana"), true, true, [&](const QString& next) {
            const double t = now();
            seconds[step].push_back(t - mark);
            mark = t;
            step = next.startsWith(QStringLiteral("Uploading audio")) ? "audio"
                : next.startsWith(QStringLiteral("Starting")) ? "process"
                                                              : "payload step";
        });
        // The last step ends when upload returns, and it is closed here, since no progress call
        // follows it.
        seconds[step].push_back(now() - mark);
        seconds["ours"].push_back(now() - t0);
        const double w0 = now();
        // The payload write is timed again on its own, and the file it returns is removed.
        QFile::remove(Payload::write(*session, QStringLiteral("Ana")));
        seconds["payload"].push_back(now() - w0);
        const double s0 = now();
        session->save();
        seconds["save"].push_back(now() - s0);
        const double growth = double(statusKiB("VmHWM:") - idle) / 1024.0;
        state.counters["peak_growth_MiB"] = growth;
        ourPeakGrowthMiB = std::max(ourPeakGrowthMiB, growth);
        // The audio handler overwrites the count on every request, so this checks this
        // repetition's upload.
        if (audioBytes.load() != mixBytes)
            state.SkipWithError("server got the wrong audio size");
    }
}

void UploadCurl(benchmark::State& state)
{
    // The payload is written once, before timing, so curl's figure leaves out the payload writing
    // that ours includes.
    const std::string payload = Payload::write(*session, QStringLiteral("Ana")).toStdString();
    const std::string base = server->base().toStdString();
    std::vector<std::string> args{"curl"};
    const auto request = [&](const std::vector<std::string>& extra, const std::string& url) {
        // "--next" separates the three requests so that one curl process sends them all in order.
        if (args.size() > 1)
            args.push_back("--next");
        // "-f" makes curl exit with failure on an HTTP error. The empty "Expect:" removes curl's
        // own Expect header.
        for (const char* a : {"-s", "-o", "/dev/null", "-f", "-X", "POST", "-H", "Accept: application/json", "-H",
                              "User-Agent: Zelvan-mac/1.0", "-H", "Authorization: Bearer zv_bench_key", "-H", "Expect:"})
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);
    };
    request({"-T", payload, "-H", "Content-Type: application/json"}, base + "/api/calls");
    // "rec%3A1" is the id the payload route answers ("rec:1"), URL-encoded.
    request({"-T", session->path("mixed.m4a").toStdString(), "-H", "Content-Type: audio/mp4"},
            base + "/api/calls/rec%3A1/audio");
    // An empty body with its Content-Length, as our client sends it.
    request({"--data-binary", "", "-H", "Content-Type:"}, base + "/api/calls/rec%3A1/process");
    for (auto _ : state) {
        const double t0 = now();
        // The whole three-request process is timed, curl's start included.
        if (!run(args))
            state.SkipWithError("curl failed");
        seconds["curl"].push_back(now() - t0);
        if (audioBytes.load() != mixBytes)
            state.SkipWithError("server got the wrong audio size");
    }
    QFile::remove(QString::fromStdString(payload));
}

// Streams a body away, counting its bytes.
FakePlatform::StreamHandler counting(std::atomic<qint64>& into, std::string answer)
{
    // The body is read to its end and only counted, never kept. The count is stored after the last
    // piece arrives, and then the route answers 200.
    return [&into, answer](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        qint64 n = 0;
        reader([&n](const char*, size_t size) {
            n += qint64(size);
            return true;
        });
        into = n;
        FakePlatform::reply(res, 200, answer);
    };
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv); // fonts for the screenshots
    FakePlatform fake;
    fake.setKeepAlive(100000);
    // The payload and audio routes stream their bodies so they can be counted; the processing
    // route answers at once.
    fake.routeStream("POST", "/api/calls", counting(payloadBytes, R"({"id":"rec:1"})"));
    fake.routeStream("POST", "/api/calls/([^/]+)/audio", counting(audioBytes, R"({"ok":true})"));
    fake.route("POST", "/api/calls/([^/]+)/process", [](const httplib::Request&, httplib::Response& res) {
        FakePlatform::reply(res, 200, R"({"ok":true})");
    });
    fake.start();
    server = &fake;

    QTemporaryDir dir;
    session = makeSession(dir.path());
    // The JPEG total is only printed in the summary.
    qint64 images = 0;
    for (const auto& s : session->meta().shots)
        images += QFileInfo(session->path(s.file)).size();
    for (const auto& p : session->meta().pins)
        images += QFileInfo(session->path(p.file)).size();

    // One iteration per repetition with wall time, so each key gets five timings and the medians
    // are taken from them.
    const int reps = 5;
    benchmark::RegisterBenchmark("file_60min_session/curl", UploadCurl)
        ->Iterations(1)
        ->Repetitions(reps)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("file_60min_session/ours", UploadOurs)
        ->Iterations(1)
        ->Repetitions(reps)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // For waited-for children, ru_maxrss is the largest peak among them (KiB on Linux); the
    // summary reports it as curl's.
    struct rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    const double ours = median(seconds["ours"]);
    const double curl = median(seconds["curl"]);
    std::printf("\nSession: %d screenshots and %d pins (%.1f MiB of JPEG, payload %.1f MiB), mix %.0f MiB\n", shots,
                pins, double(images) / 1048576.0, double(payloadBytes.load()) / 1048576.0, double(mixBytes) / 1048576.0);
    // The comparison is printed only when both benchmarks left a positive median.
    if (ours > 0 && curl > 0) {
        std::printf("Medians of %d runs (lower is better):\n", reps);
        std::printf(
            "  total time      ours %.0f ms (payload writing included) | curl %.0f ms (payload already on disk)\n",
            ours * 1e3, curl * 1e3);
        std::printf("  of ours, laying the payload out %.1f ms; making and sending it %.0f ms; the audio "
                    "%.0f ms; the processing request and the last save %.1f ms\n",
                    median(seconds["start"]) * 1e3, median(seconds["payload step"]) * 1e3,
                    median(seconds["audio"]) * 1e3, median(seconds["process"]) * 1e3);
        std::printf("  on their own, writing the payload takes %.0f ms, and a save of \"meta.json\" %.1f ms\n",
                    median(seconds["payload"]) * 1e3, median(seconds["save"]) * 1e3);
        std::printf("  time ratio ours/curl: %.2f; target <= 1.20\n", ours / curl);
        std::printf("  memory          our peak grew by %.1f MiB above the idle size; target < 50 MiB "
                    "(curl's peak resident size %.1f MiB)\n",
                    ourPeakGrowthMiB, double(children.ru_maxrss) / 1024.0);
    }
    return 0;
}
