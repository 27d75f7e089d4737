// Prints the mean cepstrum of recorded people's speech (pocketsphinx-testdata's
// clips) through the US English model's own front end: the table a first voice
// command ever starts from, beside its own sound's mean, in the command
// recogniser (src/platform/linux/PocketSphinx.cpp, recordedSpeechMean).
//
//   voice_speech_mean [DATA]   (DATA: /usr/share/pocketsphinx/test/data)
#include <pocketsphinx.h>
#include <sphinxbase/fe.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::string data = argc > 1 ? argv[1] : "/usr/share/pocketsphinx/test/data";
    const std::string model = "/usr/share/pocketsphinx/model/en-us/";
    // The nullptr ends cmd_ln_init's variadic option list, and "-logfn /dev/null" sends the
    // decoder's log there so it stays out of the table printed on stdout.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "en-us").c_str(), "-dict",
                                   (model + "cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
    ps_decoder_t* ps = config ? ps_init(config) : nullptr;
    if (!ps) {
        std::fprintf(stderr, "the model could not be loaded\n");
        return 1;
    }
    fe_t* fe = ps_get_fe(ps);
    // Number of cepstral coefficients per frame from the model's own front end; sum keeps one
    // running total per coefficient.
    const int cepstra = fe_get_output_size(fe);
    std::vector<double> sum(std::size_t(cepstra), 0.0);
    long frames = 0;
    int files = 0;
    std::ifstream list(data + "/librivox/fileids");
    std::vector<std::string> paths;
    // Ids are read as whitespace-separated words; a missing fileids list adds no paths, but
    // goforward.raw is still tried.
    for (std::string id; list >> id;)
        paths.push_back(data + "/librivox/" + id + ".wav");
    paths.push_back(data + "/goforward.raw");
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A .wav clip has a fixed 44-byte header skipped, while a .raw clip is samples from byte
        // zero.
        const std::size_t skip = path.ends_with(".wav") ? 44 : 0;
        if (bytes.size() <= skip)
            continue;
        // Halving the byte count drops an odd trailing byte, and the bytes are read in the host's
        // byte order.
        std::vector<int16> samples((bytes.size() - skip) / 2);
        std::copy_n(bytes.data() + skip, samples.size() * 2, reinterpret_cast<char*>(samples.data()));
        mfcc_t** cep = nullptr;
        int32 n = 0;
        // A clip the front end rejects counts toward neither files nor frames.
        if (fe_process_utt(fe, samples.data(), samples.size(), &cep, &n) < 0)
            continue;
        for (int32 f = 0; f < n; ++f)
            for (int c = 0; c < cepstra; ++c)
                sum[std::size_t(c)] += MFCC2FLOAT(cep[f][c]);
        frames += n;
        ++files;
        fe_free_2d(cep);
    }
    ps_free(ps);
    cmd_ln_free_r(config);
    // Zero frames means no clip gave any frames, and returning here also keeps the mean from
    // dividing by zero.
    if (!frames) {
        std::fprintf(stderr, "no clips in %s (pocketsphinx-testdata is not installed)\n", data.c_str());
        return 1;
    }
    // The means print as a brace list of float literals, such as {1.25f, -0.40f}.
    std::printf("// %d clips, %ld frames\n{", files, frames);
    for (int c = 0; c < cepstra; ++c)
        std::printf("%s%.2ff", c ? ", " : "", sum[std::size_t(c)] / double(frames));
    std::printf("}\n");
    return 0;
}
