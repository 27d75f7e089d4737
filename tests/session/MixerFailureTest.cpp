// A mix that fails with something other than a media error: this program's own
// Resampler stands in for the platform's and fails on its second block.
#include "platform/Resampler.h"
#include "session/Mixer.h"
#include "support/TestSupport.h"
#include "AudioFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

struct Resampler::Impl {
    int calls = 0;
};

Resampler::Resampler(double inputRate, int inputChannels, int outputRate)
    : impl_(std::make_unique<Impl>())
    , inputRate_(inputRate)
    , inputChannels_(inputChannels)
    , outputRate_(outputRate)
{
}
Resampler::~Resampler() = default;

void Resampler::convert(const float* interleaved, int64_t frames, std::vector<float>& out)
{
    if (++impl_->calls > 1)
        throw std::runtime_error("out of memory");
    for (int64_t i = 0; i < frames; ++i)
        out.push_back(interleaved[i * inputChannels_]);
}

std::string Resampler::describe(double rate, int channels)
{
    return std::to_string(rate) + " Hz, " + std::to_string(channels) + " ch";
}

TEST(MixerFailure, NoHiddenPartialFileStaysBehind)
{
    TempSupport dir;
    writeFile(dir.file("in.wav"), wav(tone(48000, 1, 3.0, 440, 0.3f)));
    EXPECT_THROW(Mixer::mix({{dir.file("in.wav"), 0}}, dir.file("mixed.m4a")), std::runtime_error);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"in.wav"});
}

// What a mix of a process that is gone left (a kill, a quit in mid-mix) is
// removed; a mix still running, here or in another process, is left alone, and
// a link in place of a partial file goes without what it points to.
TEST(MixerFailure, LeftoversOfEndedProcessesAreRemoved)
{
    TempSupport dir;
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const QString folder = dir.path();
    const auto partial = [&](const QString& output, qint64 pid) {
        return folder + "/." + output + "-mixing-" + QString::number(pid) + ".m4a";
    };
    writeFile(partial("mixed.m4a", gone), "half a mix");
    writeFile(partial("mixed.m4a", ::getpid()), "a mix of this process");
    writeFile(partial("mixed.m4a", 1), "a mix of a running process");
    writeFile(dir.file("elsewhere.m4a"), "not ours");
    ASSERT_TRUE(QFile::link(dir.file("elsewhere.m4a"), partial("other.m4a", gone)));
    writeFile(folder + "/mixed.m4a", "a finished mix");

    Mixer::removeLeftovers(folder);

    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.sort();
    QStringList expected{QFileInfo(partial("mixed.m4a", 1)).fileName(),
                         QFileInfo(partial("mixed.m4a", ::getpid())).fileName(), "elsewhere.m4a", "mixed.m4a"};
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(readFile(dir.file("elsewhere.m4a")), "not ours");
}
