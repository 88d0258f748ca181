// The operator host on loopback with its hosted-resource endpoints ready,
// and a client of each kind on one fake clock; the base URL carries a path
// and a query, so tests see which clients keep the query.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/api/apps_api_client.h"
#include "app/data/api/homes_api_client.h"
#include "app/data/api/inference_api_client.h"
#include "app/data/api/surfaces_api_client.h"
#include "app/data/api/tests/host_fixture.h"
#include "test_support/loopback_hosted.h"

namespace velmarin::data::testing {

struct HostedFixture : HostFixture {
    test::HostedFake& hosted = test::installHosted(host);
    AppsApiClient apps{base, std::string("tok"), clock};
    HomesApiClient homes{base, std::string("tok"), clock};
    SurfacesApiClient surfaces{base, std::string("tok"), clock};
    InferenceApiClient inference{base, std::string("tok"), clock};
};

// Whether reading `json` with `read` throws a TypeError.
template <class Read>
bool typeErrorOf(Read read, const char* json) {
    try {
        read(jsonOf(json));
        return false;
    } catch (const jsonkit::TypeError&) {
        return true;
    }
}

}  // namespace velmarin::data::testing
