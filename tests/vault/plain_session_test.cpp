// A Secret Service that offers only the plain (unencrypted) transfer of secrets: the keyring layer
// refuses it before any item is searched, read or written. Runs on a private bus without a
// keyring daemon (with_keyring.sh nodaemon); the stand-in service lives in this process.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/headless_app.h"

namespace quillora::testing {
namespace {

// GDBus checks incoming calls against this description and answers undeclared methods itself,
// without calling on_call. The methods for searching and reading are therefore declared although
// they only fail, so that an attempt to use them is recorded. run() takes the two interfaces by
// position, so their order matters.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/>
      <arg name="collection" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/>
      <arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
</node>)";

// Answers OpenSession only for "plain"; records every method called.
class PlainOnlySecretService {
  public:
    // Starts the service thread and blocks until it reports whether it got a reply to its name
    // request, so the app under test is not created too early. The promise lives in this
    // constructor's frame, so run() must not use it once the value is set.
    PlainOnlySecretService() {
        std::promise<bool> owned;
        auto ready = owned.get_future();
        thread_ = std::thread([this, &owned] { run(owned); });
        EXPECT_TRUE(ready.get());
    }
    ~PlainOnlySecretService() {
        // Hands the quit to the service's own context, so that it is the loop's thread that ends
        // the loop. G_SOURCE_REMOVE makes the callback run once.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // The thread uses the members until it ends, so it has to be joined before they are
        // destroyed.
        thread_.join();
    }
    std::vector<std::string> calls() {
        // Returns a copy made under the lock, since on_call adds to the list from the service
        // thread.
        std::lock_guard lock(mu_);
        return calls_;
    }

  private:
    static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<PlainOnlySecretService*>(self_ptr);
        {
            // Recorded before any decision, so refused calls are in the list too. The lock is
            // released before the answer is sent.
            std::lock_guard lock(self->mu_);
            self->calls_.push_back(method);
        }
        if (std::string_view(method) == "Close")
            return g_dbus_method_invocation_return_value(invocation, nullptr);
        if (std::string_view(method) == "OpenSession") {
            const char* algorithm = nullptr;
            GVariant* input = nullptr;
            // The & borrows the string from params, so it is not freed, while the variant comes
            // with a reference of its own that has to be released.
            g_variant_get(params, "(&sv)", &algorithm, &input);
            g_variant_unref(input);
            if (std::string_view(algorithm) == "plain") {
                // The path returned is the session object registered in run(), so that the
                // client's later Close has somewhere to go.
                return g_dbus_method_invocation_return_value(
                    invocation,
                    g_variant_new("(vo)", g_variant_new_string(""), "/org/freedesktop/secrets/session/1"));
            }
            // This error name means that the algorithm is not offered, which leaves a client free
            // to ask again with another one, such as plain.
            return g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.NotSupported", "only plain");
        }
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "not here");
    }
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GError**, gpointer) {
        // An empty list of object paths. Collections is the only property declared, so its name
        // needs no check.
        return g_variant_new_objv(nullptr, 0);
    }

    void run(std::promise<bool>& owned) {
        // GDBus delivers method calls to the context that was the thread's default when the object
        // was registered. This one must be pushed before the registrations below; otherwise the
        // calls would go to the global default context, which this thread does not run.
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        // Opens a connection of its own instead of the process-wide shared one, so the service and
        // the app talk over the bus as two separate peers. The message bus flag makes GDBus
        // introduce itself to the bus, which is needed before a name can be requested.
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // The promise is set on this path too, or the constructor would wait forever.
        if (bus == nullptr) {
            g_error_free(error);
            owned.set_value(false);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
        // Both objects are registered before the name is requested, so whoever sees the name also
        // finds them.
        g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_connection_register_object(bus, "/org/freedesktop/secrets/session/1", node->interfaces[1],
                                          &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // context_ and loop_ are set by now, so the thread that built the object may read them
        // once its get() returns.
        owned.set_value(reply != nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        // Calls that arrive before this point wait in the context and are answered once the loop
        // runs. The cleanup after it has to be on this thread, because the context was pushed
        // here.
        g_main_loop_run(loop_);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Started in the constructor's body, when the members below are already initialised. Started
    // from an initialiser, run() could set context_ and loop_ and then have them reset to null.
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::mutex mu_;
    std::vector<std::string> calls_;
};

TEST(PlainSecretService, IsRefusedBeforeAnyItemIsTouched) {
    const char* mode = std::getenv("QUILLORA_PRIVATE_KEYRING");
    ASSERT_TRUE(mode != nullptr && std::string_view(mode) == "nodaemon")
        << "run through with_keyring.sh nodaemon";
    // Declared before the app, so it exists when the app first looks for a keyring and is
    // destroyed after it.
    PlainOnlySecretService service;
    HeadlessApp app;
    const auto answer = [&](const std::string& command, const Json& args) {
        const shell::Answer a = app.call("plugin:vault|" + command, args);
        return Json{{a.kind == shell::Answer::Kind::Error ? "err" : "ok", Json::parse(a.json)}};
    };
    // The refusal reads as denied for status and get but as write_failed for put and delete. None
    // of them says locked, which is the answer when there is no daemon.
    EXPECT_EQ(answer("vault_status", Json::object()), (Json{{"err", {{"code", "denied"}}}}));
    EXPECT_EQ(answer("vault_get", Json::object()), (Json{{"err", {{"code", "denied"}}}}));
    EXPECT_EQ(answer("vault_put", Json::array({"secret-token", "u", "s"})),
              (Json{{"err", {{"code", "write_failed"}}}}));
    EXPECT_EQ(answer("vault_delete", Json::object()), (Json{{"err", {{"code", "write_failed"}}}}));

    const auto calls = service.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "OpenSession"), calls.end());
    // A recorded SearchItems, ReadAlias or GetSecrets would mean that the app went on over a plain
    // session.
    for (const auto& c : calls) EXPECT_TRUE(c == "OpenSession" || c == "Close") << c;
}

}  // namespace
}  // namespace quillora::testing
