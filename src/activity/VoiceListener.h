#pragma once

#include "core/ResultRelay.h"
#include "core/Worker.h"
#include "platform/SpeechInput.h"
#include "platform/SpeechRecognizer.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// The push-to-talk listener behind voice commands: its own microphone stream and
// its own recogniser (loaded at the first command, freed after minutes without
// one). Reports partial text while the key is held and, when stopped, hands over
// the final text, waiting at most finishSeconds for the recogniser once its
// models are in. Used on the main thread.
class VoiceListener {
public:
    using Completion = std::function<void(const QString&)>;
    using Started = std::function<void(Result<void>)>;

    // pocketsphinx and the desktop's default microphone.
    explicit VoiceListener(Worker& worker = Worker::shared());
    VoiceListener(std::unique_ptr<SpeechRecognizer> recognizer, std::unique_ptr<SpeechInput> input,
                  Worker& worker = Worker::shared());
    ~VoiceListener();
    VoiceListener(const VoiceListener&) = delete;
    VoiceListener& operator=(const VoiceListener&) = delete;

    // Whether commands can be heard: the speech models are installed (there is no
    // microphone permission here; a missing microphone is start's "No microphone
    // input."). Calls the completion at once with (true, "") or (false, why).
    void authorize(const std::function<void(bool granted, const QString& message)>& completion);

    // Starts listening: listening() holds from here, and the microphone opens
    // off the main thread, with one connection to the sound server. `started`
    // then gets, on the main thread, nothing or the error: AudioError when
    // recognition or the microphone is missing, CaptureError when the stream
    // cannot start; listening has then ended. A stop before the microphone
    // opened drops `started`. While listening, `started` is told at once. A
    // command still waiting for its final text is delivered first.
    void start(Started started);
    // Stops listening and delivers the final text to the completion exactly once.
    void stop(Completion completion);

    // How long stop() waits for the recogniser's final text; tests of the real
    // recogniser on a crowded machine give it longer (the application's own
    // listener takes ZELVAN_VOICE_FINISH_SECONDS).
    double finishSeconds = 2.5;

    const QString& text() const { return text_; }
    bool listening() const { return listening_; }
    // How sure the recogniser was of each word of text(): of none when its final
    // text did not come in time.
    std::vector<float> confidence() const;
    // Called with the whole transcription so far after every result.
    std::function<void(const QString&)> onPartial;

private:
    void handle(quint64 generation, const SpeechRecognizer::Result& result);
    // Opens the microphone for the current command, off the main thread.
    void open();
    void opened(quint64 generation, const Result<bool>& result);
    void awaitFinal(quint64 generation, double loading);
    void finish();
    // The recogniser's starting mean, from and to the support folder.
    void restoreMean();
    void keepMean();

    std::shared_ptr<SpeechRecognizer> recognizer_; // shared with the press's work
    // Shared with an opening on its way, which may end after the listener.
    std::shared_ptr<SpeechInput> input_;
    Worker& worker_;
    std::shared_ptr<SpeechTask> task_;
    Completion done_;
    Started started_;
    // The microphone is being opened. Nothing else touches it meanwhile, so the
    // main thread never waits for the sound server: a stop or a new start is
    // carried out when the opening is back.
    bool opening_ = false;
    QString text_;
    // How sure the recogniser was of each word of text_, and whether it was its final.
    std::vector<float> confidence_;
    bool final_ = false;
    bool listening_ = false;
    // Each start() begins a new generation; results of older ones are dropped.
    quint64 generation_ = 0;
    std::vector<float> savedMean_;
    // Queued results and timers die with it.
    QObject guard_;
    // Closed first when the listener goes, so that no result is queued to it later.
    ResultRelay relay_{&guard_};
};
