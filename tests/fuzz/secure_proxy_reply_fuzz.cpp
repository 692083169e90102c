// Proxy handshakes against hostile replies: the first byte picks SOCKS4, SOCKS5 (with or without
// a user, target by address or by name) or HTTP CONNECT; the rest is the proxy's reply, handed to
// the client's reads in pieces whose lengths the input chooses. Any outcome but a crash, a hang
// or a read past a buffer is fine; a failure must be SocketException.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "access/transport_options.h"
#include "secure/transport/proxy_handshake.h"
#include "secure/transport/socket_exception.h"
#include "startup/library_startup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zbx::StartLibrary();
  return 0;
}

namespace {

using namespace zbx::secure;

// Reads take from the front piece; an exhausted script answers 0 (the proxy closed).
class PieceVio : public TCRVio {
public:
  ~PieceVio() override { Close(); }
  void Connect() override {}
  bool WaitForData(int32_t) override { return !pieces.empty(); }
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    if (count < 0 || pieces.empty()) return 0;
    std::string& front = pieces.front();
    int32_t take = std::min<int32_t>(count, static_cast<int32_t>(front.size()));
    std::memcpy(buffer + offset, front.data(), static_cast<size_t>(take));
    front.erase(0, static_cast<size_t>(take));
    if (front.empty()) pieces.pop_front();
    return take;
  }
  int32_t WriteNoWait(const uint8_t*, int32_t, int32_t count) override { return count; }
  std::deque<std::string> pieces;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t mode = data[0];
  PieceVio vio;
  // Pieces: a length byte, then that many bytes (the last piece takes what is left).
  size_t at = 1;
  while (at < size) {
    const uint8_t lengthByte = data[at++];
    size_t length = std::min<size_t>(lengthByte, size - at);
    if (length == 0) length = size - at;
    vio.pieces.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  zbx::TProxyOptions options;
  if (mode & 0x10) {
    options.Username = "user";
    options.Password = "password";
  }
  options.ResolveDNS = false;
  std::string host = (mode & 0x20) ? "proxy-target.invalid" : "192.0.2.1";
  try {
    switch (mode & 3) {
      case 0: Socks4Handshake(vio, options, "192.0.2.1", 443); break;
      case 1: Socks5Handshake(vio, options, host, 443, ivIPv4); break;
      default: HttpConnectHandshake(vio, options, host, 443, (mode & 0x40) ? "agent" : ""); break;
    }
  } catch (const SocketException&) {
  }
  return 0;
}
