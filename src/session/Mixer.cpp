/*
 * Mixes several audio files, each placed at its own start offset, into one AAC file at 48 kHz.
 * Each input becomes a Source: its reader decodes blocks and its resampler turns them into 48 kHz
 * samples. On a worker thread, run sums the sources block by block and pushes the clipped sums
 * through the bounded Pipe. On the calling thread, mix pops those blocks and hands them to the
 * AacWriter. The result goes to a hidden partial file named with the process id and is renamed
 * over the output only on success; removeLeftovers deletes partial files whose process no longer
 * exists.
 */
#include "session/Mixer.h"

#include "platform/AacWriter.h"
#include "platform/AudioReader.h"
#include "platform/MediaError.h"
#include "platform/Resampler.h"
#include "session/AudioError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

namespace Mixer {

namespace {

// Output rate, and also the unit for offsets and progress: an offset of 1.5 s starts at frame
// 72000.
constexpr int rate = 48000;
// A mix in progress is ".<output>-mixing-<pid>.m4a" beside its output.
const QString partialMark = QStringLiteral("-mixing-");
// Frames summed per block; at 48000 Hz that is about 0.34 s.
constexpr int64_t blockFrames = 16384;

// One input being read: decoded blocks become 48 kHz mono samples waiting in `ready`.
struct Source {
    std::unique_ptr<AudioReader> reader;
    std::unique_ptr<Resampler> resampler;
    int64_t start = 0;    // output frame of its first sample
    int64_t consumed = 0; // samples handed to the mix so far
    std::vector<float> ready;
    // Index of the first sample in `ready` not yet handed to the mix; the samples before it are
    // spent.
    size_t readyAt = 0;
    bool ended = false;
    PcmBuffer block;

    // Makes sure `count` samples wait, unless the file ends first.
    void fill(size_t count)
    {
        // Compacting only when the spent part is at least half of the buffer keeps the erasing
        // cheap overall: with 20000 samples and readyAt 12000, the first 12000 go.
        if (readyAt > 0 && readyAt >= ready.size() / 2) {
            ready.erase(ready.begin(), ready.begin() + ptrdiff_t(readyAt));
            readyAt = 0;
        }
        while (!ended && ready.size() - readyAt < count) {
            if (!reader->read(block)) {
                ended = true;
                break;
            }
            // A new resampler is made whenever a block's rate or channel count differs from the
            // current one.
            if (!resampler || !resampler->accepts(block.sampleRate, block.channels))
                resampler = std::make_unique<Resampler>(block.sampleRate, block.channels, rate);
            resampler->convert(block.samples.data(), block.frames(), ready);
        }
    }

    size_t available() const { return ready.size() - readyAt; }
    bool done() const { return ended && available() == 0; }
};

std::unique_ptr<Source> openSource(const Input& input)
{
    auto source = std::make_unique<Source>();
    try {
        // An input without an audio stream is skipped instead of failing the whole mix; other
        // reader failures propagate.
        source->reader = std::make_unique<AudioReader>(QFile::encodeName(input.path).toStdString());
    } catch (const NoAudioStream&) {
        return nullptr;
    }
    // Offsets that are negative or not finite start at frame 0.
    const double offset = std::isfinite(input.offset) ? std::max(input.offset, 0.0) : 0.0;
    source->start = std::llround(offset * rate);
    // Reading ahead one sample drops files that decode to nothing, so mix's empty check covers
    // them as well.
    source->fill(1);
    if (source->done())
        return nullptr;
    return source;
}

// Decoded, summed blocks on their way from the reading thread to the encoder.
// Bounded, so the reader runs at most a few blocks ahead.
class Pipe {
public:
    // False when the consumer gave up.
    bool push(std::vector<float> block)
    {
        std::unique_lock lock(mutex_);
        // The producer waits while 8 blocks are queued, so at most about 8 × 16384 floats wait;
        // cancel wakes it.
        changed_.wait(lock, [&] { return blocks_.size() < 8 || cancelled_; });
        if (cancelled_)
            return false;
        blocks_.push_back(std::move(block));
        changed_.notify_all();
        return true;
    }
    void finish(std::exception_ptr error = nullptr)
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        error_ = error;
        changed_.notify_all();
    }
    void cancel()
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    // The next block; nothing at the end. Rethrows the reader's failure.
    std::optional<std::vector<float>> pop()
    {
        std::unique_lock lock(mutex_);
        // Queued blocks are handed out first, so a stored reader error is rethrown only after
        // them.
        changed_.wait(lock, [&] { return !blocks_.empty() || done_; });
        if (!blocks_.empty()) {
            std::vector<float> block = std::move(blocks_.front());
            blocks_.pop_front();
            changed_.notify_all();
            return block;
        }
        if (error_)
            std::rethrow_exception(error_);
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<float>> blocks_;
    bool done_ = false;
    bool cancelled_ = false;
    std::exception_ptr error_;
};

void run(std::vector<std::unique_ptr<Source>>& sources, Pipe& pipe)
{
    std::vector<float> sum(static_cast<size_t>(blockFrames));
    for (int64_t pos = 0;; pos += blockFrames) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        bool allDone = true;
        int64_t end = 0;
        for (auto& s : sources) {
            // A source joins once its start falls before this block's end; `from` is where its
            // samples begin inside the block, e.g. start 20000 at pos 16384 gives from 3616 and
            // want 12768.
            if (s->start < pos + blockFrames) {
                const int64_t from = std::max<int64_t>(s->start - pos, 0);
                const size_t want = size_t(blockFrames - from);
                s->fill(want);
                // n is short when the source ends; the rest of the block keeps its zeros.
                const size_t n = std::min(want, s->available());
                const float* in = s->ready.data() + s->readyAt;
                float* out = sum.data() + from;
                for (size_t i = 0; i < n; ++i)
                    out[i] += in[i];
                s->readyAt += n;
                s->consumed += int64_t(n);
            }
            if (!s->done())
                allDone = false;
            // The furthest output frame any source has reached, used to cut the last block.
            end = std::max(end, s->start + s->consumed);
        }
        int64_t count = blockFrames;
        // The last block stops where the audio stops: with end 40000 at pos 32768 it holds 7232
        // frames.
        if (allDone)
            count = std::clamp<int64_t>(end - pos, 0, blockFrames);
        std::vector<float> out(sum.begin(), sum.begin() + count);
        for (float& x : out)
            x = std::clamp(x, -1.0f, 1.0f);
        if (!pipe.push(std::move(out)) || allDone)
            return;
    }
}

} // namespace

