#include "platform/SpeechPress.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The mean level over 10 ms, where the speech begins is looked for; over 30 ms,
// the press's loudest: a key's click of a few ms is not its speech.
constexpr std::size_t onsetWindow = 160;
constexpr std::size_t levelWindow = 480;
// The speech's loudest 30 ms are brought to this mean level: that of
// pocketsphinx-testdata's recorded speech (2,400 to 7,200), whose mean a first
// press starts from. The decoder's cepstra then do not depend on the gain.
constexpr double speechLevel = 4000;
// Speech stands this far above the press's noise floor (its quietest tenth), and
// above the quietest sound a microphone's noise gives (about -63 dBFS).
constexpr double aboveNoise = 6;
constexpr double quietest = 24;

// The mean magnitude of the `window` samples up to each sample, those before
// the press counted as silence: the same sound after any silence gives the same
// values from where it begins.
std::vector<double> levels(const std::vector<std::int16_t>& sound, std::size_t window)
{
    std::vector<double> out;
    out.reserve(sound.size());
    long long sum = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        sum += std::abs(int(sound[i]));
        if (i >= window)
            sum -= std::abs(int(sound[i - window]));
        out.push_back(double(sum) / double(window));
    }
    return out;
}

} // namespace

std::vector<std::int16_t> SpeechPress::aligned(const std::vector<std::int16_t>& press)
{
    const std::vector<double> onset = levels(press, onsetWindow);
    const std::vector<double> level = levels(press, levelWindow);
    if (press.empty())
        return {};
    std::vector<double> sorted = onset;
    const auto tenth = sorted.begin() + std::ptrdiff_t(sorted.size() / 10);
    std::nth_element(sorted.begin(), tenth, sorted.end());
    const double noise = *tenth;
    const double loudest = *std::max_element(level.begin(), level.end());
    if (loudest < quietest || loudest < noise * aboveNoise)
        return {};
    const double threshold = std::max(loudest / 10, noise * 3);
    const std::size_t begins
        = std::size_t(std::find_if(onset.begin(), onset.end(), [&](double l) { return l >= threshold; }) - onset.begin());
    std::vector<std::int16_t> out(begins < lead ? lead - begins : 0, 0);
    const std::size_t from = begins < lead ? 0 : begins - lead;
    const double gain = speechLevel / loudest;
    out.reserve(out.size() + press.size() - from);
    for (std::size_t i = from; i < press.size(); ++i)
        out.push_back(std::int16_t(std::clamp(std::lround(press[i] * gain), -32768L, 32767L)));
    return out;
}
