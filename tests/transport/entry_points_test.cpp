// The transport's entry points and reservations, on a clock the test moves. Nothing here reaches
// the network: every call is refused before a transfer starts.
#include <gtest/gtest.h>

#include "tests/fakes/fake_clock.h"
#include "tests/transport/transport_fixture.h"

namespace quillora::testing {
namespace {

// Puts the transport on a fresh fake clock for each test and takes it off afterwards, because
// set_clock changes state that outlives the fixture. Time therefore moves only through advance().
// A number is first reserved with prepare, then used by a request or a stream, or released by
// cancel. The return codes tell the cases apart: 0 for success, -1 for a refusal, -2 for a number
// that is not reserved and -3 for a reservation used too late.
class EntryPoints : public ::testing::Test {
  protected:
    void SetUp() override { transport::testing::set_clock(clock_); }
    void TearDown() override { transport::testing::set_clock(nullptr); }
    // Passes the text as a pointer and a length, as the C entry point takes it, so an empty string
    // is a valid call with length 0.
    static std::int32_t request(std::uint64_t n, const std::string& json) {
        return quillora_apple_http_request(n, reinterpret_cast<const std::uint8_t*>(json.data()),
                                           static_cast<std::intptr_t>(json.size()), &Callbacks::on_complete);
    }
    static std::int32_t stream(std::uint64_t n, const std::string& json) {
        return quillora_apple_http_stream(n, reinterpret_cast<const std::uint8_t*>(json.data()),
                                          static_cast<std::intptr_t>(json.size()), &Callbacks::on_stream);
    }
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(EntryPoints, PrepareRefusesZeroAndNumbersAlreadyHeld) {
    EXPECT_EQ(quillora_apple_http_prepare(0), -1);
    const auto n = fresh_transfer_number();
    EXPECT_EQ(quillora_apple_http_prepare(n), 0);
    // Both spellings of the entry point work on the same reservations, so the second one refuses a
    // number taken through the first. After a cancel the number can be reserved again.
    EXPECT_EQ(quilloraAppleHTTPPrepare(n), -1);
    quillora_apple_http_cancel(n);
    EXPECT_EQ(quillora_apple_http_prepare(n), 0);
    quillora_apple_http_cancel(n);
}

TEST_F(EntryPoints, AnExpiredReservationIsPurgedByTheNextPrepare) {
    const auto n = fresh_transfer_number();
    EXPECT_EQ(quillora_apple_http_prepare(n), 0);
    clock_->advance(std::chrono::seconds(15));
    // No cancel came in between: at 15 seconds the old reservation has lapsed, and without the
    // purge this would return -1 as for a number still held.
    EXPECT_EQ(quillora_apple_http_prepare(n), 0);
    quillora_apple_http_cancel(n);
}

TEST_F(EntryPoints, ARequestAfterTheWindowIsLateAndTheNumberIsGone) {
    const auto n = fresh_transfer_number();
    ASSERT_EQ(quillora_apple_http_prepare(n), 0);
    clock_->advance(std::chrono::seconds(15));
    // Exactly 15 seconds is already too late. The late call also uses up the reservation, so the
    // same request sent again finds nothing and gets -2 instead of -3.
    EXPECT_EQ(request(n, transport_request("/api/x")), -3);
    EXPECT_EQ(request(n, transport_request("/api/x")), -2);
    const auto s = fresh_transfer_number();
    ASSERT_EQ(quillora_apple_http_prepare(s), 0);
    clock_->advance(std::chrono::seconds(16));
    // Streams follow the same rule, checked here one second past the limit.
    EXPECT_EQ(stream(s, transport_request("/api/x")), -3);
    EXPECT_EQ(stream(s, transport_request("/api/x")), -2);
}

TEST_F(EntryPoints, RefusedRequestsDropTheirReservation) {
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"no timeout",
         R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","url":"x","method":"GET","headers":[]})"},
        {"refused by the rules", transport_request("/api/../x")},
        {"line break in the body", transport_request("/api/x", "POST", nlohmann::json::array(), "aGk=\n")},
        {"too long for a buffered request",
         transport_request("/api/x", "GET", nlohmann::json::array(), std::nullopt, 15001)},
    };
    for (const auto& [what, json] : bad) {
        SCOPED_TRACE(what);
        const auto n = fresh_transfer_number();
        ASSERT_EQ(quillora_apple_http_prepare(n), 0);
        EXPECT_EQ(request(n, json), -1);
        // This request is well formed, so -2 can only mean that the refusal before it removed the
        // reservation. A caller has to prepare again before retrying.
        EXPECT_EQ(request(n, transport_request("/api/x")), -2);
    }
    const auto n = fresh_transfer_number();
    ASSERT_EQ(quillora_apple_http_prepare(n), 0);
    // A null pointer with a non-zero length is refused before it is read.
    EXPECT_EQ(quillora_apple_http_request(n, nullptr, 10, &Callbacks::on_complete), -1);
    // The refusal is reported by the return code alone, and the completion callback does not run
    // for it.
    EXPECT_EQ(Callbacks::get().result_count(n), 0u);
}

TEST_F(EntryPoints, CancelBeforeTheRequestLeavesNothingToStart) {
    const auto n = fresh_transfer_number();
    ASSERT_EQ(quillora_apple_http_prepare(n), 0);
    quilloraAppleHTTPCancel(n);
    // The cancel removed the reservation, so a request arriving after it finds no number to use
    // and no result is delivered.
    EXPECT_EQ(request(n, transport_request("/api/x")), -2);
    EXPECT_EQ(Callbacks::get().result_count(n), 0u);
    quillora_apple_http_cancel(fresh_transfer_number());  // unknown numbers are fine
}

}  // namespace
}  // namespace quillora::testing
