// Word error rate of PocketSphinx on the read-speech clips of pocketsphinx-testdata, with its
// output as the model spells it and after the written-form step, both scored on lower-cased
// words without punctuation: the step must not cost accuracy.
#include "speech/PocketSphinxRecognizer.h"
#include "speech/WrittenForm.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwick::speech;

namespace {

const std::string folder = "/usr/share/pocketsphinx/test/data/librivox";

// The loop runs one step past the end and reads a made-up space there, so a last word with no
// space after it is still stored. Punctuation is dropped without ending the word: "Well-known,
// don't" gives "wellknown" and "don't".
std::vector<std::string> scoredWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        if (std::isalnum(c) || c == '\'') {
            word += static_cast<char>(std::tolower(c));
        } else if (std::isspace(c) && !word.empty()) {
            // A moved-from string has an unspecified value, so the clear below is what guarantees
            // that the next word starts empty.
            words.push_back(std::move(word));
            word.clear();
        }
    }
    return words;
}

// Smallest number of word insertions, deletions and substitutions that turn a into b, kept in one
// row: after pass i, row[j] is the distance between the first i words of a and the first j of b.
// For "go to the store" against "go the stores" it is 2, one deletion and one substitution. If
// either list is empty, the result is the length of the other.
size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The value from the previous pass must be saved before it is overwritten, as the next
            // column needs it as its diagonal.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

int main() {
    std::ifstream transcription(folder + "/transcription");
    if (!transcription) {
        std::fprintf(stderr, "bench-written-form: %s/transcription is missing (install pocketsphinx-testdata)\n",
                     folder.c_str());
        return 1;
    }
    PocketSphinxRecognizer::Options options;
    options.writtenForm = false;  // applied below, to the very same results
    PocketSphinxRecognizer recognizer(options);
    if (auto error = recognizer.load()) {
        std::fprintf(stderr, "bench-written-form: Speech model: %s\n", error->description().c_str());
        return 1;
    }
    // Errors and words are summed over the clips before dividing, so a long clip weighs more than
    // a short one.
    size_t referenceWords = 0, spokenErrors = 0, writtenErrors = 0;
    for (std::string line; std::getline(transcription, line);) {
        // "<s> words </s> (file id)"
        const size_t open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string id = line.substr(open + 1, close - open - 1);
        std::string reference = line.substr(0, open);
        // Left in place, the tags would be scored as the reference words "s" and "s", because
        // scoredWords drops only the brackets and the slash.
        for (const char* tag : {"<s>", "</s>"})
            if (auto at = reference.find(tag); at != std::string::npos) reference.erase(at, std::string(tag).size());

        SF_INFO info{};
        SNDFILE* f = sf_open((folder + "/" + id + ".wav").c_str(), SFM_READ, &info);
        // A clip that can't be opened adds neither words nor errors, so it doesn't move the rates.
        if (!f) continue;
        std::vector<int16_t> samples(static_cast<size_t>(info.frames));
        sf_readf_short(f, samples.data(), info.frames);
        sf_close(f);

        recognizer.calibrate(samples.data(), samples.size());
        std::string spoken, written;
        // Only final texts count. The leading space keeps the last word of one text apart from the
        // first word of the next.
        auto emit = [&](const std::string& text, bool isFinal) {
            if (!isFinal || text.empty()) return;
            spoken += " " + text;
            written += " " + writtenForm(text);
        };
        recognizer.begin({});
        recognizer.process(samples.data(), samples.size(), emit);
        // Takes the same callback as process, so final text delivered only at the end is scored
        // too.
        recognizer.finish(emit);

        const auto ref = scoredWords(reference);
        const size_t s = editDistance(ref, scoredWords(spoken)), w = editDistance(ref, scoredWords(written));
        referenceWords += ref.size();
        spokenErrors += s;
        writtenErrors += w;
        std::printf("written-form: %s  %2zu words, errors %2zu as spelled, %2zu written\n", id.c_str(), ref.size(), s, w);
    }
    // With no clip scored there is nothing to divide by, and the run counts as failed.
    if (referenceWords == 0) return 1;
    std::printf("written-form: word error rate as the model spells it  %5.1f %%\n",
                100.0 * static_cast<double>(spokenErrors) / static_cast<double>(referenceWords));
    std::printf("written-form: word error rate after the written form  %5.1f %%\n",
                100.0 * static_cast<double>(writtenErrors) / static_cast<double>(referenceWords));
    return 0;
}