void mix(const std::vector<Input>& inputs, const QString& output, const Progress& progress)
{
    std::vector<std::unique_ptr<Source>> sources;
    for (const Input& input : inputs) {
        if (auto source = openSource(input))
            sources.push_back(std::move(source));
    }
    if (sources.empty())
        throw AudioError::exportFailed(QStringLiteral("nothing to mix"));

    const QFileInfo target(output);
    // Output /a/b/talk.m4a in process 123 is written first as /a/b/.talk.m4a-mixing-123.m4a.
    const QString partial = target.absolutePath() + QStringLiteral("/.") + target.fileName() + partialMark
        + QString::number(::getpid()) + QStringLiteral(".m4a");
    const QByteArray partialPath = QFile::encodeName(partial);
    // Whatever ends the mix early, no hidden partial file stays behind.
    auto removePartial = qScopeGuard([&] { ::unlink(partialPath.constData()); });
    try {
        AacWriter writer(partialPath.toStdString());
        // Decoding and summing run on a thread of their own while this one
        // encodes, so the mix takes about as long as the encoding alone.
        Pipe pipe;
        // The thread uses `sources` and `pipe` by reference; every path below joins it before they
        // go out of scope.
        std::thread reader([&] {
            try {
                run(sources, pipe);
                pipe.finish();
            } catch (...) {
                pipe.finish(std::current_exception());
            }
        });
        try {
            int64_t written = 0;
            while (const auto block = pipe.pop()) {
                writer.append(block->data(), int64_t(block->size()));
                written += int64_t(block->size());
                if (progress)
                    progress(double(written) / rate);
            }
        } catch (...) {
            // Cancelling wakes a reader blocked in push, so the join cannot hang before the error
            // is rethrown.
            pipe.cancel();
            reader.join();
            throw;
        }
        reader.join();
        writer.close();
    } catch (const MediaError& e) {
        throw AudioError::exportFailed(QStringLiteral("export failed: ") + QString::fromUtf8(e.what()));
    }
    // rename replaces any existing output; when it fails, the guard removes the partial file.
    if (std::rename(partialPath.constData(), QFile::encodeName(output).constData()) != 0)
        throw AudioError::exportFailed(QStringLiteral("export failed: cannot replace ") + target.fileName());
    // After the rename there is no file left at the partial path.
    removePartial.dismiss();
}

void removeLeftovers(const QString& folder)
{
    // Captures the process id from names such as ".talk.m4a-mixing-123.m4a".
    static const QRegularExpression name(QStringLiteral("^\\..+") + partialMark + QStringLiteral("([0-9]{1,9})\\.m4a$"));
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry);
        if (!match.hasMatch())
            continue;
        const pid_t owner = pid_t(match.captured(1).toLong());
        // Skips this process, live processes (kill with signal 0 succeeds), and every failure
        // other than ESRCH, e.g. EPERM for another user's process, so only files of vanished
        // processes are removed.
        if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        // unlink removes a link itself, never what it points to.
        ::unlink(QFile::encodeName(folder + u'/' + entry).constData());
    }
}

double duration(const QString& path)
{
    return AudioReader::duration(QFile::encodeName(path).toStdString());
}

} // namespace Mixer
