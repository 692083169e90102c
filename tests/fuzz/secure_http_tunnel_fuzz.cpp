// The tunnel script's answers from a hostile server: the success flag and message read from a
// response body, and the check answer's tunnel number and idle limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/exception.h"
#include "secure/transport/vio_http.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

namespace {

using namespace zbx::secure;

// Serves one fixed string as the connection's input. Writes report every byte as sent, the link
// always reports connected, and reads hand out the rest of the string until none is left.
class BodyHandler : public TCRWebHandler {
public:
  explicit BodyHandler(std::string bytes) : bytes_(std::move(bytes)) {}
  int32_t DoWrite(const uint8_t*, int32_t, int32_t count) override { return count; }
  bool GetConnected() override { return true; }
  [[noreturn]] void RaiseReadError() override { throw zbx::Exception("end of input"); }
  int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) override {
    // A negative count is clamped to zero before the size_t cast. For example, 10 bytes left and a
    // count of 4096 gives take = 10.
    const size_t take = std::min(static_cast<size_t>(std::max(count, 0)), bytes_.size() - pos_);
    std::memcpy(buffer + offset, bytes_.data() + pos_, take);
    pos_ += take;
    return static_cast<int32_t>(take);
  }

private:
  std::string bytes_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t port = 0, interval = 0;
  try {
    // The second argument cycles from 0 to 39 with the input length. Any interval parsed without
    // HttpException must be at least 1000.
    TCRVioHttp::ParseTunnelParameters(text, static_cast<int32_t>(size % 40), port, interval);
    if (interval < 1000) abort();
  } catch (const HttpException&) {
  }
  auto* handler =
      new BodyHandler("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + text);
  TScHttpWebResponse response;
  response.SetConnection(handler, nullptr);
  handler->Release();
  try {
    response.ReadHeaders(nullptr);
    TCRVioHttp::CheckScriptAnswer(response);
    // CheckScriptAnswer may pass without HttpException only for a body that starts with "OK:".
    if (text.compare(0, 3, "OK:") != 0) abort();
  } catch (const HttpException&) {
  }
  return 0;
}
