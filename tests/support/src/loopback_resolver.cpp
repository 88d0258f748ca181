/*
 * Replaces the process-wide default GResolver with one that answers from a table of names, so code
 * resolving through GIO gets loopback addresses without DNS. The constructor creates the GObject,
 * fills its table and installs it; the destructor puts the previous default back. Forward lookups,
 * blocking or async, all end in lookup(), which also records the name asked for. The table and
 * that record sit in a State owned by the GObject and guarded by its mutex.
 */
#include "test_support/loopback_resolver.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace velmarin::test {

namespace {

// GObject casts between the two types by address, so parent has to stay first. GObject allocates
// this struct without running C++ constructors, hence a plain pointer that is filled in after
// g_object_new.
struct TestResolver {
    GResolver parent;
    LoopbackResolver::State* state;
};
struct TestResolverClass {
    GResolverClass parent;
};

GType testResolverType();

LoopbackResolver::State& stateOf(GResolver* resolver) {
    return *reinterpret_cast<TestResolver*>(resolver)->state;
}

// Returns a one-element list the caller must free, or null with error set. Matching ignores ASCII
// case: with "api.test" in the table, a query for "API.Test" finds it.
GList* lookup(GResolver* resolver, const char* hostname, GResolverNameLookupFlags flags,
              GError** error) {
    auto& state = stateOf(resolver);
    std::string name(hostname);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    std::string address;
    {
        // Names are recorded before the search, so misses show up in asked too. The address is
        // copied out, which lets the lock go before GIO is called.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.asked.push_back(name);
        auto it = state.names.find(name);
        if (it != state.names.end()) address = it->second;
    }
    GInetAddress* found =
        address.empty() ? nullptr : g_inet_address_new_from_string(address.c_str());
    if (found != nullptr) {
        // A family mismatch counts as not found: a name mapped to "::1" fails under IPV4_ONLY.
        // Default flags set neither bit and accept both families.
        const bool v6 = g_inet_address_get_family(found) == G_SOCKET_FAMILY_IPV6;
        if (((flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY) != 0 && v6) ||
            ((flags & G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY) != 0 && !v6)) {
            g_object_unref(found);
            found = nullptr;
        }
    }
    if (found == nullptr) {
        g_set_error(error, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                    "Error resolving “%s”: Name or service not known", hostname);
        return nullptr;
    }
    return g_list_append(nullptr, found);
}

// Lets the task free a list that nobody collected.
void freeAddresses(gpointer list) {
    g_resolver_free_addresses(static_cast<GList*>(list));
}

// The lookup itself runs at once in the calling thread; GTask then delivers the callback through
// the main context.
void lookupAsync(GResolver* resolver, const char* hostname, GResolverNameLookupFlags flags,
                 GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    GError* error = nullptr;
    GList* addresses = lookup(resolver, hostname, flags, &error);
    if (addresses != nullptr) {
        g_task_return_pointer(task, addresses, freeAddresses);
    } else {
        // The task takes ownership of the error, so it isn't freed here.
        g_task_return_error(task, error);
    }
    g_object_unref(task);
}

// Passes ownership of the list to the caller. For service and record lookups the task holds only
// an error, so this returns null.
GList* lookupFinish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

GList* byName(GResolver* r, const char* name, GCancellable*, GError** error) {
    return lookup(r, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, error);
}
void byNameAsync(GResolver* r, const char* name, GCancellable* c, GAsyncReadyCallback cb,
                 gpointer data) {
    lookupAsync(r, name, G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, c, cb, data);
}
GList* byNameWithFlags(GResolver* r, const char* name, GResolverNameLookupFlags flags,
                       GCancellable*, GError** error) {
    return lookup(r, name, flags, error);
}

void noServiceAsync(GResolver* r, const char*, GCancellable* c, GAsyncReadyCallback cb,
                    gpointer data) {
    GTask* task = g_task_new(r, c, cb, data);
    g_task_return_new_error(task, G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
                            "no service records on loopback");
    g_object_unref(task);
}
void noRecordsAsync(GResolver* r, const char* name, GResolverRecordType, GCancellable* c,
                    GAsyncReadyCallback cb, gpointer data) {
    noServiceAsync(r, name, c, cb, data);
}
void noAddressAsync(GResolver* r, GInetAddress*, GCancellable* c, GAsyncReadyCallback cb,
                    gpointer data) {
    noServiceAsync(r, nullptr, c, cb, data);
}
gchar* addressFinish(GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<gchar*>(g_task_propagate_pointer(G_TASK(result), error));
}

// Set in classInit so that finalize can chain up.
GObjectClass* parentClass = nullptr;

// The state goes with the resolver: a connection may hold it a while longer.
void finalize(GObject* object) {
    delete reinterpret_cast<TestResolver*>(object)->state;
    parentClass->finalize(object);
}

void classInit(gpointer klass, gpointer) {
    parentClass = static_cast<GObjectClass*>(g_type_class_peek_parent(klass));
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* c = static_cast<GResolverClass*>(klass);
    c->lookup_by_name = byName;
    c->lookup_by_name_async = byNameAsync;
    c->lookup_by_name_finish = lookupFinish;
    c->lookup_by_name_with_flags = byNameWithFlags;
    c->lookup_by_name_with_flags_async = lookupAsync;
    c->lookup_by_name_with_flags_finish = lookupFinish;
    c->lookup_service_async = noServiceAsync;
    c->lookup_service_finish = lookupFinish;
    c->lookup_records_async = noRecordsAsync;
    c->lookup_records_finish = lookupFinish;
    c->lookup_by_address_async = noAddressAsync;
    c->lookup_by_address_finish = addressFinish;
}

GType testResolverType() {
    // A type name can be registered only once per process; the static initialiser runs once even
    // with several threads.
    static GType type = g_type_register_static_simple(G_TYPE_RESOLVER, "VelmarinLoopbackResolver",
                                                      sizeof(TestResolverClass), classInit,
                                                      sizeof(TestResolver), nullptr, GTypeFlags(0));
    return type;
}

std::string checkedLoopback(const std::string& address) {
    std::unique_ptr<GInetAddress, decltype(&g_object_unref)> parsed(
        g_inet_address_new_from_string(address.c_str()), &g_object_unref);
    if (!parsed || !g_inet_address_get_is_loopback(parsed.get())) {
        throw std::invalid_argument("not a loopback address: " + address);
    }
    return address;
}

}  // namespace

