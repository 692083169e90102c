// HTTP responses from hostile bytes: interim answers, status line, header fields, chunked bodies
// and trailers, read through an in-memory connection whose read size the first byte picks (the
// second picks draining only and the request's method). Any outcome but a
// crash, a hang or a read past the input is fine; failures must be the package's exceptions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exception.h"
#include "secure/transport/http_response.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

namespace {

using namespace zbx::secure;

class BytesHandler : public TCRWebHandler {
public:
  BytesHandler(const uint8_t* data, size_t size, int32_t piece) : data_(data), size_(size), piece_(piece) {}
  int32_t DoWrite(const uint8_t*, int32_t, int32_t count) override { return count; }
  bool GetConnected() override { return true; }
  [[noreturn]] void RaiseReadError() override { throw zbx::Exception("end of input"); }
  int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) override {
    const size_t take = std::min({static_cast<size_t>(std::max(count, 0)), static_cast<size_t>(piece_), size_ - pos_});
    std::memcpy(buffer + offset, data_ + pos_, take);
    pos_ += take;
    return static_cast<int32_t>(take);
  }
  bool WaitForData(int32_t t) override { return TCRWebHandler::WaitForData(t) || pos_ < size_; }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int32_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t piece = 1 + data[0] % 64;
  const bool drainOnly = data[1] & 1;
  // The request's method decides whether a body follows (none after HEAD or an opened tunnel).
  const TScRequestMethod method = (data[1] & 2)   ? TScRequestMethod::rmHEAD
                                  : (data[1] & 4) ? TScRequestMethod::rmCONNECT
                                                  : TScRequestMethod::rmGET;
  auto* handler = new BytesHandler(data + 2, size - 2, piece);
  {
    TScHttpWebResponse response;
    // Pooled: an unread body is drained (within its bounds) on destruction.
    response.SetConnection(handler, nullptr, true);
    response.Method = method;
    handler->Release();
    try {
      response.ReadHeaders(nullptr);
      if (!drainOnly) {
        const std::string body = response.ReadAsString();
        if (body.size() > size) abort();
      }
    } catch (const zbx::Exception&) {
    }
  }
  return 0;
}
