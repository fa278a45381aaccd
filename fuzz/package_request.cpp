// The request line a miner sends to the package file server, at most one receive of 259
// bytes: accepted lines carry a command the server knows.
#include "listener/PackageRequest.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PackageRequest request;
    if (!ParsePackageRequest(data, size, request))
        return 0;
    fuzz::Require(request.command == kPackageCommandData || request.command == kPackageCommandDirectory);
    fuzz::Require(request.sender.size() <= 31);
    if (request.command == kPackageCommandDirectory)
        fuzz::Require(request.offset == 0);
    return 0;
}
