#pragma once
// What the Speech section of Settings needs from the program: model downloads with libcurl, the
// model file check, the fallback notice and a file dialog.
#include "speech/FallbackRecognizer.h"
#include "windows/SpeechSection.h"

#include <memory>

namespace tarnwick {

SpeechModelActions makeSpeechActions(Defaults& defaults, std::shared_ptr<speech::FallbackRecognizer> fallback);

}  // namespace tarnwick
