// Generic-password items over the Secret Service (libsecret on the session bus).
//
// An item is named by the attributes "service" and "account"; what else its writer stored with
// it (a schema name, a label) does not take part in the match, so an item written by another
// Secret Service client with the same two attributes is the same item.
//
// Nothing here ever asks the user: searches do not unlock, a locked item or collection answers
// kInteractionNotAllowed at once, and the service object refuses every prompt the daemon offers.
// Secrets travel only over an encrypted session; a daemon that offers only the plain transfer
// is refused. Failures of the bus or the daemon are never reported as undecodable data: the
// vault deletes an item it finds undecodable, and a daemon hiccup must not cost the user the
// session.
// The session's object path (to close it) is in the part of the API that libsecret still calls
// subject to change; it has been stable since libsecret 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "platform/glib_handles.h"
#include "platform/keychain.h"

namespace quillora::platform {
namespace {

namespace ks = keychain_status;

// ---- RAII for the libsecret handles (the GLib ones are platform/glib_handles.h) -----------

using ErrorPtr = GErrorPtr;
using AttributesPtr = GHashTablePtr;
using ItemListPtr = GObjectListPtr;

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// The GError out-parameter of one call, owned.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    ~ErrorSlot() {
        if (raw_ != nullptr) g_error_free(raw_);
    }
    const GError* get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

  private:
    GError* raw_ = nullptr;
};

// ---- A service object that never prompts --------------------------------------------------

GQuark no_prompt_quark() {
    return g_quark_from_static_string("quillora-keychain-no-prompt");
}
constexpr const char* kPromptRefused = "the keyring asked for the user; this application never prompts";

struct QuilloraNoPromptService {
    SecretService parent;
};
struct QuilloraNoPromptServiceClass {
    SecretServiceClass parent_class;
};

G_DEFINE_TYPE(QuilloraNoPromptService, quillora_no_prompt_service, SECRET_TYPE_SERVICE)

// Tells the daemon that the prompt it made will not be shown, so it does not linger.
void dismiss(SecretPrompt* prompt) {
    g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                      nullptr, nullptr);
}

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                             GError** error) {
    dismiss(prompt);
    g_set_error_literal(error, no_prompt_quark(), 1, kPromptRefused);
    return nullptr;
}

void refuse_prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType*, GCancellable*,
                         GAsyncReadyCallback callback, gpointer user_data) {
    dismiss(prompt);
    g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(&refuse_prompt_async),
                            no_prompt_quark(), 1, "%s", kPromptRefused);
}

GVariant* refuse_prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void quillora_no_prompt_service_class_init(QuilloraNoPromptServiceClass* klass) {
    klass->parent_class.prompt_sync = refuse_prompt_sync;
    klass->parent_class.prompt_async = refuse_prompt_async;
    klass->parent_class.prompt_finish = refuse_prompt_finish;
}

void quillora_no_prompt_service_init(QuilloraNoPromptService*) {}

// ---- Statuses ------------------------------------------------------------------------------

// The status of a failed call on an open service.
KeychainStatus status_of(const GError* error) {
    if (error->domain == no_prompt_quark()) return ks::kInteractionNotAllowed;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return ks::kInteractionNotAllowed;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return ks::kItemNotFound;
            case SECRET_ERROR_ALREADY_EXISTS:
                return ks::kDuplicateItem;
            default:
                return ks::kInternal;
        }
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return ks::kNotAvailable;
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
                return ks::kNoAccess;
            default:
                return ks::kInternal;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CANCELLED:
                return ks::kUserCanceled;
            case G_IO_ERROR_CLOSED:
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_NOT_CONNECTED:
                return ks::kNotAvailable;
            case G_IO_ERROR_PERMISSION_DENIED:
                return ks::kNoAccess;
            default:
                return ks::kInternal;
        }
    }
    return ks::kInternal;
}

// ---- The item layer ------------------------------------------------------------------------

constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";

const SecretSchema kGenericPassword = {
    "com.ombrel.quillora.GenericPassword",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kAccountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

// The algorithm name of the one transfer that is not encrypted.
constexpr std::string_view kPlainAlgorithm = "plain";

// An open service with an encrypted session, or the status that stands for why there is none.
// The daemon keeps a session until its client leaves the bus, and libsecret never closes one, so
// the session is closed here when the operation is over.
class Session {
  public:
    static Session open() {
        ErrorSlot error;
        GObjectPtr<SecretService> service(secret_service_open_sync(quillora_no_prompt_service_get_type(),
                                                                   nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                                   nullptr, error.out()));
        // No bus, no daemon, no session: the keyring cannot be reached now.
        if (!service) return Session(nullptr, error ? ks::kNotAvailable : ks::kInternal);
        const char* algorithms = secret_service_get_session_algorithms(service.get());
        // Session material is never sent over the bus in the clear.
        const bool encrypted = algorithms != nullptr && std::string_view(algorithms) != kPlainAlgorithm;
        return Session(std::move(service), encrypted ? ks::kSuccess : ks::kInternal);
    }

    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    ~Session() {
        if (!service_) return;
        const char* path = secret_service_get_session_dbus_path(service_.get());
        if (path == nullptr) return;
        // Nothing waits for the reply: the session is of no further use either way.
        g_dbus_connection_call(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get())),
                               g_dbus_proxy_get_name(G_DBUS_PROXY(service_.get())), path,
                               "org.freedesktop.Secret.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }

    // Usable only when status() is kSuccess.
    SecretService* service() const { return service_.get(); }
    KeychainStatus status() const { return status_; }

  private:
    Session(GObjectPtr<SecretService> service, KeychainStatus status)
        : service_(std::move(service)), status_(status) {}
    GObjectPtr<SecretService> service_;
    KeychainStatus status_ = ks::kSuccess;
};

// The items that match the query. Nothing is unlocked: when any of them is locked the search
// answers kInteractionNotAllowed.
struct Search {
    ItemListPtr items;
    KeychainStatus status = ks::kSuccess;
};

Search search(SecretService* service, const GenericPasswordQuery& query) {
    const std::string svc(query.service);
    const std::string account(query.account);
    AttributesPtr attributes(secret_attributes_build(&kGenericPassword, kServiceAttribute, svc.c_str(),
                                                     kAccountAttribute, account.c_str(), nullptr));
    if (!attributes) return {nullptr, ks::kInternal};
    ErrorSlot error;
    ItemListPtr items(secret_service_search_sync(service, &kGenericPassword, attributes.get(),
                                                 SECRET_SEARCH_ALL, nullptr, error.out()));
    if (error) return {nullptr, status_of(error.get())};
    if (!items) return {nullptr, ks::kItemNotFound};
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return {nullptr, ks::kInteractionNotAllowed};
    }
    return {std::move(items), ks::kSuccess};
}

