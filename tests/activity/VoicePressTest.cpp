// Where a command's speech begins in a press, found from the press's own sound.
#include "platform/SpeechPress.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double rate = 16000;
constexpr double pi = 3.14159265358979;

// Room noise as a quiet microphone gives it: Gaussian, 8 steps of the 16-bit scale.
void addNoise(std::vector<std::int16_t>& sound, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 8);
    for (std::int16_t& v : sound)
        v = std::int16_t(std::clamp(std::lround(v + noise(random)), -32768L, 32767L));
}

// A press: `before` samples of room noise, 1.2 s of voiced, syllable-like sound
// peaking at `peakDb` dBFS (a soft 40 ms onset, as a word begins), then 0.3 s of
// noise. The speech starts at sample `before`.
std::vector<std::int16_t> press(double peakDb, std::size_t before, bool noise = true)
{
    const std::size_t speech = std::size_t(1.2 * rate);
    std::vector<std::int16_t> out(before + speech + std::size_t(0.3 * rate), 0);
    const double peak = 32767 * std::pow(10, peakDb / 20);
    for (std::size_t i = 0; i < speech; ++i) {
        const double t = double(i) / rate;
        const double onset = std::min(1.0, t / 0.04);
        const double syllables = 0.55 + 0.45 * std::cos(2 * pi * 3 * t);
        double voiced = 0;
        for (int h = 1; h <= 8; ++h)
            voiced += std::sin(2 * pi * 140 * h * t + h) / h;
        out[before + i] = std::int16_t(std::lround(peak * onset * syllables * voiced / 2.2));
    }
    if (noise)
        addNoise(out, 7);
    return out;
}

int peakOf(const std::vector<std::int16_t>& sound, std::size_t from = 0)
{
    int peak = 0;
    for (std::size_t i = from; i < sound.size(); ++i)
        peak = std::max(peak, std::abs(int(sound[i])));
    return peak;
}

// The first sample at least half as loud as the loudest: where the speech is
// under way, whatever the level it is decoded at.
std::size_t firstLoud(const std::vector<std::int16_t>& sound)
{
    const int half = peakOf(sound) / 2;
    return std::size_t(std::find_if(sound.begin(), sound.end(), [&](std::int16_t v) { return std::abs(int(v)) >= half; })
                       - sound.begin());
}

// A quiet press is decoded from just before its speech, as a loud one is, and at
// the same level: a microphone at a modest gain gives speech peaking near -42 dBFS.
TEST(VoicePress, AQuietPressIsDecodedFromItsSpeechAsALoudOneIs)
{
    const std::size_t before = 8000;
    const std::vector<std::int16_t> loud = SpeechPress::aligned(press(-20, before));
    ASSERT_GE(loud.size(), std::size_t(1.2 * rate)) << "the speech was cut";
    const std::size_t loudAt = firstLoud(loud);
    for (const double level : {-30.0, -38.0, -42.0}) {
        const std::vector<std::int16_t> quiet = SpeechPress::aligned(press(level, before));
        ASSERT_GE(quiet.size(), std::size_t(1.2 * rate)) << level << " dBFS: the speech was cut";
        // The speech starts as far into what is decoded, to within a frame.
        EXPECT_NEAR(double(firstLoud(quiet)), double(loudAt), 160) << level << " dBFS";
        EXPECT_GE(firstLoud(quiet), SpeechPress::lead) << level << " dBFS: less than the lead before the speech";
        // And is decoded as loud.
        EXPECT_NEAR(20 * std::log10(double(peakOf(quiet)) / peakOf(loud)), 0, 1.5) << level << " dBFS";
    }
}

// Where the speech falls against the stream's start changes nothing: the same
// sound after any length of silence is decoded as the same samples.
TEST(VoicePress, TheSameSpeechAfterAnySilenceIsTheSameSound)
{
    for (const double level : {-20.0, -42.0}) {
        const std::vector<std::int16_t> first = SpeechPress::aligned(press(level, 0, false));
        for (const std::size_t silence : {37u, 100u, 2048u, 7000u}) {
            EXPECT_EQ(SpeechPress::aligned(press(level, silence, false)), first)
                << level << " dBFS after " << silence << " samples of silence";
        }
    }
}

// A press of room noise alone holds no speech: nothing is decoded, and the
// noise is not raised to the level of speech for the decoder to find words in.
TEST(VoicePress, APressOfNoiseAloneIsNothing)
{
    std::vector<std::int16_t> noise(std::size_t(2 * rate), 0);
    addNoise(noise, 3);
    EXPECT_TRUE(SpeechPress::aligned(noise).empty());
    EXPECT_TRUE(SpeechPress::aligned(std::vector<std::int16_t>(16000, 0)).empty());
    EXPECT_TRUE(SpeechPress::aligned({}).empty());
}

} // namespace
