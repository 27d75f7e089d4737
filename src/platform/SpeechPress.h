#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A command's press as the decoder gets it: found and levelled from the press's
// own sound, so that a quiet microphone is heard as a loud one is, and the same
// speech gives the same samples wherever it falls in the stream.
namespace SpeechPress {

// The decoder's blocks: the microphone's buffer. Where blocks fall moves the
// point at which the decoder's running mean is brought up to date.
constexpr std::size_t block = 2048;
// The sound kept before the speech: 0.3 s, whole frames. A word's soft start
// (an "s", an "f") lies below the level that finds the speech.
constexpr std::size_t lead = 4800;

// The press from `lead` samples before its speech begins (silence before it
// when the press began later), scaled to the level of recorded people's speech;
// empty when the press holds no speech, only a room's noise or silence.
//
// The speech begins at the first sample whose 10 ms up to it reach a tenth of
// the press's loudest 30 ms, and three times its noise floor: a level of the
// press's own, not a fixed one, which a microphone at a modest gain never reached.
// It is found on the samples, not on frames or blocks counted from the stream's
// start: a shift by part of a frame changed most transcripts of the same sounds.
std::vector<std::int16_t> aligned(const std::vector<std::int16_t>& press);

} // namespace SpeechPress
