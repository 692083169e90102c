// The code of proxy_handshake.h: the proxy handshakes of the TCP client, over any transport: SOCKS4, SOCKS5 (RFC
// 1928, user and password per RFC 1929) and HTTP CONNECT. Used by vio_tcp.cpp.
#include "secure/transport/proxy_handshake.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/base64.h"
#include "secure/transport/host_resolver.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/transport_messages.h"

namespace zbx::secure {
namespace {

constexpr uint8_t kSocks4Version = 4;
constexpr uint8_t kSocks5Version = 5;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kMethodRefused = 255;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;
constexpr int32_t kSocks5ReplyBuffer = 1024;
// The CONNECT answer: "HTTP/1.1 200\n\n" is the shortest one with a status line; its head holds
// at most as many bytes as the HTTP client takes for a response head.
constexpr int32_t kFirstHeadRead = 14;
constexpr size_t kMaxProxyHeadBytes = 262144;

// A read failure keeps its own text; a proxy that simply closed gets one too.
[[noreturn]] void RaiseShortReply(TCRVio& vio) {
  if (vio.ReadErrorMessage().empty()) throw SocketException(SProxyReplyCutShort, 0);
  throw SocketException(vio.ReadErrorMessage(), vio.ReadErrorCode());
}

void Send(TCRVio& vio, const std::vector<uint8_t>& bytes) {
  vio.WriteNoWait(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

// Reads until at least `least` bytes are held at `reply` + `offset` (a reply may arrive in several
// segments), taking at most `most`; a peer that closes or stalls first gives a short reply.
int32_t ReadAtLeast(TCRVio& vio, uint8_t* reply, int32_t offset, int32_t least, int32_t most) {
  int32_t held = 0;
  while (held < least) {
    int32_t got = vio.ReadNoWait(reply, offset + held, most - held);
    if (got <= 0) RaiseShortReply(vio);
    held += got;
  }
  return held;
}

void ReadReply(TCRVio& vio, uint8_t* reply, int32_t count) { ReadAtLeast(vio, reply, 0, count, count); }

void PutPort(std::vector<uint8_t>& out, int32_t port) {
  out.push_back(static_cast<uint8_t>((port >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(port & 0xFF));
}

// The first address of the host, or the "Unknown host" failure.
platform::TSocketAddress ResolveFirst(TCRVio& vio, const std::string& host, TIPVersion ipVersion) {
  std::vector<platform::TSocketAddress> addresses;
  int rc = ResolveHost(host, ipVersion, addresses);
  if (rc != 0) {
    std::string message = FormatMessage(SUnknownHost, host.c_str(), rc, static_cast<unsigned>(rc));
    vio.SetLastError(message, rc);
    throw SocketException(message, rc);
  }
  return addresses.front();
}

void AppendIPv4(std::vector<uint8_t>& out, const platform::TSocketAddress& address) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr);
  out.insert(out.end(), bytes, bytes + 4);
}

void CheckFieldLength(const std::string& field, const char* name) {
  if (field.size() > 255) throw SocketException(FormatMessage(SSocksFieldTooLong, name, static_cast<int>(field.size())), 0);
}

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

void Socks4Handshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port) {
  std::vector<uint8_t> request = {kSocks4Version, kCommandConnect};
  PutPort(request, port);
  in_addr_t literal = ::inet_addr(host.c_str());
  if (literal != INADDR_NONE) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&literal);
    request.insert(request.end(), bytes, bytes + 4);
  } else {
    AppendIPv4(request, ResolveFirst(vio, host, ivIPv4));
  }
  request.insert(request.end(), options.Username.begin(), options.Username.end());
  request.push_back(0);
  Send(vio, request);
  uint8_t reply[8];
  ReadReply(vio, reply, 8);
  if (reply[1] != kSocks4Granted) throw SocketException(SSocksAccessDenied, 0);
}

void Socks5Handshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port,
                     TIPVersion ipVersion) {
  // Refused before any byte goes out: a one-byte length would cut these fields.
  bool withUser = !options.Username.empty();
  if (withUser) {
    CheckFieldLength(options.Username, "user name");
    CheckFieldLength(options.Password, "password");
  }
  std::vector<uint8_t> target;
  in_addr_t literal = ::inet_addr(host.c_str());
  if (literal != INADDR_NONE) {
    target.push_back(kAddressIPv4);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&literal);
    target.insert(target.end(), bytes, bytes + 4);
  } else if (options.ResolveDNS) {
    platform::TSocketAddress address = ResolveFirst(vio, host, ipVersion);
    if (address.Family() == AF_INET6) {
      target.push_back(kAddressIPv6);
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
      target.insert(target.end(), in6->sin6_addr.s6_addr, in6->sin6_addr.s6_addr + 16);
    } else {
      target.push_back(kAddressIPv4);
      AppendIPv4(target, address);
    }
  } else {
    CheckFieldLength(host, "host name");
    target.push_back(kAddressName);
    target.push_back(static_cast<uint8_t>(host.size()));
    target.insert(target.end(), host.begin(), host.end());
  }
  PutPort(target, port);

  if (withUser)
    Send(vio, {kSocks5Version, 2, kMethodNone, kMethodUserPassword});
  else
    Send(vio, {kSocks5Version, 1, kMethodNone});
  uint8_t choice[2];
  ReadReply(vio, choice, 2);
  if (choice[0] != kSocks5Version || choice[1] == kMethodRefused) throw SocketException(SSocksAccessDenied, 0);
  if (choice[1] == kMethodUserPassword) {
    std::vector<uint8_t> auth = {kAuthVersion, static_cast<uint8_t>(options.Username.size())};
    auth.insert(auth.end(), options.Username.begin(), options.Username.end());
    auth.push_back(static_cast<uint8_t>(options.Password.size()));
    auth.insert(auth.end(), options.Password.begin(), options.Password.end());
    Send(vio, auth);
    std::fill(auth.begin(), auth.end(), 0);
    uint8_t status[2];
    ReadReply(vio, status, 2);
    if (status[1] != 0) throw SocketException(SSocksAccessDenied, 0);
  }

  std::vector<uint8_t> request = {kSocks5Version, kCommandConnect, 0};
  request.insert(request.end(), target.begin(), target.end());
  Send(vio, request);
  uint8_t reply[kSocks5ReplyBuffer];
  int32_t got = ReadAtLeast(vio, reply, 0, 7, kSocks5ReplyBuffer);
  if (reply[0] != kSocks5Version) throw SocketException(FormatMessage("%s [%d]", SSocksReplyVersion, reply[0]), 0);
  if (reply[1] != 0) throw SocketException(FormatMessage("%s [%d]", SSocksAccessDenied, reply[1]), 0);
  int32_t expected;
  switch (reply[3]) {
    case kAddressIPv4: expected = 10; break;
    case kAddressName: expected = 7 + reply[4]; break;
    case kAddressIPv6: expected = 22; break;
    default: throw SocketException(FormatMessage("%s [%d]", SUnknownSocksAddressType, reply[3]), 0);
  }
  if (got < expected) {
    ReadAtLeast(vio, reply, got, expected - got, expected - got);
  } else if (got > expected) {
    throw SocketException(SSocksResponseTooLarge, 0);
  }
}

