/*
 * Turns timed PCM blocks of any format into one 48 kHz mono track: write() converts each block
 * through a Resampler kept between calls, pads gaps on the time line with silence, appends through
 * an AacWriter created on first use and feeds the meter. offset_ and nextTime_ carry the time line
 * from block to block, and framesWritten_ counts every frame, silence included. Exceptions inside
 * write() and close() are caught and recorded in lastError_ and lastCause_. After close(), writes
 * are no-ops.
 */
#include "session/MonoWriter.h"

#include "core/Log.h"
#include "platform/AacWriter.h"
#include "platform/MediaError.h"
#include "platform/Resampler.h"
#include "session/AudioError.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

MonoWriter::MonoWriter(QString path)
    : path_(std::move(path))
    , meter_(LevelTrack::standardWindow, sampleRate)
{
}

MonoWriter::~MonoWriter() = default;

bool MonoWriter::hasAudio() const
{
    // framesWritten_ includes padded silence, so a gap can count toward the 12000-frame threshold.
    return framesWritten_ > 12000 && QFileInfo::exists(path_);
}

LevelTrack MonoWriter::levels() const
{
    // Before any write, offset_ is unset and the track is placed at 0.
    return {offset_.value_or(0), meter_.rms, meter_.window()};
}

AacWriter& MonoWriter::openIfNeeded()
{
    if (!file_)
        file_ = std::make_unique<AacWriter>(QFile::encodeName(path_).toStdString());
    return *file_;
}

void MonoWriter::writeSilence(double seconds)
{
    // Truncates: a 0.1 s gap gives 4800 frames.
    int64_t frames = int64_t(seconds * sampleRate);
    // In chunks of a minute so that a failure part way leaves the count true.
    constexpr int64_t chunk = 60 * 48000;
    while (frames > 0) {
        const int64_t n = std::min(frames, chunk);
        openIfNeeded().appendSilence(n);
        framesWritten_ += n;
        meter_.feedSilence(n);
        frames -= n;
    }
}

void MonoWriter::write(const PcmBuffer& buffer, std::optional<double> t)
{
    const int64_t inputFrames = buffer.frames();
    // A late buffer after close() must not reopen, and so wipe, the finished track.
    if (inputFrames <= 0 || closed_)
        return;
    try {
        const float* samples = buffer.samples.data();
        int64_t count = inputFrames;
        if (buffer.sampleRate != sampleRate || buffer.channels != 1) {
            // A change of rate or channel count mid-track discards the old converter and builds a
            // new one.
            if (!converter_ || !converter_->accepts(buffer.sampleRate, buffer.channels)) {
                converter_.reset();
                try {
                    converter_ = std::make_unique<Resampler>(buffer.sampleRate, buffer.channels, int(sampleRate));
                } catch (const MediaError&) {
                    throw AudioError::convert(
                        QStringLiteral("no converter from ")
                        + QString::fromStdString(Resampler::describe(buffer.sampleRate, buffer.channels)));
                }
            }
            converted_.clear();
            try {
                converter_->convert(samples, inputFrames, converted_);
            } catch (const MediaError&) {
                throw AudioError::convert(QStringLiteral("convert failed"));
            }
            samples = converted_.data();
            count = int64_t(converted_.size());
        }

        if (!offset_) {
            // The first block fixes the track's start; a missing or negative time puts it at 0.
            offset_ = t && *t >= 0 ? *t : 0.0;
        } else if (t && nextTime_ && *t - *nextTime_ > 0.05) {
            writeSilence(std::min(*t - *nextTime_, maxGap));
        }

        openIfNeeded().append(samples, count);
        framesWritten_ += count;
        // The muxer's own fragments are a second long, and the first one only
        // reaches the disk with the second: half a second in, the sound so far
        // goes out at once, so a crash early in a recording keeps most of it.
        if (!earlyFlushed_ && framesWritten_ >= int64_t(sampleRate / 2)) {
            earlyFlushed_ = true;
            file_->flush();
        }
        meter_.feed(samples, count);
        // Without a time, the block is assumed to follow the previous one.
        const double base = t ? *t : nextTime_ ? *nextTime_ : offset_ ? *offset_ : 0.0;
        // Uses the input's own length, not the converted count: 1024 frames at 44100 Hz advance by
        // about 0.0232 s.
        nextTime_ = base + double(inputFrames) / buffer.sampleRate;
    } catch (const MediaError& e) {
        failed(e.description(), e.cause());
    } catch (const std::exception& e) {
        failed(QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
    }
}

void MonoWriter::failed(const QString& text, const QString& cause)
{
    // Only the first failure is logged; later ones just replace the stored text and cause.
    if (!lastError_)
        slog(QStringLiteral("audio write ") + QFileInfo(path_).fileName() + QStringLiteral(": ") + text);
    lastError_ = text;
    lastCause_ = cause;
}

void MonoWriter::close()
{
    // Set first, so writes are refused even if finishing the file fails.
    closed_ = true;
    if (file_) {
        try {
            file_->close();
        } catch (const MediaError& e) {
            failed(e.description(), e.cause());
        } catch (const std::exception& e) {
            failed(QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
        }
        // Released even after a failed close, so nothing reopens or reuses it.
        file_.reset();
    }
    converter_.reset();
}
