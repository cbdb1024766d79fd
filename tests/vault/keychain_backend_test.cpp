// The keychain backend over a scripted keyring: the query it sends, update-then-add, and the
// status-to-failure table.
#include "vault/keychain_backend.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_keychain.h"

namespace quillora::vault {
namespace {

namespace ks = platform::keychain_status;
using testing::FakeKeychain;
using Call = FakeKeychain::Call;

// The backend owns its fake keychain, but the fake shares its World with the test. That is how a
// test can read the log, plant items and script statuses after the backend has taken the fake.
// world must stay declared before backend, because members are initialised in that order and the
// backend's initialiser uses it.
struct BackendTest : ::testing::Test {
    std::shared_ptr<FakeKeychain::World> world = std::make_shared<FakeKeychain::World>();
    KeychainBackend backend{std::make_unique<FakeKeychain>(world)};
    VaultIdentity identity{"com.ombrel.quillora.school", "prod", "admin"};

    // Gives a view, not a copy, so the text must live until the call that uses it returns; the
    // string literals passed here do.
    std::span<const unsigned char> bytes(std::string_view s) {
        return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
    }
    std::vector<Call> calls() const {
        std::vector<Call> out;
        for (const auto& l : world->log) out.push_back(l.call);
        return out;
    }
};

TEST_F(BackendTest, EveryQueryNamesServiceAndAccountNeverSyncsAndNeverPrompts) {
    EXPECT_EQ(identity.account(), "prod|admin");
    // Four characters for "prod", one for the bar and five for "admin".
    EXPECT_EQ(identity.account().size(), 10u);
    EXPECT_EQ(backend.kind(), BackendKind::Keychain);
    ASSERT_TRUE(backend.put(identity, bytes("{}")));
    ASSERT_TRUE(backend.get(identity));
    ASSERT_TRUE(backend.delete_item(identity));
    ASSERT_EQ(world->log.size(), 4u);  // update (not found), add, get, delete
    for (const auto& l : world->log) {
        EXPECT_EQ(l.service, "com.ombrel.quillora.school");
        EXPECT_EQ(l.account, "prod|admin");
        EXPECT_FALSE(l.synchronizable);
        EXPECT_TRUE(l.fail_instead_of_prompt);
    }
}

TEST_F(BackendTest, PutUpdatesAnExistingItemAndAddsAMissingOneWithoutRetrying) {
    ASSERT_TRUE(backend.put(identity, bytes("one")));
    EXPECT_EQ(calls(), (std::vector<Call>{Call::Update, Call::Add}));
    // Emptied so that the next check sees the second put alone, which finds the item and needs no
    // add.
    world->log.clear();
    ASSERT_TRUE(backend.put(identity, bytes("two")));
    EXPECT_EQ(calls(), (std::vector<Call>{Call::Update}));
    EXPECT_EQ(backend.get(identity)->value().view(), "two");

    // The item appeared between update and add: the add's status is outside the table.
    world->items.clear();
    world->log.clear();
    // With the items cleared the update finds nothing, and the scripted add then reports a
    // duplicate. The put ends there with Other: the two logged calls show that it does not go back
    // to update.
    world->scripted[Call::Add] = {ks::kDuplicateItem};
    EXPECT_EQ(backend.put(identity, bytes("three")).error(), BackendErrorKind::Other);
    EXPECT_EQ(calls(), (std::vector<Call>{Call::Update, Call::Add}));
}

TEST_F(BackendTest, LookupAnswersAbsentEmptyBytesOrCorruptForWhatCameBack) {
    // get() has three outcomes: an error, a success without a value when there is no item, and a
    // success with bytes, which may be none.
    EXPECT_FALSE(backend.get(identity)->has_value());  // absent
    world->items[{identity.service, identity.account()}] = {};
    auto empty = backend.get(identity);
    ASSERT_TRUE(empty && empty->has_value());
    EXPECT_TRUE((*empty)->empty());  // zero bytes are an item, not "absent"

    // Here the lookup itself succeeds but brings no usable bytes. That has to be Corrupt rather
    // than absent, because the item does exist.
    for (auto type : {platform::KeychainResult::Type::Nothing, platform::KeychainResult::Type::NotData}) {
        world->lookup_type = type;
        EXPECT_EQ(backend.get(identity).error(), BackendErrorKind::Corrupt);
    }
    world->lookup_type.reset();
    // The item planted above is still there after the Corrupt answers, so the first delete reports
    // true and the second, with nothing left, false.
    EXPECT_EQ(*backend.delete_item(identity), true);
    EXPECT_EQ(*backend.delete_item(identity), false);
}

// Runs each status through the mapping function alone and then through get, put and delete, so an
// operation that translated a status its own way would fail. Statuses without a kind of their own,
// such as -1 and 1, end as Other.
TEST_F(BackendTest, StatusesMapToFailureKindsInEveryOperation) {
    const std::vector<std::pair<platform::KeychainStatus, BackendErrorKind>> table = {
        {-25308, BackendErrorKind::Locked},  {-25291, BackendErrorKind::Locked},
        {-34018, BackendErrorKind::Denied},  {-25293, BackendErrorKind::Denied},
        {-128, BackendErrorKind::Denied},    {-25243, BackendErrorKind::Denied},
        {-26275, BackendErrorKind::Corrupt}, {-25299, BackendErrorKind::Other},
        {-2070, BackendErrorKind::Other},    {-1, BackendErrorKind::Other},
        {1, BackendErrorKind::Other},
    };
    for (const auto& [status, kind] : table) {
        SCOPED_TRACE(status);
        EXPECT_EQ(map_keychain_status(status), kind);
        world->scripted[Call::CopyMatching] = {status};
        EXPECT_EQ(backend.get(identity).error(), kind);
        // Scripted on the update, the status ends the put at its first step, since only "not
        // found" leads on to an add.
        world->scripted[Call::Update] = {status};
        EXPECT_EQ(backend.put(identity, bytes("x")).error(), kind);
        // Lets the put pass the update, so that the same status is now met by the add.
        world->scripted[Call::Update] = {ks::kItemNotFound};
        world->scripted[Call::Add] = {status};
        EXPECT_EQ(backend.put(identity, bytes("x")).error(), kind);
        world->scripted[Call::Remove] = {status};
        EXPECT_EQ(backend.delete_item(identity).error(), kind);
    }
    EXPECT_TRUE(world->items.empty());  // no failed call left anything behind
}

}  // namespace
}  // namespace quillora::vault
