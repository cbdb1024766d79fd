// The private X server and session bus most window tests run under, started together: this
// process (and its children) is pointed at both, and the test fails when either did not start.
#pragma once

#include <gtest/gtest.h>

#include "tests/gtk/session_bus.h"
#include "tests/gtk/xvfb.h"

namespace quillora::testing {

// Call as ASSERT_NO_FATAL_FAILURE(start_x_session(xvfb_, bus_)); the caller owns both.
inline void start_x_session(Xvfb*& xvfb, SessionBus*& bus) {
    xvfb = new Xvfb;
    ASSERT_FALSE(xvfb->display().empty()) << "Xvfb did not start";
    xvfb->use();
    bus = new SessionBus;
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    bus->use();
}

}  // namespace quillora::testing
