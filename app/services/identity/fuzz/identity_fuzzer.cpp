// Feeds arbitrary bytes through every reader of the sign-in flow and of the
// stored sessions. The first byte picks the reader and a status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/services/identity/hub_auth_wire.h"
#include "app/services/identity/oidc_wire.h"
#include "app/services/identity/shared_device_sso.h"
#include "app/services/identity/token_store.h"

namespace {

using namespace velmarin;
using namespace velmarin::identity;

// Picked by the upper four bits of the first byte, modulo the eight entries. The list mixes
// successes, the two statuses that can mean a refused grant, and other errors.
constexpr int kStatuses[] = {200, 201, 204, 400, 401, 403, 404, 500};

// A fixed time, so expiry arithmetic gives the same result whenever an input is replayed.
const jsonkit::DateTime kNow = jsonkit::DateTime::fromUnixMicros(1'767'225'600'000'000);

// "cb?code=1" splits into "cb" and "code=1", "cb?" has an empty query, and "cb" has none, so the
// reader meets an empty and an absent query as different cases. Later question marks stay in the
// query.
void callback(std::string_view bytes) {
    // "<path>?<query>" or a path alone.
    const std::size_t q = bytes.find('?');
    const std::string_view path = bytes.substr(0, q);
    const std::optional<std::string_view> query =
        q == std::string_view::npos ? std::nullopt : std::optional(bytes.substr(q + 1));
    (void)readCallback(path, query, "state-1");
}

}  // namespace

// An input needs at least the selector byte; what follows it, possibly nothing, is the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // For a first byte of 0x4B the upper half is 4, which picks 401, and 0x4B % 8 is 3, which
    // picks the token response reader. The status matters to cases 0 and 4 alone.
    const int status = kStatuses[(data[0] >> 4) % 8];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Format and type errors are the readers' answers; anything else
    // escaping is a fault.
    try {
        switch (data[0] % 8) {
            case 0:
                (void)readDiscovery(status, body);
                break;
            case 1:
                (void)readCodeExchange(body, kNow);
                break;
            case 2:
                (void)readJwtSubject(body);
                break;
            case 3:
                (void)readHubTokenResponse(body, kNow);
                break;
            case 4:
                (void)isInvalidGrant(status, body);
                (void)grantErrorDetail(body);
                break;
            case 5:
                // Whatever decodes is encoded again, so the writer also runs on values that came
                // from arbitrary input.
                if (auto item = DeviceSsoItem::decode(body)) (void)item->encode();
                break;
            case 6:
                // The same bytes go to both stored formats, the index first. An exception from the
                // index ends the case before the session is tried.
                if (auto index = AccountIndex::decode(body)) (void)index->encode();
                if (auto session = decodeAccountSession(body)) (void)encodeAccountSession(*session);
                break;
            case 7:
                callback(body);
                break;
        }
    } catch (const OidcError&) {
    } catch (const jsonkit::FormatError&) {
    } catch (const jsonkit::TypeError&) {
    }
    return 0;
}
