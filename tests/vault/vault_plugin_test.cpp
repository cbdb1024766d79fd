// The vault's commands over a scripted keyring: the common frame, each command's answers and the
// failure table.
#include <gtest/gtest.h>

#include "tests/vault/plugin_fixture.h"

namespace quillora::testing {
namespace {

namespace ks = platform::keychain_status;
using Call = FakeKeychain::Call;

// Drives the vault's commands through the running app while the test reads and edits the fake
// keyring behind them. store() plants bytes without going through the plugin, script() queues
// statuses for one kind of keyring call, and stored(), stored_text() and keychain_calls() show
// what a command left behind. Taken together, the tests fix the order in which a command decides:
// name, window and arguments, identity, id rule, then the keyring under a lock. Commands from the
// test run one at a time, as each waits for its answer.
const FakeKeychain::Key kItem{kSchoolIdentifier, "prod|admin"};
// The outer "ok" is added by outcome() and the inner one is the command's own answer, so a
// successful put reads {"ok":{"ok":true}}.
const Json kOk = Json{{"ok", {{"ok", true}}}};

Json err(const char* code) {
    return Json{{"err", {{"code", code}}}};
}
// The state is part of a successful answer, so even "locked" and "unsupported" arrive under "ok"
// here, while the other commands report them as errors.
Json status(const char* state, const char* backend = "keychain") {
    return Json{{"ok", {{"state", state}, {"backend", backend}}}};
}

class VaultTest : public PluginFixture {
  protected:
    void SetUp() override { start(); }
    Json vault(const std::string& command, std::string args = "{}", const std::string& window = "main") {
        return outcome(call("vault", command, std::move(args), window));
    }
    // Writes straight into the world's items, creating the item if needed. No command runs, so
    // arbitrary bytes can be planted that vault_put would refuse to write.
    void store(std::string_view bytes) {
        std::lock_guard lock(world_->mu);
        world_->items[kItem].assign(bytes.begin(), bytes.end());
    }
    bool stored() {
        std::lock_guard lock(world_->mu);
        return world_->items.contains(kItem);
    }
    // at() throws when the item is missing, so call this only where the item is expected to exist.
    std::string stored_text() {
        std::lock_guard lock(world_->mu);
        const auto& v = world_->items.at(kItem);
        return std::string(v.begin(), v.end());
    }
    // Replaces whatever was still queued for this kind of call, so an unused status from an
    // earlier step cannot leak into the next one.
    void script(Call call, std::deque<platform::KeychainStatus> statuses) {
        std::lock_guard lock(world_->mu);
        world_->scripted[call] = std::move(statuses);
    }
    std::size_t keychain_calls() {
        std::lock_guard lock(world_->mu);
        return world_->log.size();
    }
};

TEST_F(VaultTest, PutGetStatusDeleteRoundTrip) {
    EXPECT_EQ(vault("vault_status"), status("absent"));
    EXPECT_EQ(vault("vault_get"), err("absent"));
    EXPECT_EQ(vault("vault_put", R"({"token":"tok.1","user_id":"用户-1","school_id":"s\"1"})"), kOk);
    // The stored text carries a version that the answer of vault_get leaves out. Non-ASCII text
    // stays as it is, and the quote in the school id is escaped again on the way out.
    EXPECT_EQ(stored_text(),
              R"({"v":1,"token":"tok.1","user_id":"用户-1","school_id":"s\"1","saved_at":1700000000123})");
    const shell::Answer got = call("vault", "vault_get");
    EXPECT_EQ(got.json,
              R"({"token":"tok.1","user_id":"用户-1","school_id":"s\"1","saved_at":1700000000123})");
    EXPECT_EQ(vault("vault_status"), status("present"));

    set_now(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'800'000'000'000)));
    // Arguments may also come as an array, read by position as token, user id and school id. The
    // later read shows that saved_at was replaced along with the three values.
    EXPECT_EQ(vault("vault_put", R"(["tok2","u2","s2"])"), kOk);  // replaced whole
    EXPECT_EQ(
        vault("vault_get"),
        (Json{{"ok",
               {{"token", "tok2"}, {"user_id", "u2"}, {"school_id", "s2"}, {"saved_at", 1800000000000}}}}));

    EXPECT_EQ(vault("vault_delete"), (Json{{"ok", {{"ok", true}, {"existed", true}}}}));
    // Deleting an absent item is still a success, and "existed" is what tells the two cases apart.
    EXPECT_EQ(vault("vault_delete"), (Json{{"ok", {{"ok", true}, {"existed", false}}}}));
    EXPECT_EQ(vault("vault_status"), status("absent"));
}

