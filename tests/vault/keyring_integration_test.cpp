// The vault against a real keyring daemon on a private session bus (see with_keyring.sh): the
// whole native side as run_app wires it, items written by another Secret Service client, a
// locked collection, no daemon, and a record that outlives the program.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/headless_app.h"
#include "tests/vault/bridge_run.h"

namespace quillora::testing {
namespace {

// Null when the variable is not set, so callers test for that before they compare.
const char* private_keyring_mode() {
    return std::getenv("QUILLORA_PRIVATE_KEYRING");
}

// Refuses to run against anything but the keyring that with_keyring.sh made.
void require_private_keyring(std::string_view mode) {
    const char* m = private_keyring_mode();
    // The null test has to stand first: comparing a string_view with a null pointer is undefined.
    ASSERT_TRUE(m != nullptr && mode == m) << "run through tests/vault/with_keyring.sh " << mode;
    // gnome-keyring keeps its files under HOME, so a HOME in the temporary directory shows that
    // the developer's own keyring is not the one in use.
    ASSERT_TRUE(std::string_view(std::getenv("HOME")).starts_with("/tmp/quillora-keyring."));
}

// Goes into a shell command line; without the inner quotes the shell would read the bar as a pipe.
constexpr const char* kItemAttributes = "service com.ombrel.quillora.school account 'prod|admin'";

// Another Secret Service client, with a schema of its own, writes the item's data.
void foreign_store(const std::string& bytes) {
    // libsecret stores the schema's name with the item, and this one is not the vault's. The vault
    // can therefore find the item only if it searches by service and account, not by schema name.
    // The entry with the null name ends the attribute list.
    static const SecretSchema kForeign = {
        "org.example.ForeignWriter",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    // The length is passed explicitly, so an empty string and trailing blanks are stored exactly
    // as given. The value holds its own copy of the bytes.
    SecretValue* value =
        secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    // The attribute names and values are a variable argument list that must end in nullptr.
    // Storing again under the same attributes replaces the item, so the loops below never pile up
    // several.
    const gboolean stored = secret_password_store_binary_sync(
        &kForeign, SECRET_COLLECTION_DEFAULT, "foreign", value, nullptr, &error, "service",
        "com.ombrel.quillora.school", "account", "prod|admin", nullptr);
    secret_value_unref(value);
    EXPECT_TRUE(stored) << (error ? error->message : "");
    if (error) g_error_free(error);
}

// Collects standard output only and drops the exit status, so callers judge a command by its text.
std::string run_capture(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Another program reads the item's data.
std::string foreign_lookup() {
    return run_capture(std::string("secret-tool lookup ") + kItemAttributes);
}

// True once the marker file exists. Nothing here removes it, so a prompt at any earlier point of
// the run still shows.
bool prompted() {
    return std::filesystem::exists(std::getenv("QUILLORA_PROMPT_MARKER"));
}

// Puts the kind of answer and its JSON into one value, so a single comparison checks both. The
// bridge's answer lines have the same shape.
Json answer_of(const shell::Answer& a) {
    return Json{{a.kind == shell::Answer::Kind::Error ? "err" : "ok", Json::parse(a.json)}};
}
Json err(const char* code) {
    return Json{{"err", {{"code", code}}}};
}
Json status(const char* state) {
    return Json{{"ok", {{"state", state}, {"backend", "keychain"}}}};
}

// Each test gets a new app, but the keyring behind it is outside the process and keeps its state.
// The round trip expects no item at its start, and the tests that lock the collection leave it
// locked, so the order of tests sharing one keyring matters.
class Keyring : public ::testing::Test {
  protected:
    // Arguments may be an object with named fields or an array by position: token, user id, school
    // id.
    Json vault(const std::string& command, const Json& args = Json::object()) {
        return answer_of(app_.call("plugin:vault|" + command, args));
    }
    HeadlessApp app_;
};

TEST_F(Keyring, PutGetStatusDeleteRoundTrip) {
    require_private_keyring("unlocked");
    // A missing item is a normal answer for status and delete, but an error for get.
    EXPECT_EQ(vault("vault_status"), status("absent"));
    EXPECT_EQ(vault("vault_get"), err("absent"));
    EXPECT_EQ(vault("vault_delete"), (Json{{"ok", {{"ok", true}, {"existed", false}}}}));
    EXPECT_EQ(vault("vault_put", {{"token", "tok-1.A_b"}, {"user_id", "用户 1"}, {"school_id", "校-9"}}),
              (Json{{"ok", {{"ok", true}}}}));
    const Json got = vault("vault_get");
    EXPECT_EQ(got["ok"]["token"], "tok-1.A_b");
    EXPECT_EQ(got["ok"]["user_id"], "用户 1");
    EXPECT_EQ(got["ok"]["school_id"], "校-9");
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // saved_at is in milliseconds, so the tolerance is one minute.
    EXPECT_NEAR(got["ok"]["saved_at"].get<double>(), static_cast<double>(now_ms), 60'000.0);
    EXPECT_EQ(vault("vault_status"), status("present"));

    // The item is an ordinary generic-password item that other Secret Service clients can read.
    const std::string stored = foreign_lookup();
    // Only the start is compared, because the time at the end differs on each run. This fixes the
    // version, the field order and that non-ASCII text is stored as plain UTF-8, not as escapes.
    EXPECT_TRUE(
        stored.starts_with(R"({"v":1,"token":"tok-1.A_b","user_id":"用户 1","school_id":"校-9","saved_at":)"))
        << stored;

    // Replaced in place, not added beside the old one.
    EXPECT_EQ(vault("vault_put", Json::array({"tok2", "u2", "s2"})), (Json{{"ok", {{"ok", true}}}}));
    EXPECT_EQ(vault("vault_get")["ok"]["token"], "tok2");
    EXPECT_EQ(vault("vault_delete"), (Json{{"ok", {{"ok", true}, {"existed", true}}}}));
    EXPECT_EQ(vault("vault_status"), status("absent"));
    // secret-tool prints nothing when no item matches. One delete was enough, so the second put
    // had left no extra item behind.
    EXPECT_EQ(foreign_lookup(), "");
    EXPECT_FALSE(prompted());

    // Every operation opened an encrypted session of its own and closed it again: the daemon
    // holds at most the last one, not one per call.
    const std::string sessions = run_capture(
        "gdbus introspect --session --dest org.freedesktop.secrets --object-path "
        "/org/freedesktop/secrets/session");
    std::size_t nodes = 0;
    // Moving one character past each hit keeps find from returning the same one again.
    for (std::size_t at = 0; (at = sessions.find("node ", at)) != std::string::npos; ++at) ++nodes;
    EXPECT_LE(nodes, 2u) << sessions;  // the parent node and perhaps the last session
}

TEST_F(Keyring, ItemsWrittenByAnotherProgramAreReadStrictly) {
    require_private_keyring("unlocked");
    const std::string good = R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":7})";
    // Each entry breaks one rule: no content, size, an extra key, the version, a negative time,
    // text after the object. The second is padded with blanks to 16385 bytes, one more than 16
    // KiB. Blanks after the object are accepted further down, so only the size can make it fail.
    const std::vector<std::string> corrupt = {
        "",
        good + std::string(16385 - good.size(), ' '),
        R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":7,"extra":1})",
        R"({"v":2,"token":"t","user_id":"u","school_id":"s","saved_at":7})",
        R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":-7})",
        good + " trailing",
    };
    for (const auto& bytes : corrupt) {
        SCOPED_TRACE(bytes.substr(0, 70));
        foreign_store(bytes);
        // The order of the three calls matters. Status reports the item as present without judging
        // its content, get finds it corrupt and removes it, and the second status sees that it is
        // gone.
        EXPECT_EQ(vault("vault_status"), status("present"));
        EXPECT_EQ(vault("vault_get"), err("corrupt"));
        EXPECT_EQ(vault("vault_status"), status("absent"));
    }
    // Whitespace around the object is no fault, and saved_at comes back as the stored 7, not as
    // the time of reading.
    for (const auto& bytes : {good + "   ", good + "\n", "\n\t " + good}) {
        foreign_store(bytes);
        EXPECT_EQ(vault("vault_get"),
                  (Json{{"ok", {{"token", "t"}, {"user_id", "u"}, {"school_id", "s"}, {"saved_at", 7}}}}));
    }
    EXPECT_FALSE(prompted());
}

// Uses no fixture, because each run_bridge call starts a process of its own: the first writes the
// record and ends, and the second can have it only from the keyring.
TEST(KeyringAcrossRuns, TheRecordOutlivesTheProgram) {
    require_private_keyring("unlocked");
    const auto first = run_bridge(
        {R"({"cmd":"plugin:vault|vault_put","args":{"token":"kept.across-runs","user_id":"u-7","school_id":"s-8"}})"});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], (Json{{"ok", {{"ok", true}}}}));
    // Null arguments must work like an empty object for a command that needs none.
    const auto second = run_bridge({
        R"({"cmd":"plugin:vault|vault_status","args":{}})",
        R"({"cmd":"plugin:vault|vault_get","args":null})",
    });
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0], (Json{{"ok", {{"state", "present"}, {"backend", "keychain"}}}}));
    EXPECT_EQ(second[1]["ok"]["token"], "kept.across-runs");
    EXPECT_EQ(second[1]["ok"]["user_id"], "u-7");
    EXPECT_EQ(second[1]["ok"]["school_id"], "s-8");
}

// The daemon goes away and comes back: meanwhile the vault answers locked, and the record is
// still there afterwards (a daemon failure never counts as an unreadable item).
TEST_F(Keyring, ADaemonThatGoesAwayCostsNoRecord) {
    require_private_keyring("unlocked");
    ASSERT_EQ(vault("vault_put", Json::array({"survives", "u", "s"})), (Json{{"ok", {{"ok", true}}}}));
    // kill returns before the daemon is gone, so the loop asks the bus until nobody owns the name.
    // Without that wait the next calls could still reach the old daemon. A failed kill makes the
    // whole command fail and stops the test.
    ASSERT_EQ(
        std::system(
            "kill \"$(cat \"$QUILLORA_KEYRING_PID_FILE\")\" && "
            "while gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
            "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true; "
            "do sleep 0.05; done"),
        0);
    EXPECT_EQ(vault("vault_status"), status("locked"));
    EXPECT_EQ(vault("vault_get"), err("locked"));
    // The put and the delete must fail outright: the last check finds the first token, so neither
    // may take effect later.
    EXPECT_EQ(vault("vault_put", Json::array({"replaced", "u", "s"})), err("locked"));
    EXPECT_EQ(vault("vault_delete"), err("locked"));

    // The password goes in through printf, which adds no newline that would become part of it. The
    // new process number replaces the old one in the file, and gdbus waits up to 20 seconds for
    // the name to appear.
    ASSERT_EQ(
        std::system("(printf quillora-test | gnome-keyring-daemon --foreground --unlock --components=secrets "
                    ">/dev/null 2>&1 & echo $! > \"$QUILLORA_KEYRING_PID_FILE\") && "
                    "gdbus wait --session --timeout 20 org.freedesktop.secrets"),
        0);
    // The same app object answers again, so the vault recovers without a restart.
    EXPECT_EQ(vault("vault_get")["ok"]["token"], "survives");
}

// The login collection locked: answers come at once, nothing is unlocked, nobody is asked.
TEST_F(Keyring, LockedCollectionAnswersLockedWithoutPrompting) {
    require_private_keyring("unlocked");
    ASSERT_EQ(vault("vault_put", Json::array({"before-lock", "u", "s"})), (Json{{"ok", {{"ok", true}}}}));
    const std::string locked = run_capture(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
    // The Lock call returns the paths it locked. Without this check, a call that locked nothing
    // would show up only as confusing failures below.
    ASSERT_NE(locked.find("collection/login"), std::string::npos) << locked;

    // An item that exists in a locked collection is reported as locked, not as present, and the
    // put may not replace it.
    EXPECT_EQ(vault("vault_status"), status("locked"));
    EXPECT_EQ(vault("vault_get"), err("locked"));
    EXPECT_EQ(vault("vault_put", Json::array({"after-lock", "u", "s"})), err("locked"));
    EXPECT_EQ(vault("vault_delete"), err("locked"));
    EXPECT_FALSE(prompted());
}

TEST_F(Keyring, LockedCollectionRefusesANewItemWithoutPrompting) {
    require_private_keyring("unlocked");
    run_capture(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
    // There is no item this time. The search finds nothing even while the collection is locked, so
    // status says absent; only the put, which has to write into the collection, meets the lock.
    EXPECT_EQ(vault("vault_status"), status("absent"));
    EXPECT_EQ(vault("vault_put", Json::array({"new", "u", "s"})), err("locked"));
    EXPECT_FALSE(prompted());
}

TEST_F(Keyring, WithoutAKeyringDaemonEveryCommandAnswersLocked) {
    const char* mode = private_keyring_mode();
    // Either mode will do, so the check is made here and not through require_private_keyring,
    // which takes a single one.
    ASSERT_TRUE(mode != nullptr &&
                (std::string_view(mode) == "nodaemon" || std::string_view(mode) == "nobus"));
    // One clock covers all four commands. The usual D-Bus call timeout is 25 seconds, so even one
    // command that waited it out would break the limit of 10.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vault("vault_status"), status("locked"));
    EXPECT_EQ(vault("vault_get"), err("locked"));
    EXPECT_EQ(vault("vault_put", Json::array({"t", "u", "s"})), err("locked"));
    EXPECT_EQ(vault("vault_delete"), err("locked"));
    // Refused at once, not after a bus timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quillora::testing
