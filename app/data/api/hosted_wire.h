// What the clients of the operator host's hosted resources (apps, homes,
// surfaces, inference) read, without HTTP: their errors and marker values,
// and the readers of their answers. A reader that rejects a body throws
// jsonkit::TypeError or FormatError, the operation's format error.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/api/service_errors.h"
#include "app/models/app_view.h"
#include "app/models/home_view.h"
#include "app/models/inference_pool_member.h"
#include "app/models/surface_view.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

// ---- Apps

// The host offers no apps (404).
class AppsSurfaceAbsent : public std::runtime_error {
public:
    AppsSurfaceAbsent() : std::runtime_error("AppsSurfaceAbsent") {}
};

class AppsApiException : public std::runtime_error {
public:
    AppsApiException(int status, std::string message);
    // The message is the body's "error" string, else the whole body.
    static AppsApiException fromAnswer(int status, std::string_view body);

    int status() const { return status_; }
    const std::string& message() const { return message_; }

private:
    int status_;
    std::string message_;
};

// A JSON array; its object entries in order, the others skipped.
std::vector<models::AppView> readAppViews(std::string_view body);
models::AppView readAppView(std::string_view body);

// ---- Homes

// The host offers no homes (403, 404, or 400 naming "available_kinds").
class HomesAbsent : public std::runtime_error {
public:
    HomesAbsent() : std::runtime_error("HomesAbsent") {}
};

class HomesApiException : public ServiceException {
public:
    HomesApiException(int status, std::string code, std::string message);
    // By the homes rule: code "http_<status>" unless the body names one.
    static HomesApiException fromAnswer(int status, std::string_view body);
};

// A JSON object whose "items" (absent: none) are read, object entries only.
std::vector<models::HomeView> readHomeViews(std::string_view body);

// ---- Surfaces

// The host offers no surfaces (404).
class SurfacesAbsent : public std::runtime_error {
public:
    SurfacesAbsent() : std::runtime_error("SurfacesAbsent") {}
};

class SurfacesApiException : public ServiceException {
public:
    SurfacesApiException(int status, std::string code, std::string message);
    // Code "http_<status>" unless the body's "error" object names one.
    static SurfacesApiException fromAnswer(int status, std::string_view body);
};

// The current user on the host.
struct WhoAmI {
    std::string id;
    std::string role;  // "owner" for the Velmarin's owner
    friend bool operator==(const WhoAmI&, const WhoAmI&) = default;
};

// JSON arrays whose every entry must be an object.
std::vector<models::SurfaceView> readSurfaceViews(std::string_view body);
std::vector<models::SurfaceCard> readSurfaceCards(std::string_view body);
std::vector<models::SurfaceBlock> readSurfaceBlocks(std::string_view body);
// The upload answer's "asset_id".
std::string readAssetId(std::string_view body);
// None unless "id" and "role" are both text.
std::optional<WhoAmI> readWhoAmI(std::string_view body);

struct SurfaceImage {
    std::string assetId;
    std::string contentType;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytes = 0;
    models::SurfaceFit fit = models::SurfaceFit::contain;
    std::string caption;  // left out when empty
};
// The image card as sent, members in order, "display_safe" always true.
jsonkit::Value imageCardBody(const SurfaceImage& image);

// ---- Inference

class InferenceApiException : public ServiceException {
public:
    InferenceApiException(int status, std::string code, std::string message);
    // Rule A (pool, cancel): an unreadable body is "parse_error".
    static InferenceApiException fromAnswer(int status, std::string_view body);
    // Rule B (a refused chat stream): an unreadable body is "error".
    static InferenceApiException fromStreamAnswer(int status, std::string_view body);
};

// A JSON array whose every entry must be a pool member object.
std::vector<models::InferencePoolMember> readInferencePool(std::string_view body);

}  // namespace velmarin::data