TEST_F(VaultTest, SavedAtIsTheCallsWallClockAndZeroBeforeTheEpoch) {
    // 1,999,999 microseconds are 1999.999 milliseconds, which must be stored as 1999 and not as
    // 2000.
    set_now(std::chrono::system_clock::time_point(std::chrono::microseconds(1'999'999)));  // rounded down
    ASSERT_EQ(vault("vault_put", R"(["t","u","s"])"), kOk);
    EXPECT_EQ(vault("vault_get")["ok"]["saved_at"], 1999);
    // One day before the epoch is -86,400,000 milliseconds. The time is stored unsigned, so it is
    // held at 0 instead of wrapping to a huge number.
    set_now(std::chrono::system_clock::time_point(std::chrono::seconds(-86400)));
    ASSERT_EQ(vault("vault_put", R"(["t","u","s"])"), kOk);
    EXPECT_EQ(vault("vault_get")["ok"]["saved_at"], 0);
}

TEST_F(VaultTest, OtherWindowsAndBadArgumentsAreRefusedBeforeTheKeyringIsTouched) {
    store(R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":1})");
    for (const char* command : {"vault_status", "vault_get", "vault_delete"}) {
        EXPECT_EQ(vault(command, "{}", "Main"), err("denied")) << command;
        // All of these are valid JSON, but they carry content that a command without arguments
        // must not accept.
        for (const char* args : {R"({"a":1})", "[0]", R"("x")", "true", "3"})
            EXPECT_EQ(vault(command, args), err("denied")) << command << args;
        // Null, an empty container and no text at all count as no arguments. For vault_delete the
        // first of them removes the item and the rest still answer ok with nothing to delete.
        for (const char* args : {"null", "[]", "{}", ""})
            EXPECT_TRUE(vault(command, args).contains("ok")) << args;
        store(R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":1})");
    }
    // Counted only now because the accepted commands above did reach the keyring. From here to the
    // final comparison there are only refused puts, so the count must not move.
    const std::size_t calls_before = keychain_calls();
    EXPECT_EQ(vault("vault_put", R"(["t","u","s"])", "Main"), err("denied"));
    // One character past the limit, as 8192 is the longest token a put accepts.
    const std::string long_token(8193, 'a');
    // Wrong members, wrong types and characters outside the token alphabet all give put's general
    // failure code, whereas a wrong window gives "denied".
    for (std::string args :
         {std::string(R"({"token":"t","user_id":"u","school_id":"s","x":1})"),
          std::string(R"({"token":"t","token":"t","user_id":"u","school_id":"s"})"),
          std::string(R"({"token":"t","user_id":"u"})"), std::string(R"(["t","u"])"),
          std::string(R"(["t","u","s","x"])"), std::string(R"({"token":"t","user_id":5,"school_id":"s"})"),
          std::string(R"({"token":"t","user_id":null,"school_id":"s"})"), std::string("null"),
          std::string(R"(["","u","s"])"), std::string(R"(["a+b","u","s"])"),
          std::string(R"(["a/b","u","s"])"), std::string(R"(["a=","u","s"])"),
          std::string(R"(["a b","u","s"])"), std::string(R"(["é","u","s"])"),
          R"([")" + long_token + R"(","u","s"])"})
        EXPECT_EQ(vault("vault_put", args), err("write_failed")) << args.substr(0, 60);
    EXPECT_EQ(keychain_calls(), calls_before);
}

TEST_F(VaultTest, IdRuleIsAppliedByPut) {
    // Each of the 128 characters takes three bytes in UTF-8, 384 in all. The put succeeds, so the
    // limit counts characters and not bytes, and one more "a" makes 129 and is refused.
    std::string cjk128;
    for (int i = 0; i < 128; ++i) cjk128 += "中";
    const std::string max_token(8192, 'Z');
    EXPECT_EQ(vault("vault_put", R"([")" + max_token + R"(",")" + cjk128 + R"(","s"])"), kOk);
    EXPECT_EQ(vault("vault_get")["ok"]["token"].get<std::string>().size(), 8192u);
    // The doubled backslashes leave JSON escapes in the text, so U+0085 and the newline exist only
    // after decoding. The rule must therefore look at the decoded id.
    for (std::string user_id : {cjk128 + "a", std::string(), std::string("\\u0085"), std::string("a\\nb")})
        EXPECT_EQ(vault("vault_put", R"({"token":"t","school_id":"s","user_id":")" + user_id + "\"}"),
                  err("write_failed"))
            << user_id;
    EXPECT_EQ(vault("vault_put", R"({"token":"t","user_id":"u","school_id":"\u001f"})"), err("write_failed"));
}