// A secret value that lends the caller's bytes to libsecret without a copy. libsecret encrypts
// them for the session; `lent` turns false when its last reference is gone.
class LentValue {
  public:
    explicit LentValue(std::span<const unsigned char> data)
        : value_(secret_value_new_full(const_cast<gchar*>(reinterpret_cast<const gchar*>(data.data())),
                                       static_cast<gssize>(data.size()), "application/octet-stream",
                                       &LentValue::returned)) {}
    LentValue(const LentValue&) = delete;
    LentValue& operator=(const LentValue&) = delete;
    SecretValue* get() const { return value_.get(); }

  private:
    // Called with the lent pointer when libsecret drops the value: nothing is freed, the bytes
    // belong to the caller, who scrubs them.
    static void returned(gpointer) {}
    SecretValuePtr value_;
};

// Fills `result` with a copy of exactly the item's bytes.
KeychainStatus read_secret(SecretItem* item, KeychainResult& result) {
    ErrorSlot error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out())) return status_of(error.get());
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) return ks::kInternal;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    result.type = KeychainResult::Type::Data;
    result.data = SecretBuffer::copy_of({reinterpret_cast<const unsigned char*>(bytes),
                                         bytes == nullptr ? 0 : static_cast<std::size_t>(length)});
    return ks::kSuccess;
}

class SecretServiceKeychain final : public Keychain {
  public:
    KeychainStatus copy_matching(const GenericPasswordQuery& query, KeychainResult& result) override {
        result = KeychainResult{};
        const Session s = Session::open();
        if (s.status() != ks::kSuccess) return s.status();
        Search found = search(s.service(), query);
        if (found.status != ks::kSuccess) return found.status;
        return read_secret(SECRET_ITEM(found.items->data), result);
    }

    KeychainStatus update(const GenericPasswordQuery& query, std::span<const unsigned char> data) override {
        const Session s = Session::open();
        if (s.status() != ks::kSuccess) return s.status();
        Search found = search(s.service(), query);
        if (found.status != ks::kSuccess) return found.status;
        LentValue value(data);
        for (GList* l = found.items.get(); l != nullptr; l = l->next) {
            ErrorSlot error;
            if (!secret_item_set_secret_sync(SECRET_ITEM(l->data), value.get(), nullptr, error.out())) {
                return status_of(error.get());
            }
        }
        return ks::kSuccess;
    }

    KeychainStatus add(const GenericPasswordQuery& query, std::span<const unsigned char> data) override {
        const Session s = Session::open();
        if (s.status() != ks::kSuccess) return s.status();
        const Search found = search(s.service(), query);
        if (found.status == ks::kSuccess) return ks::kDuplicateItem;
        if (found.status != ks::kItemNotFound) return found.status;

        ErrorSlot error;
        GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            s.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (error) return status_of(error.get());
        // No default collection: making one would ask the user for a password.
        if (!collection) return ks::kNotAvailable;
        if (secret_collection_get_locked(collection.get())) return ks::kInteractionNotAllowed;

        const std::string svc(query.service);
        const std::string account(query.account);
        AttributesPtr attributes(secret_attributes_build(&kGenericPassword, kServiceAttribute, svc.c_str(),
                                                         kAccountAttribute, account.c_str(), nullptr));
        if (!attributes) return ks::kInternal;
        LentValue value(data);
        GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &kGenericPassword,
                                                            attributes.get(), svc.c_str(), value.get(),
                                                            SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
        if (!item) return error ? status_of(error.get()) : ks::kInternal;
        return ks::kSuccess;
    }

    KeychainStatus remove(const GenericPasswordQuery& query) override {
        const Session s = Session::open();
        if (s.status() != ks::kSuccess) return s.status();
        Search found = search(s.service(), query);
        if (found.status != ks::kSuccess) return found.status;
        for (GList* l = found.items.get(); l != nullptr; l = l->next) {
            ErrorSlot error;
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, error.out())) {
                const KeychainStatus status = status_of(error.get());
                if (status != ks::kItemNotFound) return status;  // gone already: that is what was asked
            }
        }
        return ks::kSuccess;
    }
};

}  // namespace

std::unique_ptr<Keychain> make_secret_service_keychain() {
    return std::make_unique<SecretServiceKeychain>();
}

}  // namespace quillora::platform
