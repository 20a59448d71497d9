#pragma once
// The sound server's inputs, kept up to date from its change events, and a level meter on one
// of them. Every wait on the server is bounded; without a server the list is empty.
#include "platform/MainQueue.h"
#include "speech/InputDevices.h"

#include <memory>

namespace tarnwick::speech {

class PulseAudioDevices : public InputDevices {
public:
    explicit PulseAudioDevices(MainQueue& queue);
    ~PulseAudioDevices() override;

    std::vector<InputDevice> list() override;
    Subscription observe(std::function<void()> changed) override;
    void startMeter(const std::string& name, std::function<void(float)> level) override;
    void stopMeter() override;

private:
    struct Impl;
    std::shared_ptr<Impl> p_;
};

}  // namespace tarnwick::speech
