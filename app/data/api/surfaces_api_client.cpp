#include "app/data/api/surfaces_api_client.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using jsonkit::Value;
using net::Method;
using net::Path;

namespace {

std::exception_ptr surfacesRefusal(int status, const std::string& body) {
    return std::make_exception_ptr(SurfacesApiException::fromAnswer(status, body));
}

Value blockBody(const std::string& sourceId) {
    Value body = Value::object();
    body["kind"] = "owner";
    body["source_id"] = sourceId;
    return body;
}

}  // namespace

SurfacesApiClient::SurfacesApiClient(net::Url baseUrl, std::optional<std::string> token,
                                     std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

net::HttpRequest SurfacesApiClient::surfaceRequest(Method method, const std::string& surfaceId,
                                                   const char* leaf) const {
    Path path("/v1/surfaces");
    path.id(surfaceId).add(leaf);
    return request(method, path);
}

async::Future<std::vector<models::SurfaceView>> SurfacesApiClient::listSurfaces() {
    net::HttpRequest r = request(Method::GET, Path("/v1/surfaces"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status == 404) throw SurfacesAbsent();
    if (answer.status != 200) throw SurfacesApiException::fromAnswer(answer.status, answer.body);
    co_return readSurfaceViews(answer.body);
}

async::Future<std::vector<models::SurfaceCard>> SurfacesApiClient::listCards(
    std::string surfaceId) {
    net::HttpRequest r = surfaceRequest(Method::GET, surfaceId, "cards");
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status == 404 || answer.status == 405) co_return std::vector<models::SurfaceCard>{};
    if (answer.status != 200) throw SurfacesApiException::fromAnswer(answer.status, answer.body);
    co_return readSurfaceCards(answer.body);
}

async::Future<std::optional<std::vector<models::SurfaceBlock>>> SurfacesApiClient::listBlocks(
    std::string surfaceId) {
    net::HttpRequest r = surfaceRequest(Method::GET, surfaceId, "blocks");
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status == 403 || answer.status == 404 || answer.status == 405) {
        co_return std::nullopt;
    }
    if (answer.status != 200) throw SurfacesApiException::fromAnswer(answer.status, answer.body);
    co_return readSurfaceBlocks(answer.body);
}

async::Future<void> SurfacesApiClient::blockSender(std::string surfaceId, std::string sourceId) {
    net::HttpRequest r = surfaceRequest(Method::POST, surfaceId, "blocks");
    r.body = net::RequestBody::json(blockBody(sourceId));
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200, 204}, surfacesRefusal);
    co_await answering;
}

async::Future<void> SurfacesApiClient::unblockSender(std::string surfaceId, std::string sourceId) {
    net::HttpRequest r = surfaceRequest(Method::DELETE, surfaceId, "blocks");
    r.body = net::RequestBody::json(blockBody(sourceId));
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200, 204}, surfacesRefusal);
    co_await answering;
}

async::Future<void> SurfacesApiClient::setAudioEnabled(std::string surfaceId, bool enabled) {
    net::HttpRequest r = surfaceRequest(Method::PUT, surfaceId, "audio");
    Value body = Value::object();
    body["enabled"] = enabled;
    r.body = net::RequestBody::json(body);
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200, 204}, surfacesRefusal);
    co_await answering;
}

async::Future<std::string> SurfacesApiClient::uploadAsset(std::string bytes,
                                                          std::string contentType) {
    net::HttpRequest r = request(Method::POST, Path("/v1/assets"));
    r.body = net::RequestBody::bytes(std::move(contentType), std::move(bytes));
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200, 201}, surfacesRefusal);
    const net::HttpResponse answer = co_await answering;
    co_return readAssetId(answer.body);
}

async::Future<void> SurfacesApiClient::sendImage(std::string surfaceId, std::string assetId,
                                                 std::string contentType, int64_t width,
                                                 int64_t height, int64_t bytes, SurfaceFit fit,
                                                 std::string caption) {
    net::HttpRequest r = surfaceRequest(Method::POST, surfaceId, "cards");
    r.body = net::RequestBody::json(imageCardBody({std::move(assetId), std::move(contentType),
                                                   width, height, bytes, fit, std::move(caption)}));
    async::Future<net::HttpResponse> answering =
        answerWithin(http(), std::move(r), {200, 201}, surfacesRefusal);
    co_await answering;
}

async::Future<std::optional<WhoAmI>> SurfacesApiClient::whoAmI() {
    net::HttpRequest r = request(Method::GET, Path("/v1/me"));
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    if (answer.status != 200) co_return std::nullopt;
    co_return readWhoAmI(answer.body);
}

}  // namespace velmarin::data
