#pragma once
// Cuts a stream of 16 kHz mono samples into stretches of speech at the speaker's pauses, by
// energy against a noise floor that follows the room. A recognizer that is not streaming
// decodes each closed stretch while the user goes on speaking; silence never reaches it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnwick::speech {

class SpeechSegmenter {
public:
    struct Options {
        int sampleRate = 16000;
        double pauseSeconds = 0.6;       // quiet after speech that closes a stretch
        double minSpeechSeconds = 0.25;  // less voice than this is a click or a cough, not words
        double maxSeconds = 20.0;        // a stretch is closed here even without a pause
        double leadSeconds = 0.3;        // kept before the first voiced frame (soft onsets)
        double tailSeconds = 0.3;        // kept after the last voiced frame
        double aboveFloorDb = 12.0;      // how far above the noise floor a frame counts as voice
        double minVoiceDbfs = -48.0;     // nothing quieter is voice, however quiet the room
    };
    struct Segment {
        std::vector<float> samples;  // -1…1
        int64_t startSample = 0;     // position in the stream
        double voicedSeconds = 0;
    };

    SpeechSegmenter();
    explicit SpeechSegmenter(Options options);

    // Feeds samples; returns the stretches of speech that closed.
    std::vector<Segment> push(const int16_t* samples, size_t count);
    // No more audio: the open stretch, if it holds enough voice.
    std::optional<Segment> flush();
    // Forgets everything but the noise floor (the room stays the same between sessions).
    void reset();

    // Whether a stretch is open and holds voice (live text is worth showing).
    bool inSpeech() const { return open_ && voicedFrames_ > 0; }
    // The open stretch so far (for a tentative decode).
    const std::vector<float>& openSamples() const { return current_; }
    // Where the open stretch starts in the stream, and how much voice it holds so far.
    int64_t openStart() const { return currentStart_; }
    double openVoicedSeconds() const;
    double noiseFloorDbfs() const { return floorDb_; }
    const Options& options() const { return options_; }

private:
    void frame(const float* samples);
    std::optional<Segment> close();

    Options options_;
    size_t frameSize_;
    std::vector<float> pending_;  // an incomplete frame
    std::vector<float> lead_;     // recent quiet audio before a stretch opens
    std::vector<float> current_;
    bool open_ = false;
    int64_t position_ = 0;  // samples seen
    int64_t currentStart_ = 0;
    size_t voicedFrames_ = 0;
    size_t quietFrames_ = 0;  // since the last voiced frame
    double floorDb_ = -60.0;
    bool floorSet_ = false;
    std::vector<Segment> closed_;
};

}  // namespace tarnwick::speech
