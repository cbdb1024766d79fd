// Test builds of the transport only (quillora_transport_testing): an injectable clock and the
// routing of every connection to a loopback server trusted through a test CA. The shipped
// transport has neither.
#pragma once

#ifndef QUILLORA_TRANSPORT_TESTING
#error "transport/testing.h belongs to the test build of the transport"
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace quillora::transport::testing {

// Every connection goes to 127.0.0.1:`port`, and the certificate must chain to `ca_file`.
void route_to_loopback(std::uint16_t port, std::string ca_file);
// Null restores the steady clock.
void set_clock(std::shared_ptr<platform::Clock> clock);
// Reservations currently held, attached or not.
std::size_t reservations();

}  // namespace quillora::transport::testing
