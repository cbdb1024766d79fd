// The monotonic clock that every deadline, expiry and timeout reads. Production code uses the
// steady clock; tests inject a fake that they advance by hand, so nothing sleeps for real.
#pragma once

#include <chrono>
#include <memory>

#include "platform/runtime.h"

namespace quillora::platform {

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Resumes the calling task once now() >= when.
    virtual Task<void> sleep_until(time_point when) = 0;
};

class SteadyClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    Task<void> sleep_until(time_point when) override;
};

// The process's shared steady clock.
std::shared_ptr<Clock> steady_clock();

}  // namespace quillora::platform