LoopbackResolver::LoopbackResolver(std::map<std::string, std::string> names) {
    auto* resolver = static_cast<TestResolver*>(g_object_new(testResolverType(), nullptr));
    // Must come before add(), which reaches the table through this pointer.
    resolver->state = new State;
    resolver_ = &resolver->parent;
    for (auto& [name, address] : names)
        add(name, address);
    // This returns a reference that the destructor releases. Installing comes last, so no lookup
    // meets a half-filled table.
    previous_ = g_resolver_get_default();
    g_resolver_set_default(resolver_);
}

// Overlapping instances must be destroyed in reverse order, since each restores the default it
// found.
LoopbackResolver::~LoopbackResolver() {
    g_resolver_set_default(previous_);
    g_object_unref(previous_);
    g_object_unref(resolver_);
}

// Adding a name again replaces its address, and later lookups see the change.
void LoopbackResolver::add(std::string name, std::string address) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
    auto& state = stateOf(resolver_);
    std::lock_guard<std::mutex> lock(state.mutex);
    // The right side is evaluated first, so a rejected address leaves the table unchanged.
    state.names[std::move(name)] = checkedLoopback(address);
}

// Returns a copy in query order, lowercased and with repeats kept.
std::vector<std::string> LoopbackResolver::asked() const {
    auto& state = stateOf(resolver_);
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.asked;
}

}  // namespace velmarin::test
