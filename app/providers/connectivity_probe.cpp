/*
 * Checks step by step whether a host can be reached and reports where the path breaks. A run tests
 * for IPv6, compares the system's name resolution with that of an HTTP resolver, then probes the
 * host over IPv4 and, where available, IPv6. Each probe goes through resolve, connect,
 * tlsHandshake and httpResponse in order, hands the result of one step to the next and stops at
 * the first failure. Small wrappers turn GIO's callback pairs into futures that throw GioError,
 * and Limit cancels calls that take too long.
 */
#include "app/providers/connectivity_probe.h"

#include <cxxabi.h>
#include <gio/gio.h>

#include <cstdlib>
#include <typeinfo>

#include "app/providers/version_providers.h"
#include "app/services/diagnostics/probe_readers.h"
#include "toolkit/async/combinators.h"
#include "toolkit/async/gio.h"
#include "toolkit/net/url.h"

namespace velmarin::services::diagnostics {

namespace {

using async::Future;
using async::GioError;

// Takes over one reference the caller already owns, without adding another. A borrowed object
// needs g_object_ref first, or it is released once too often.
template <class T>
std::shared_ptr<T> adopt(T* object) {
    return std::shared_ptr<T>(object, [](T* o) {
        // A shared_ptr with its own deleter runs it for a null pointer too, and g_object_unref
        // does not accept null.
        if (o != nullptr) g_object_unref(o);
    });
}

// A time limit on the Clock that cancels the calls given its cancellable.
class Limit {
public:
    Limit(async::Clock& clock, async::Duration after)
        : cancellable_(adopt(g_cancellable_new())), fired_(std::make_shared<bool>(false)) {
        // The callback owns shares of the flag and the cancellable, not a pointer to the Limit, so
        // it stays valid whatever happens to the Limit. The flag is set before the cancel, so code
        // woken by the cancellation already finds fired() true.
        timer_ = clock.startTimer(after, [c = cancellable_, fired = fired_] {
            *fired = true;
            g_cancellable_cancel(c.get());
        });
    }
    GCancellable* get() const { return cancellable_.get(); }
    bool fired() const { return *fired_; }

private:
    std::shared_ptr<GCancellable> cancellable_;
    std::shared_ptr<bool> fired_;
    async::Timer timer_;
};

std::string typeName(const std::exception& e) {
    int status = 0;
    // The demangled name is allocated with malloc and has to be freed here. When demangling fails,
    // the raw type name is used; free accepts the null pointer.
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name != nullptr ? name : typeid(e).name();
    std::free(name);
    return out;
}

// GIO puts the system's own message last ("Could not connect to x: Connection
// refused").
std::string systemMessage(const std::string& message) {
    // Searches from the end, so with several colons only the last part remains: "a: b: c" gives
    // "c". The 2 skips the colon and the space; a message without them is returned whole.
    const std::size_t at = message.rfind(": ");
    return at == std::string::npos ? message : message.substr(at + 2);
}

// Reduces an error to the short text shown for a hop. The limit that bounded the failed call must
// be passed along, since GIO reports an expired limit merely as a cancelled operation.
std::string brief(std::exception_ptr error, const Limit& limit) {
    try {
        std::rethrow_exception(error);
    } catch (const GioError& e) {
        // A cancellation counts as a timeout only if this limit caused it. The next test covers
        // timeouts that GIO or the system reports by itself.
        if (e.cancelled() && limit.fired()) return "timed out";
        if (e.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return "timed out";
        // Certificate and protocol failures in this domain share one text, so the check has to
        // come before the general message.
        if (e.domain() == G_TLS_ERROR) return "TLS handshake failed";
        return systemMessage(e.what());
    } catch (const async::TimeoutError&) {
        return "timed out";
    } catch (const std::exception& e) {
        // Other exceptions are named by their type, and their message is left out.
        return typeName(e);
    } catch (...) {
    }
    return "unknown error";
}

using AddressList = std::shared_ptr<GList>;

// The list owns its addresses and frees them together with itself, so an address that is to
// outlive the list needs its own reference.
AddressList adoptAddresses(GList* list) {
    return AddressList(list, [](GList* l) { g_resolver_free_addresses(l); });
}

Future<AddressList> lookup(std::string host, GResolverNameLookupFlags flags,
                           GCancellable* cancellable) {
    auto resolver = adopt(g_resolver_get_default());
    // The start function captures the locals by reference, so it has to run before this function
    // returns. The same holds for the other wrappers below.
    return async::gioCall<AddressList>(
        [&](GAsyncReadyCallback done, gpointer data) {
            g_resolver_lookup_by_name_with_flags_async(resolver.get(), host.c_str(), flags,
                                                       cancellable, done, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GList* list =
                g_resolver_lookup_by_name_with_flags_finish(G_RESOLVER(source), result, &error);
            if (error != nullptr) throw GioError::take(error);
            return adoptAddresses(list);
        });
}

std::shared_ptr<GSocketClient> plainClient() {
    auto client = adopt(g_socket_client_new());
    // The check is about the direct path: no proxy in between.
    g_socket_client_set_enable_proxy(client.get(), FALSE);
    return client;
}

// The returned connection carries a reference that passes to the caller; connectTo hands it
// straight to adopt.
GSocketConnection* finishConnect(GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    GSocketConnection* c = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, &error);
    if (error != nullptr) throw GioError::take(error);
    return c;
}

// The target may be a finished socket address, which is connected to as it is, or a network
// address, whose name GIO resolves as part of the connect, trying the addresses found.
Future<std::shared_ptr<GSocketConnection>> connectTo(GSocketConnectable* target,
                                                     GCancellable* cancellable) {
    auto client = plainClient();
    return async::gioCall<std::shared_ptr<GSocketConnection>>(
        [&](GAsyncReadyCallback done, gpointer data) {
            g_socket_client_connect_async(client.get(), target, cancellable, done, data);
        },
        [](GObject* source, GAsyncResult* result) { return adopt(finishConnect(source, result)); });
}

// The certificate is verified during this call, so a rejected one surfaces here as a G_TLS_ERROR.
Future<void> handshake(GTlsConnection* tls, GCancellable* cancellable) {
    return async::gioCall<void>(
        [&](GAsyncReadyCallback done, gpointer data) {
            g_tls_connection_handshake_async(tls, G_PRIORITY_DEFAULT, cancellable, done, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &error);
            if (error != nullptr) throw GioError::take(error);
        });
}

// GIO does not copy the bytes: the string must stay alive and unchanged until the returned future
// completes. The probe ensures this by keeping its request in a local across the await.
Future<void> writeAll(GOutputStream* out, const std::string& bytes, GCancellable* cancellable) {
    return async::gioCall<void>(
        [&](GAsyncReadyCallback done, gpointer data) {
            g_output_stream_write_all_async(out, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT,
                                            cancellable, done, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
            if (error != nullptr) throw GioError::take(error);
        });
}

Future<void> flush(GOutputStream* out, GCancellable* cancellable) {
    return async::gioCall<void>(
        [&](GAsyncReadyCallback done, gpointer data) {
            g_output_stream_flush_async(out, G_PRIORITY_DEFAULT, cancellable, done, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            g_output_stream_flush_finish(G_OUTPUT_STREAM(source), result, &error);
            if (error != nullptr) throw GioError::take(error);
        });
}

// The next bytes, empty at the end.
Future<std::string> readSome(GInputStream* in, std::size_t most, GCancellable* cancellable) {
    return async::gioCall<std::string>(
        [&](GAsyncReadyCallback done, gpointer data) {
            g_input_stream_read_bytes_async(in, most, G_PRIORITY_DEFAULT, cancellable, done, data);
        },
        [](GObject* source, GAsyncResult* result) {
            GError* error = nullptr;
            GBytes* bytes =
                g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
            if (error != nullptr) throw GioError::take(error);
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            // An empty GBytes may have a null data pointer, hence the fallback. The bytes are
            // copied before the unref, which can free them.
            std::string out(data != nullptr ? data : "", size);
            g_bytes_unref(bytes);
            return out;
        });
}

// Closes in the background; the stream is held until that is done and a
// failure to close is of no interest.
void closeQuietly(const std::shared_ptr<GIOStream>& stream) {
    if (!stream) return;
    g_object_ref(stream.get());
    // No cancellable is given, because that of the step may already be cancelled by its limit and
    // would abort the close. The reference taken above is released in the callback.
    g_io_stream_close_async(
        stream.get(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            g_io_stream_close_finish(G_IO_STREAM(source), result, nullptr);
            g_object_unref(source);
        },
        nullptr);
}

std::string addressText(GInetAddress* address) {
    gchar* text = g_inet_address_to_string(address);
    std::string out(text);
    g_free(text);
    return out;
}

// The steps of one probe, timed one after another by a stopwatch on the Clock.
struct Stopwatch {
    explicit Stopwatch(async::Clock& c) : clock(c), mark(c.now()) {}
    // Returns the time since the previous lap and starts the next one from the same reading, so no
    // time is lost between laps. With laps at 40 ms and 100 ms after the start, the results are 40
    // and 60.
    async::Duration lap() {
        const async::WallTime now = clock.now();
        auto elapsed = std::chrono::duration_cast<async::Duration>(now - mark);
        mark = now;
        return elapsed;
    }
    async::Clock& clock;
    async::WallTime mark;
};

// Collects the hops in order. ok and fail each take one lap, so they must be called right after
// their step and once per step, or the time is charged to the wrong hop.
struct ProbeRun {
    ProbeResult result;
    Stopwatch watch;

    void ok(Hop hop, std::optional<std::string> detail = std::nullopt) {
        result.hops.push_back({hop, HopOutcome::ok, watch.lap(), std::move(detail)});
    }
    ProbeResult fail(Hop hop, std::string detail) {
        result.hops.push_back({hop, HopOutcome::failed, watch.lap(), std::move(detail)});
        // Relies on the Hop values being declared in the order of the steps. After a failure at
        // connect, resolve keeps its ok and the hops after connect are added as skipped.
        for (Hop h : kHops)
            if (h > hop) result.hops.push_back(HopResult::skippedAt(h));
        return result;
    }
};

// The parameters are taken by value so that they live in the coroutine frame across the awaits.
// The Stopwatch and each Limit use the clock by reference, which the shared pointer held here
// keeps valid.
Future<ProbeResult> probeImpl(std::shared_ptr<async::Clock> clock, ProbeSettings settings,
                              std::string host, AddressFamily family) {
    ProbeRun run{{}, Stopwatch(*clock)};
    const async::Duration limit = ConnectivityProbe::kHopLimit;

    // resolve: GIO answers "not found" for a name without addresses of the
    // family, which is what an empty answer means here.
    std::shared_ptr<GInetAddress> address;
    {
        // Each step gets a fresh limit, so the four steps together may take about four times
        // kHopLimit. Its block ends only after brief has asked whether it fired.
        Limit bound(*clock, limit);
        std::exception_ptr failure;
        try {
            Future<AddressList> resolving =
                lookup(host,
                       family == AddressFamily::ipv4 ? G_RESOLVER_NAME_LOOKUP_FLAGS_IPV4_ONLY
                                                     : G_RESOLVER_NAME_LOOKUP_FLAGS_IPV6_ONLY,
                       bound.get());
            AddressList found = co_await resolving;
            // Only the first address is probed. The list still owns it, so adopt is given an extra
            // reference.
            if (found && found.get() != nullptr)
                address = adopt(G_INET_ADDRESS(g_object_ref(found.get()->data)));
        } catch (const GioError& e) {
            // Not found is left out of failure: address then stays empty and the result says "no A
            // record" or "no AAAA record" instead of a resolver message.
            if (!e.matches(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND))
                failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_return run.fail(Hop::resolve, brief(failure, bound));
        if (!address) {
            co_return run.fail(Hop::resolve,
                               family == AddressFamily::ipv4 ? "no A record" : "no AAAA record");
        }
    }
    // Stored before the later steps, so that a probe failing at one of them still shows which
    // address it tried.
    run.result.address = addressText(address.get());
    run.ok(Hop::resolve);

    // connect
    std::shared_ptr<GSocketConnection> connection;
    {
        Limit bound(*clock, limit);
        std::exception_ptr failure;
        try {
            // Connects to the address just resolved rather than to the name. This keeps the family
            // under test and keeps a second lookup out of the connect time.
            auto target = adopt(g_inet_socket_address_new(address.get(), settings.port));
            Future<std::shared_ptr<GSocketConnection>> connecting =
                connectTo(G_SOCKET_CONNECTABLE(target.get()), bound.get());
            connection = co_await connecting;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) co_return run.fail(Hop::connect, brief(failure, bound));
    }
    run.ok(Hop::connect);

    // tlsHandshake, with the host name for name indication and the check of
    // the certificate
    std::shared_ptr<GIOStream> tls;
    {
        Limit bound(*clock, limit);
        std::exception_ptr failure;
        try {
            auto identity = adopt(g_network_address_new(host.c_str(), settings.port));
            GError* error = nullptr;
            tls = adopt(g_tls_client_connection_new(G_IO_STREAM(connection.get()),
                                                    G_SOCKET_CONNECTABLE(identity.get()), &error));
            // Has to come before the handshake setup, as tls is null when creation failed. Past
            // this point error is null again and can be reused.
            if (error != nullptr) throw GioError::take(error);
            // A CA file given in the settings replaces the default trust database for this
            // connection; an empty path keeps the default.
            if (!settings.trustedCaFile.empty()) {
                auto database =
                    adopt(g_tls_file_database_new(settings.trustedCaFile.c_str(), &error));
                if (error != nullptr) throw GioError::take(error);
                g_tls_connection_set_database(G_TLS_CONNECTION(tls.get()), database.get());
            }
            Future<void> shaking = handshake(G_TLS_CONNECTION(tls.get()), bound.get());
            co_await shaking;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Closes the raw connection beneath, not the TLS stream, since there is no established
            // TLS session to shut down.
            g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
            co_return run.fail(Hop::tlsHandshake, brief(failure, bound));
        }
    }
    run.ok(Hop::tlsHandshake);

    // httpResponse: only the status line is used, so at most the first
    // 64 KiB are read.
    std::optional<int> status;
    {
        // One limit covers writing, flushing and all reads, so a server that sends a few bytes at
        // a time cannot extend the step.
        Limit bound(*clock, limit);
        std::exception_ptr failure;
        try {
            // Asks the server to close after its answer, which lets the read loop end at the end
            // of the stream. The string must outlive the write.
            const std::string request =
                "GET /healthz HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
            GOutputStream* out = g_io_stream_get_output_stream(tls.get());
            Future<void> writing = writeAll(out, request, bound.get());
            co_await writing;
            Future<void> flushing = flush(out, bound.get());
            co_await flushing;
            GInputStream* in = g_io_stream_get_input_stream(tls.get());
            HealthAnswer answer;
            while (true) {
                Future<std::string> reading = readSome(in, 16 * 1024, bound.get());
                std::string chunk = co_await reading;
                // An empty chunk is the end of the stream; append returns false when no more data
                // is wanted. Either way the bytes so far are evaluated.
                if (chunk.empty() || !answer.append(chunk)) break;
            }
            status = statusOf(answer.bytes());
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs before the failure is returned, so the stream is closed on both paths.
        closeQuietly(tls);
        if (failure) co_return run.fail(Hop::httpResponse, brief(failure, bound));
    }
    if (!status) co_return run.fail(Hop::httpResponse, "unreadable response");
    const std::string detail = "HTTP " + std::to_string(*status);
    // Redirects are not followed: 204 passes, while 302 fails the hop with "HTTP 302" as its
    // detail.
    if (*status < 200 || *status > 299) co_return run.fail(Hop::httpResponse, detail);
    run.ok(Hop::httpResponse, detail);
    co_return run.result;
}

// Tells whether an IPv6 connection can really be made, by connecting to a test host. An error or
// an expired limit means no.
Future<bool> hasIpv6Impl(std::shared_ptr<async::Clock> clock, ProbeSettings settings) {
    Limit bound(*clock, ConnectivityProbe::kIpv6ConnectLimit);
    try {
        auto target = adopt(g_network_address_new(settings.ipv6TestHost.c_str(), settings.port));
        Future<std::shared_ptr<GSocketConnection>> connecting =
            connectTo(G_SOCKET_CONNECTABLE(target.get()), bound.get());
        // Two bounds apply: the Limit cancels the connect itself, while this one ends the waiting
        // and throws a TimeoutError, which the handler below turns into false.
        Future<std::shared_ptr<GSocketConnection>> bounded =
            async::withTimeout(*clock, connecting, ConnectivityProbe::kIpv6Limit);
        std::shared_ptr<GSocketConnection> connection = co_await bounded;
        GError* error = nullptr;
        // A successful connect proves nothing by itself, because the name may also have led to an
        // IPv4 address. Only the family of the remote end decides; if it cannot be read, the
        // answer is false.
        auto remote = adopt(g_socket_connection_get_remote_address(connection.get(), &error));
        g_clear_error(&error);
        g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
        co_return remote&& G_IS_INET_SOCKET_ADDRESS(remote.get()) &&
            g_socket_address_get_family(remote.get()) == G_SOCKET_FAMILY_IPV6;
    } catch (...) {
    }
    co_return false;
}

// Accepts addresses of either family, unlike the resolve step of a probe. A failed or timed-out
// lookup counts as not resolving.
Future<bool> resolveLocallyImpl(std::shared_ptr<async::Clock> clock, std::string host) {
    Limit bound(*clock, ConnectivityProbe::kHopLimit);
    try {
        Future<AddressList> resolving =
            lookup(std::move(host), G_RESOLVER_NAME_LOOKUP_FLAGS_DEFAULT, bound.get());
        AddressList found = co_await resolving;
        co_return found&& found.get() != nullptr;
    } catch (...) {
    }
    co_return false;
}

Future<bool> resolveIndependentlyImpl(std::shared_ptr<net::HttpSession> http,
                                      std::string resolverUrl, std::string host) {
    try {
        auto url = net::Url::parse(resolverUrl);
        if (!url) co_return false;
        net::HttpRequest r;
        // Asks for A records only. An unparsable resolver URL or a failed request gives false, the
        // same as a name that does not resolve.
        r.url = url->withRawPath(url->path(), {{"name", host}, {"type", "A"}});
        r.header("accept", "application/dns-json");
        r.limit = ConnectivityProbe::kHopLimit;
        Future<net::HttpResponse> sending = http->send(std::move(r));
        net::HttpResponse answer = co_await sending;
        co_return independentAnswerResolves(answer.status, answer.body);
    } catch (...) {
    }
    co_return false;
}

// Holding self keeps the probe alive across the awaits. The checks run one after another, so they
// do not compete for the network and distort each other's hop times.
Future<DiagnosticReport> runImpl(std::shared_ptr<ConnectivityProbe> self, DiagnosticReport report) {
    Future<bool> ipv6 = self->hasWorkingIpv6();
    report.hasIpv6 = co_await ipv6;
    Future<bool> local = self->resolveLocally(report.host);
    const bool system = co_await local;
    Future<bool> independent = self->resolveIndependently(report.host);
    const bool answered = co_await independent;
    report.resolution = compareResolutions(system, answered);
    Future<ProbeResult> v4 = self->probe(report.host, AddressFamily::ipv4);
    report.ipv4 = co_await v4;
    // Without IPv6 the second probe would fail whatever the state of the host, so its hops are
    // marked not applicable instead.
    if (report.hasIpv6) {
        Future<ProbeResult> v6 = self->probe(report.host, AddressFamily::ipv6);
        report.ipv6 = co_await v6;
    } else {
        report.ipv6 = ProbeResult::allNotApplicable("this device has no IPv6");
    }
    co_return report;
}

}  // namespace

ConnectivityProbe::ConnectivityProbe(ProbeSettings settings, std::shared_ptr<net::HttpSession> http,
                                     std::shared_ptr<async::Clock> clock)
    : settings_(std::move(settings)),
      http_(std::move(http)),
      clock_(clock ? std::move(clock) : async::Clock::system()) {
    // Runs after the initializers, so clock_ is already set and the new session measures its
    // limits on the same clock.
    if (!http_) http_ = std::make_shared<net::HttpSession>(clock_);
}

void ConnectivityProbe::close() {
    // Closes the session even if it was passed in, so a caller should not share it with code that
    // outlives the probe.
    http_->close();
}

Future<DiagnosticReport> ConnectivityProbe::run(std::string host, std::string appVersion,
                                                std::string storeLine,
                                                std::string notificationsLine) {
    DiagnosticReport report;
    report.host = std::move(host);
    report.appVersion = std::move(appVersion);
    report.storeLine = std::move(storeLine);
    report.notificationsLine = std::move(notificationsLine);
    // shared_from_this throws std::bad_weak_ptr unless the object is owned by a shared_ptr, so
    // create the probe with make_shared.
    Future<DiagnosticReport> running = runImpl(shared_from_this(), std::move(report));
    DiagnosticReport done = co_await running;
    // Stamped after the checks, so it is the time the report was finished, not when it was
    // started.
    done.checkedAt = jsonkit::DateTime::fromSystemTime(clock_->now());
    co_return done;
}

Future<bool> ConnectivityProbe::hasWorkingIpv6() {
    // The coroutine receives its own copies of the clock pointer and the settings and does not
    // refer back to this object. The three methods below work the same way.
    return hasIpv6Impl(clock_, settings_);
}

Future<bool> ConnectivityProbe::resolveLocally(std::string host) {
    return resolveLocallyImpl(clock_, std::move(host));
}

Future<bool> ConnectivityProbe::resolveIndependently(std::string host) {
    return resolveIndependentlyImpl(http_, settings_.resolverUrl, std::move(host));
}

Future<ProbeResult> ConnectivityProbe::probe(std::string host, AddressFamily family) {
    return probeImpl(clock_, settings_, std::move(host), family);
}

const state::Provider<ProbeSettings> probeSettingsProvider(
    [](state::Ref&) { return ProbeSettings{}; }, {"probeSettings"});

const state::Provider<std::shared_ptr<ConnectivityProbe>> connectivityProbeProvider(
    [](state::Ref& ref) {
        auto clock = ref.watch(startup::appClockProvider);
        // The session and the probe share one clock, so request limits and hop limits follow the
        // same time.
        auto probe = std::make_shared<ConnectivityProbe>(
            ref.watch(probeSettingsProvider), std::make_shared<net::HttpSession>(clock), clock);
        // The capture keeps the probe alive until its session has been closed.
        ref.onDispose([probe] { probe->close(); });
        return probe;
    },
    {"connectivityProbe"});

}  // namespace velmarin::services::diagnostics
