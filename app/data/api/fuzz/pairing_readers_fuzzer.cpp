// Feeds arbitrary answers through every reader of the enrollment, root
// recovery, device join, root transfer and account clients. The first byte
// picks the reader and a status.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/data/api/account_wire.h"
#include "app/data/api/device_join_wire.h"
#include "app/data/api/enrollment_wire.h"
#include "app/data/api/root_recovery_wire.h"
#include "app/data/api/root_transfer_wire.h"

namespace {

using namespace velmarin;
using namespace velmarin::data;

// The table is indexed by the upper four bits of the first byte, so it must keep 16 entries; with
// fewer, high bytes would read past its end.
constexpr int kStatuses[] = {200, 201, 202, 204, 400, 401, 403, 404,
                             409, 410, 422, 429, 500, 503, 302, 100};

// The decoded code and message are fed on into the failure text, so that text is built from
// arbitrary strings too. The other readers take the raw body.
void enrollment(int status, std::string_view body) {
    const ErrorBody e = decodeEnrollError(status, body);
    (void)enrollFailureMessage(EnrollFailure(EnrollRejected{status, e.code, e.message}));
    (void)bareErrorCode(body);
    (void)readPublishedRootKey(body);
    (void)failureHostOf(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Status and reader come from the same byte: 0x35 is 53, so the status is entry 3, 204, and 53
    // % 14 = 11 picks the hub token readers. Sixteen consecutive bytes share a status and cover
    // all 14 remainders, so each reader can meet every status.
    const int status = kStatuses[data[0] >> 4];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Failures of the clients' own types and format errors are answers;
    // anything else escaping is a fault.
    try {
        switch (data[0] % 14) {
            case 0:
                enrollment(status, body);
                break;
            case 1:
                (void)readEnrollAnswer(body);
                break;
            case 2:
                (void)readNewestEnrollment(body);
                break;
            case 3:
                (void)readMintedAssertion(status, body);
                break;
            case 4:
                (void)readPresentAnswer(status, body);
                break;
            // Readers grouped under one case run in order, and one that throws keeps those after
            // it from seeing this input.
            case 5:
                (void)readPendingResets(body);
                (void)readRecoveryDecision(body);
                (void)readPublishedRoot(status, body);
                break;
            case 6:
                (void)readJoinCreated(status, body);
                break;
            case 7:
                (void)readJoinStatus(body);
                (void)joinErrorCode(body);
                break;
            case 8:
                // The list is optional, and its entries are visited so that the renewal test also
                // runs on values built from arbitrary input.
                if (auto list = readPendingJoinRequests(body)) {
                    for (const auto& r : *list)
                        (void)r.isRenewal();
                }
                break;
            case 9:
                (void)readTransferSlot(body);
                break;
            case 10:
                (void)readSealedBlob(body);
                (void)readPairingCode(body);
                (void)parseStrictIso8601(body);
                break;
            case 11:
                (void)readHubEnrollmentToken(body);
                (void)hubEnrollmentErrorCode(body);
                break;
            case 12:
                (void)readPrincipalId(body);
                (void)readMeRecord(body);
                (void)avatarIdFromPicture(std::string(body));
                break;
            // Only remainder 13 arrives here. The body "ab", NUL, "cd" gives the answers "ab" and
            // "cd". Without a NUL the first answer is the whole body and the second is empty; that
            // case is tested because npos + 1 wraps to 0 and would pass the whole body twice.
            default: {
                // Two answers in one input, split at the first NUL.
                const auto cut = body.find('\0');
                (void)readAccountProfile(body.substr(0, cut),
                                         cut == std::string_view::npos ? "" : body.substr(cut + 1),
                                         jsonkit::DateTime::fromUnixMicros(0));
                break;
            }
        }
    } catch (const EnrollFailure&) {
    } catch (const RecoveryException&) {
    } catch (const RecoveryMintException&) {
    } catch (const DeviceJoinException&) {
    } catch (const HubEnrollmentException&) {
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    return 0;
}
