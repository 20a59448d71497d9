/*
 * Joins a PulseAudio source and a PocketSphinx recognizer in a LiveTranscriber, which keeps a
 * reference to the queue, so the queue must outlive it.
 */
#include "speech/MicrophoneTranscriber.h"

#include "speech/LiveTranscriber.h"
#include "speech/PocketSphinxRecognizer.h"
#include "speech/PulseAudioSource.h"

namespace tarnwick::speech {

std::unique_ptr<Transcriber> makeMicrophoneTranscriber(MainQueue& queue) {
    return std::make_unique<LiveTranscriber>(queue, std::make_shared<PulseAudioSource>(),
                                             std::make_shared<PocketSphinxRecognizer>());
}

}  // namespace tarnwick::speech