TEST_F(VaultTest, UnreadableItemsAreDeletedByGetButCountAsPresentForStatus) {
    const std::string ok = R"("token":"t","user_id":"u","school_id":"s")";
    // This record is 62 bytes long, so 16,323 spaces bring it to 16,385. Trailing spaces are
    // otherwise allowed, which leaves the length as the sole reason to reject that entry.
    const std::string exact = "{\"v\":1," + ok + ",\"saved_at\":1}";
    const std::vector<std::string> corrupt = {
        "",
        exact + std::string(16385 - exact.size(), ' '),
        "{\"v\":1," + ok + ",\"saved_at\":1,\"extra\":0}",
        "{\"v\":2," + ok + ",\"saved_at\":1}",
        "{\"v\":1," + ok + ",\"saved_at\":-1}",
        "{\"v\":1," + ok + ",\"saved_at\":1} x",
        R"({"v":1,"token":"t","user_id":"","school_id":"s","saved_at":1})",
        R"({"v":1,"token":"t","user_id":"u","school_id":"\u0085","saved_at":1})",
        "not json",
    };
    for (const auto& bytes : corrupt) {
        SCOPED_TRACE(bytes.substr(0, 60));
        store(bytes);
        // Status does not judge the content, so it must be asked before the get. The get reports
        // the damage and removes the item, after which status finds nothing.
        EXPECT_EQ(vault("vault_status"), status("present"));
        EXPECT_EQ(vault("vault_get"), err("corrupt"));
        EXPECT_FALSE(stored());
        EXPECT_EQ(vault("vault_status"), status("absent"));
    }
    // A record of exactly 16384 bytes, and trailing whitespace, are fine.
    for (const auto& bytes : {exact + "  ", exact + "\n", exact + std::string(16384 - exact.size(), ' ')}) {
        store(bytes);
        EXPECT_EQ(vault("vault_get")["ok"]["user_id"], "u");
    }
}

