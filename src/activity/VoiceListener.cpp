#include "activity/VoiceListener.h"

#include "activity/VoiceIntent.h"
#include "core/Log.h"
#include "core/OwnFiles.h"
#include "core/Paths.h"
#include "platform/Wording.h"
#include "session/AudioError.h"

#include <QFile>
#include <QSaveFile>
#include <QTimer>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

// Seconds from the environment variable when it holds a number of them (tests).
double seconds(const char* variable, double otherwise)
{
    bool ok = false;
    const double seconds = qEnvironmentVariable(variable).toDouble(&ok);
    return ok && seconds >= 0 ? seconds : otherwise;
}

// The command models stay loaded this long after a command, for the next one;
// ZELVAN_COMMAND_MODELS_SECONDS changes it.
double keepSeconds()
{
    return seconds("ZELVAN_COMMAND_MODELS_SECONDS", 300);
}

// The longest wait for the models to load before the deadline starts counting.
constexpr double loadSeconds = 30;

// Where the recogniser's starting mean is kept between runs, so that the first
// command after a restart is heard like any other.
QString meanFile()
{
    return Paths::support() + QStringLiteral("/voice-mean.txt");
}

// The kept mean is written on the worker, one write at a time: writing the file
// syncs it. A write asked before another never lands after it.
struct MeanWrites {
    std::mutex mutex;
    quint64 asked = 0; // main thread
    quint64 written = 0;
};

MeanWrites& meanWrites()
{
    static auto* const w = new MeanWrites; // lives as long as the process
    return *w;
}

} // namespace

VoiceListener::VoiceListener(Worker& worker)
    : VoiceListener(SpeechRecognizer::create(SpeechRecognizer::Purpose::Command, keepSeconds(),
                                             VoiceIntent::speechCommands()),
                    SpeechInput::create(), worker)
{
    // Tests of the whole application on a crowded machine, where the recogniser
    // may take longer than 2.5 s to catch up with what it heard.
    finishSeconds = seconds("ZELVAN_VOICE_FINISH_SECONDS", finishSeconds);
}

VoiceListener::VoiceListener(std::unique_ptr<SpeechRecognizer> recognizer, std::unique_ptr<SpeechInput> input,
                             Worker& worker)
    : recognizer_(std::move(recognizer))
    , input_(std::move(input))
    , worker_(worker)
{
    // The recogniser's thread is started by a press's work: on the main thread
    // its start waits while the recording's libraries load.
    recognizer_->startOnPrepareOnly();
    restoreMean();
}

void VoiceListener::restoreMean()
{
    QFile file(meanFile());
    if (!file.exists())
        return; // a first command ever starts from recorded speech's mean
    std::vector<float> mean;
    const std::optional<QByteArray> kept = OwnFiles::read(file.fileName(), OwnFiles::Kind::voiceMean);
    bool ok = kept.has_value();
    if (ok) {
        for (const QByteArray& word : kept->simplified().split(' ')) {
            const float value = word.toFloat(&ok);
            if (!ok || !std::isfinite(value))
                break;
            mean.push_back(value);
        }
    }
    if (!ok || mean.empty() || !recognizer_->setStartingMean(mean)) {
        slog(QStringLiteral("voice: the kept speech mean in %1 is not one, recorded speech's is used").arg(file.fileName()));
        return;
    }
    savedMean_ = mean;
}

void VoiceListener::keepMean()
{
    const std::vector<float> mean = recognizer_->startingMean();
    if (mean.empty() || mean == savedMean_)
        return;
    QByteArray line;
    for (const float value : mean)
        line += QByteArray::number(value, 'g', 9) + ' ';
    line.back() = '\n';
    savedMean_ = mean;
    worker_.ask(
        Worker::Lane::local, &guard_,
        [line, order = ++meanWrites().asked, path = meanFile()] {
            const std::lock_guard lock(meanWrites().mutex);
            if (order <= meanWrites().written)
                return;
            meanWrites().written = order;
            QSaveFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.commit())
                slog(QStringLiteral("voice: the speech mean could not be kept in %1: %2")
                         .arg(file.fileName(), file.errorString()));
        },
        [](const Result<void>&) {});
}

VoiceListener::~VoiceListener()
{
    relay_.close();
    // An opening on its way stops its microphone itself.
    if (!opening_)
        input_->stop();
    if (task_)
        task_->cancel();
}