std::string ReadProxyResponse(TCRVio& vio) {
  // No read takes a byte past the head's end, which comes at the soonest: after the first read (no
  // answer with a status line is shorter), with the next byte where a line may still be empty (at
  // its start, or after a CR there), else with the next two (LF LF). Lines end with LF or CR LF.
  std::string head;
  int32_t lineBytes = 0;  // of the current line, a CR included
  uint8_t bytes[kFirstHeadRead];
  int32_t want = kFirstHeadRead;
  for (;;) {
    if (head.size() + static_cast<size_t>(want) > kMaxProxyHeadBytes) throw SocketException(SHttpResponseTooLarge, 0);
    const int32_t got = vio.ReadNoWait(bytes, 0, want);
    if (got <= 0) RaiseShortReply(vio);
    for (int32_t i = 0; i < got; ++i) {
      const bool lineWasEmpty = lineBytes == 0 || (lineBytes == 1 && head.back() == '\r');
      head.push_back(static_cast<char>(bytes[i]));
      if (bytes[i] != '\n') {
        ++lineBytes;
      } else if (lineWasEmpty) {
        head.resize(head.size() - 1 - static_cast<size_t>(lineBytes));
        return head;
      } else {
        lineBytes = 0;
      }
    }
    want = lineBytes == 0 || (lineBytes == 1 && head.back() == '\r') ? 1 : 2;
  }
}

void CheckProxyResponse(const std::string& response) {
  std::string_view line(response);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view version = line.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ")
    throw SocketException(SUnknownHttpVersion + std::string(version), 0);
  // Three digits, then a space and the reason, or the end (RFC 9112 section 4); any 2xx opens the
  // tunnel (RFC 9110 section 9.3.6). The failure names the status line alone.
  const std::string_view status = line.substr(9);
  const auto digit = [&status](size_t i) { return status[i] >= '0' && status[i] <= '9'; };
  const bool wellFormed = status.size() >= 3 && digit(0) && digit(1) && digit(2) && (status.size() == 3 || status[3] == ' ');
  if (!wellFormed || status[0] != '2') throw SocketException(SHttpError + std::string(status), 0);
}

void HttpConnectHandshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port,
                          const std::string& userAgent) {
  // A line break in either would add header lines to the request.
  if (HoldsLineBreak(host)) throw SocketException(FormatMessage(SInvalidConnectField, "host"), 0);
  if (HoldsLineBreak(userAgent)) throw SocketException(FormatMessage(SInvalidConnectField, "user agent"), 0);
  std::string ua = userAgent.empty() ? std::string() : "\r\nUser-Agent: " + userAgent;
  std::string request;
  if (options.Username.empty()) {
    request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.0" + ua + "\r\n\r\n";
  } else {
    std::string credentials = options.Username + ":" + options.Password;
    std::vector<uint8_t> encoded =
        TBase64::Encode({reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size()});
    std::fill(credentials.begin(), credentials.end(), '\0');
    request = "CONNECT " + host + ":" + std::to_string(port) + " HTTP/1.1" + ua +
              "\r\nProxy-Authorization: Basic " + std::string(encoded.begin(), encoded.end()) + "\r\n\r\n";
    std::fill(encoded.begin(), encoded.end(), 0);
  }
  vio.WriteNoWait(reinterpret_cast<const uint8_t*>(request.data()), 0, static_cast<int32_t>(request.size()));
  std::fill(request.begin(), request.end(), '\0');
  CheckProxyResponse(ReadProxyResponse(vio));
}

void ProxyHandshake(TCRVio& vio, const TProxyOptions& options, const std::string& host, int32_t port,
                    TIPVersion ipVersion, const std::string& userAgent) {
  switch (options.SocksVersion) {
    case svSocks4: Socks4Handshake(vio, options, host, port); break;
    case svSocks5: Socks5Handshake(vio, options, host, port, ipVersion); break;
    default: HttpConnectHandshake(vio, options, host, port, userAgent); break;
  }
}

}  // namespace zbx::secure