TEST_F(VaultTest, KeyringFailuresFollowTheTable) {
    store(R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":1})");
    // One keyring status and the answer each command must give for it. The same status can map to
    // different codes, for example kNoAccess to "denied" for a get and "write_failed" for a put.
    struct Row {
        platform::KeychainStatus status;
        Json for_status, for_get, for_put, for_delete;
    };
    const std::vector<Row> rows = {
        {ks::kInteractionNotAllowed, status("locked"), err("locked"), err("locked"), err("locked")},
        {ks::kNotAvailable, status("locked"), err("locked"), err("locked"), err("locked")},
        {ks::kNoAccess, err("denied"), err("denied"), err("write_failed"), err("write_failed")},
        {ks::kUserCanceled, err("denied"), err("denied"), err("write_failed"), err("write_failed")},
        {ks::kInternal, err("denied"), err("denied"), err("write_failed"), err("write_failed")},
        {ks::kDecode, err("corrupt"), err("corrupt"), err("write_failed"), err("write_failed")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        // The item is planted again before each step because a get that meets kDecode deletes it,
        // which would change what the next command finds.
        store(R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":1})");
        script(Call::CopyMatching, {row.status});
        EXPECT_EQ(vault("vault_status"), row.for_status);
        store(R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":1})");
        script(Call::CopyMatching, {row.status});
        EXPECT_EQ(vault("vault_get"), row.for_get);
        // Only an item found undecodable is deleted.
        EXPECT_EQ(stored(), row.status != ks::kDecode);
        store(R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":1})");
        // With an item already present the put goes through an update, so that is the call to make
        // fail.
        script(Call::Update, {row.status});
        EXPECT_EQ(vault("vault_put", R"(["t2","u","s"])"), row.for_put);
        script(Call::Remove, {row.status});
        EXPECT_EQ(vault("vault_delete"), row.for_delete);
        // A failed put and a failed delete must both leave the old record untouched, even for
        // kDecode, where a get would have removed it.
        EXPECT_EQ(stored_text(), R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":1})");
    }
    // A keyring that turned non-data into a lookup result counts as corrupt.
    {
        // The record left by the last row is still stored and well formed, so only the type of the
        // lookup result can make this get fail.
        std::lock_guard lock(world_->mu);
        world_->lookup_type = platform::KeychainResult::Type::NotData;
    }
    EXPECT_EQ(vault("vault_get"), err("corrupt"));
    EXPECT_FALSE(stored());
}

TEST_F(VaultTest, AHolderThatFailedPoisonsTheLockForEveryLaterCommand) {
    {
        std::lock_guard lock(world_->mu);
        // The flag is set once, before the first get. The commands after it have no failure of
        // their own, so their "write_failed" comes from the lock.
        world_->throw_next = true;
    }
    EXPECT_EQ(vault("vault_get"), err("write_failed"));
    EXPECT_EQ(vault("vault_status"), err("write_failed"));
    EXPECT_EQ(vault("vault_put", R"(["t","u","s"])"), err("write_failed"));
    EXPECT_EQ(vault("vault_delete"), err("write_failed"));
    // Refusals that come before the lock keep their own codes.
    EXPECT_EQ(vault("vault_status", "[1]"), err("denied"));
    EXPECT_EQ(vault("vault_other"), err("unsupported"));
}

TEST_F(VaultTest, NamesOtherThanTheFourAreUnsupported) {
    EXPECT_EQ(vault("vault_other"), err("unsupported"));
    // Command names are matched with their case, and the fixture grants this one so that the vault
    // itself has to refuse it.
    EXPECT_EQ(vault("Vault_get"), err("unsupported"));
}

TEST_F(VaultTest, SetupRunsOnceAndRolesComeFromTheWholeIdentifier) {
    const auto first = app_->handle()->state<vault::VaultState>();
    // The second setup gets default options without the fake keychain. The state from the first
    // setup must survive, or later commands would lose the test's keyring.
    ASSERT_TRUE(vault::vault_setup(app_->handle(), {}));
    EXPECT_EQ(app_->handle()->state<vault::VaultState>(), first);
    ASSERT_TRUE(first->identity);
    // The account joins "prod" and the role, and the school identifier maps to the role "admin"
    // rather than to its own last word.
    EXPECT_EQ(first->identity->account(), "prod|admin");

    EXPECT_EQ(vault::role_for_identifier("com.ombrel.quillora.teacher"), "teacher");
    EXPECT_EQ(vault::role_for_identifier("com.ombrel.quillora.student"), "student");
    EXPECT_EQ(vault::role_for_identifier("com.ombrel.quillora.parent"), "parent");
    EXPECT_EQ(vault::role_for_identifier("com.ombrel.quillora.school"), "admin");
    // A missing letter, an added suffix, different capitals and an empty string all yield no role,
    // so neither a prefix nor a case-insensitive match will do.
    for (const char* other :
         {"com.ombrel.quillora.schoo", "com.ombrel.quillora.school.beta", "COM.ombrel.quillora.school", ""})
        EXPECT_FALSE(vault::role_for_identifier(other)) << other;
}

class VaultWithoutIdentityTest : public VaultTest {
  protected:
    // This identifier has no role, so the vault starts without an identity while the inherited
    // helpers work as before.
    void SetUp() override { start("com.ombrel.quillora.school.beta"); }
};

TEST_F(VaultWithoutIdentityTest, AnswersUnsupportedAfterTheArgumentsWereRead) {
    EXPECT_EQ(vault("vault_status"), status("unsupported", "none"));
    EXPECT_EQ(vault("vault_get"), err("unsupported"));
    EXPECT_EQ(vault("vault_delete"), err("unsupported"));
    EXPECT_EQ(vault("vault_put", R"(["t","u","s"])"), err("unsupported"));
    // With an identity this empty user id would be "write_failed". Here the missing identity is
    // noticed first, which shows that the id rule runs after it.
    EXPECT_EQ(vault("vault_put", R"(["t","","s"])"), err("unsupported"));  // the id rule needs an identity
    // The token rule belongs to reading the arguments, so a bad token is reported before the
    // missing identity is.
    EXPECT_EQ(vault("vault_put", R"(["t+","u","s"])"), err("write_failed"));
    EXPECT_EQ(vault("vault_status", R"({"a":1})"), err("denied"));
    EXPECT_EQ(keychain_calls(), 0u);
}

}  // namespace
}  // namespace quillora::testing