void VoiceListener::authorize(const std::function<void(bool, const QString&)>& completion)
{
    // No permission to ask for here: what is needed is the models.
    if (!recognizer_->available()) {
        completion(false,
                   Wording::shown(QStringLiteral(
                       "Speech recognition is off (System Settings › Privacy & Security › Speech Recognition).")));
        return;
    }
    completion(true, QString());
}

void VoiceListener::start(Started started)
{
    if (listening_) {
        started(Result<void>(std::monostate{}));
        return;
    }
    if (done_)
        finish();
    if (!recognizer_->available()) {
        started(Result<void>::failed(std::make_exception_ptr(
            AudioError::format(QStringLiteral("Speech recognition is not available right now.")))));
        return;
    }
    const quint64 generation = ++generation_;
    // The recogniser's thread holds the relay, never the listener.
    task_ = recognizer_->recognize([post = relay_.poster(), this, generation](const SpeechRecognizer::Result& result) {
        post([this, generation, result] { handle(generation, result); });
    });
    text_.clear();
    confidence_.clear();
    final_ = false;
    listening_ = true;
    started_ = std::move(started);
    // An earlier opening still on its way is closed when it is back, and this
    // one opens then.
    if (!opening_)
        open();
}

void VoiceListener::open()
{
    opening_ = true;
    // The work holds the input and the task, never the listener, which may go first.
    worker_.ask(
        Worker::Lane::capture, &guard_,
        [input = input_, task = task_, recognizer = recognizer_] {
            const bool started = input->start(
                [task](const std::int16_t* samples, std::size_t count) { task->append(samples, count); });
            // The task keeps what it hears until the thread is up.
            recognizer->prepare();
            return started;
        },
        [this, generation = generation_](const Result<bool>& result) { opened(generation, result); });
}

void VoiceListener::opened(quint64 generation, const Result<bool>& result)
{
    opening_ = false;
    const bool current = generation == generation_ && listening_;
    if (result && result.value() && !current)
        input_->stop(); // stopped, or pressed again, meanwhile
    if (!current) {
        if (listening_)
            open();
        return;
    }
    if (!result || !result.value()) {
        // A failed start keeps nothing running.
        listening_ = false;
        input_->stop();
        task_->cancel();
        task_.reset();
        const std::exception_ptr error = result
            ? std::make_exception_ptr(AudioError::format(QStringLiteral("No microphone input.")))
            : result.error();
        std::exchange(started_, {})(Result<void>::failed(error));
        return;
    }
    slog(QStringLiteral("voice: listening (on-device: %1, %2)")
             .arg(recognizer_->onDevice() ? QStringLiteral("true") : QStringLiteral("false"), recognizer_->locale()));
    std::exchange(started_, {})(Result<void>(std::monostate{}));
}

void VoiceListener::stop(Completion completion)
{
    if (!listening_) {
        completion(text_);
        return;
    }
    listening_ = false;
    started_ = {};
    if (!opening_)
        input_->stop();
    if (task_)
        task_->endAudio();
    // A command is never dropped: one still waiting gets its text first.
    if (Completion earlier = std::exchange(done_, {}))
        earlier(text_.trimmed());
    done_ = std::move(completion);
    awaitFinal(generation_, 0);
}

void VoiceListener::awaitFinal(quint64 generation, double loading)
{
    // A first command after a while waits for the models to load (its sound is
    // kept meanwhile): the deadline counts from when they are in.
    if (!recognizer_->loaded() && loading < loadSeconds) {
        QTimer::singleShot(250, &guard_, [this, generation, loading] {
            if (generation == generation_ && done_)
                awaitFinal(generation, loading + 0.25);
        });
        return;
    }
    QTimer::singleShot(int(finishSeconds * 1000), &guard_, [this, generation] {
        if (generation == generation_ && done_)
            finish();
    });
}

void VoiceListener::handle(quint64 generation, const SpeechRecognizer::Result& result)
{
    if (generation != generation_)
        return; // a late answer about an earlier command
    if (result.error.isEmpty()) {
        text_ = result.text;
        confidence_ = result.confidence;
        final_ = result.isFinal;
        if (onPartial)
            onPartial(text_);
        if (result.isFinal && done_)
            finish();
        return;
    }
    if (done_)
        finish();
}

std::vector<float> VoiceListener::confidence() const
{
    if (final_)
        return confidence_;
    return std::vector<float>(std::size_t(text_.split(QLatin1Char(' '), Qt::SkipEmptyParts).size()), 0.0f);
}

void VoiceListener::finish()
{
    Completion done = std::exchange(done_, {});
    if (task_)
        task_->cancel();
    task_.reset();
    keepMean();
    if (done)
        done(text_.trimmed());
}
