#pragma once
// The desktop program's transcriber: the sound server's default input, recognized by
// PocketSphinx, microphone calibration kept in the data folder.
#include "platform/MainQueue.h"
#include "speech/Transcriber.h"

#include <memory>

namespace tarnwick::speech {

std::unique_ptr<Transcriber> makeMicrophoneTranscriber(MainQueue& queue);

}  // namespace tarnwick::speech
