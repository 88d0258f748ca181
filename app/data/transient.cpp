/*
 * Sorts a failure into transient or not for retryTransient, which runs its action again only on
 * true. The error is rethrown so that its type picks the test: GIO errors go by domain and code,
 * HTTP errors by these or by their text.
 */
#include "app/data/transient.h"

#include <gio/gio.h>

#include <string_view>

#include "toolkit/async/combinators.h"
#include "toolkit/async/gio.h"
#include "toolkit/net/http_client.h"

namespace velmarin::data {

namespace {

bool transientKind(GQuark domain, int code) {
    // Codes are numbered per domain, so the domain is settled before the switch; for resolver and
    // TLS errors the code does not matter.
    if (domain == G_RESOLVER_ERROR || domain == G_TLS_ERROR) return true;
    if (domain != G_IO_ERROR) return false;
    switch (code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_CONNECTION_CLOSED:  // also a broken pipe
        case G_IO_ERROR_PARTIAL_INPUT:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_HOST_NOT_FOUND:
            return true;
        default:
            return false;
    }
}

bool transientText(std::string_view text) {
    return text.find("SocketException") != std::string_view::npos ||
           text.find("Connection closed") != std::string_view::npos ||
           text.find("Connection reset") != std::string_view::npos;
}

}  // namespace

bool isTransientNetworkFailure(const std::exception_ptr& error) {
    // Rethrowing a null exception_ptr is undefined, so an empty one ends here.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const async::TimeoutError&) {
        return true;
    } catch (const net::HttpError& e) {
        return transientKind(e.domain(), e.code()) || transientText(e.what());
    } catch (const async::GioError& e) {
        return transientKind(e.domain(), e.code());
    } catch (...) {
        return false;
    }
}

}  // namespace velmarin::data
