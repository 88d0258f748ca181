// The user's geo service on a loopback host: POST "/map-session" (grants
// scripted per call), GET "/licenses.json", GET "/tiles/:z/:x/:y.png"
// (drawn tiles, each coloured and labelled by its coordinates) and POST
// "/geocode".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"

namespace velmarin::test {

struct GeoFake {
    // The grant answered once `mintReplies` is empty: this host and token,
    // expiring `lifetime` after the host clock's now.
    std::string host = "geo.alice.example";
    std::string token = "map-token";
    std::chrono::seconds lifetime{7200};
    // Answers for the next mints, in order.
    std::deque<Reply> mintReplies;
    // The bearer of every mint, in order.
    std::vector<std::string> mintBearers;
    // The answer to "/licenses.json"; none: 404.
    std::optional<Reply> licenses;

    // Tiles: drawn PNGs unless `tileReply` is set; `tilesDown` resets
    // every tile connection (a stopped host).
    std::optional<Reply> tileReply;
    bool tilesDown = false;
    // The Authorization header of every tile request ("" without one).
    std::vector<std::string> tileBearers;
    // The answer to "/geocode" (none: 404) and the bodies it got.
    std::optional<Reply> geocode;
    std::vector<std::string> geocodeBodies;
};

// A 256 px PNG tile coloured and labelled by its coordinates.
std::string drawnTile(int z, int x, int y);
// The colour a drawn tile is filled with, as 0xRRGGBB.
uint32_t drawnTileColour(int z, int x, int y);

GeoFake& installGeo(LoopbackHost& host);

}  // namespace velmarin::test
