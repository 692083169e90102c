#pragma once
// A scripted server for the client tests: our client runs on its own thread over one end of a
// socket pair; the test reads its records from the other end and writes crafted plaintext records
// back, then collects the alert the client sent and the failure it raised.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "client_test_support.h"
#include "length_prefixed.h"
#include "secure/base/cipher_factory.h"
#include "secure/base/package_random.h"
#include "secure/base/sc_error.h"
#include "secure/transport/record_protection.h"
#include "secure/transport/tls13_key_schedule.h"

namespace zbx::secure::testing {

struct TRecord {
  uint8_t type = 0;  // 0: the connection ended
  TBytes payload;
};

// A parsed ClientHello.
struct THello {
  uint8_t version[2] = {0, 0};
  TBytes random;
  TBytes sessionId;
  std::vector<uint16_t> suites;
  TBytes compressions;
  std::vector<std::pair<uint16_t, TBytes>> extensions;  // in order
  TBytes raw;                                           // the whole handshake message

  const TBytes* Extension(uint16_t type) const {
    for (const auto& e : extensions)
      if (e.first == type) return &e.second;
    return nullptr;
  }
  std::vector<uint16_t> Types() const {
    std::vector<uint16_t> out;
    for (const auto& e : extensions) out.push_back(e.first);
    return out;
  }
};

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline THello ParseClientHello(const TBytes& m) {
  THello h;
  h.raw = m;
  size_t i = 4;
  h.version[0] = m.at(i), h.version[1] = m.at(i + 1);
  i += 2;
  h.random.assign(m.begin() + i, m.begin() + i + 32);
  i += 32;
  h.sessionId.assign(m.begin() + i + 1, m.begin() + i + 1 + m.at(i));
  i += 1 + m.at(i);
  const size_t suites = Be16(&m.at(i));
  for (size_t k = 0; k < suites; k += 2) h.suites.push_back(Be16(&m.at(i + 2 + k)));
  i += 2 + suites;
  h.compressions.assign(m.begin() + i + 1, m.begin() + i + 1 + m.at(i));
  i += 1 + m.at(i);
  if (i >= m.size()) return h;
  const size_t end = i + 2 + Be16(&m.at(i));
  i += 2;
  while (i < end) {
    const uint16_t type = Be16(&m.at(i));
    const size_t n = Be16(&m.at(i + 2));
    h.extensions.emplace_back(type, TBytes(m.begin() + i + 4, m.begin() + i + 4 + n));
    i += 4 + n;
  }
  return h;
}

inline void Append16(TBytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline TBytes Ext(uint16_t type, const TBytes& data) {
  TBytes b;
  Append16(b, type);
  Append16(b, data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
inline TBytes Vec24(const TBytes& data) {
  TBytes b{static_cast<uint8_t>(data.size() >> 16), static_cast<uint8_t>(data.size() >> 8),
           static_cast<uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
// A handshake message of the wire type with its body.
inline TBytes Message(uint8_t type, const TBytes& body) { return Cat({{type}, Vec24(body)}); }

struct TServerHelloSpec {
  uint8_t version[2] = {3, 3};
  TBytes random = TBytes(32, 0x42);
  TBytes sessionId;
  uint16_t suite = 0x002F;
  uint8_t compression = 0;
  TBytes extensions;  // concatenated entries
  bool noExtensionBlock = false;
};

inline TBytes ServerHello(const TServerHelloSpec& s) {
  TBytes body = {s.version[0], s.version[1]};
  body.insert(body.end(), s.random.begin(), s.random.end());
  TBytes tail = Vec8(s.sessionId);
  body.insert(body.end(), tail.begin(), tail.end());
  Append16(body, s.suite);
  body.push_back(s.compression);
  if (!s.noExtensionBlock) {
    TBytes block = Vec16(s.extensions);
    body.insert(body.end(), block.begin(), block.end());
  }
  return Message(2, body);
}

class TFakeServer {
public:
  explicit TFakeServer(TClientSetup& setup) : setup_(setup) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    timeval tv{10, 0};
    setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TFakeServer() {
    if (client_.joinable()) {
      shutdown(fds_[1], SHUT_RDWR);
      client_.join();
    }
    close(fds_[1]);
  }

  void StartClient() {
    client_ = std::thread([this] {
      try {
        TTlsSocket socket(setup_.options, &CreateClientHandshakeLayer, fds_[0]);
        // The client's secrets reach the script, which then plays a server that knows its keys.
        dynamic_cast<TClientHandshakeLayer&>(socket.Layer()).OnKeyLog =
            [this](const std::string& label, const TBytes&, const TBytes& secret) {
              std::lock_guard<std::mutex> g(secretsLock_);
              secrets_[label] = secret;
              secretsChanged_.notify_all();
            };
        socket.Connect();
        connected_ = true;
        if (ReadAfterConnect) socket.ReceiveAll();
      } catch (const EScError& e) {
        errorCode_ = e.ErrorCode();
        error_ = e.Message();
        alertRaised_ = dynamic_cast<const EScAlertError*>(&e) != nullptr;
      } catch (const std::exception& e) {
        error_ = e.what();
      }
    });
  }

  TRecord ReadRecord(int timeoutMs = 10000) {
    TBytes header(5);
    if (!ReadExactly(header.data(), 5, timeoutMs)) return {};
    TRecord r;
    r.type = header[0];
    r.payload.resize(Be16(&header[3]));
    if (!ReadExactly(r.payload.data(), r.payload.size(), timeoutMs)) return {};
    return r;
  }
  // The next handshake message (records of other types are skipped: the TLS 1.3 compatibility
  // ChangeCipherSpec).
  TBytes ReadHandshake() {
    for (;;) {
      TRecord r = ReadRecord();
      if (r.type == 0) return {};
      if (r.type == 22) return r.payload;
    }
  }
  THello ReadClientHello() { return ParseClientHello(ReadHandshake()); }

  // The secret the client logged under the label (waits for it); empty after the deadline.
  TBytes Secret(const std::string& label) {
    std::unique_lock<std::mutex> g(secretsLock_);
    secretsChanged_.wait_for(g, std::chrono::seconds(10), [&] { return secrets_.count(label) != 0; });
    return secrets_.count(label) != 0 ? secrets_[label] : TBytes{};
  }
  // From now on records go out under an AES-128-GCM key and fixed IV of the version.
  void UseKeys(const TBytes& key, const TBytes& iv, TScSSLProtocol protocol) {
    auto cipher = CipherFactory::CreateCipher(saAES128_gcm, key, TBytes(12, 0));
    cipher->SetMode(cmGCM);
    protection_.SetKeys(std::move(cipher), iv.data(), static_cast<int32_t>(iv.size()), nullptr, PackageRandom());
    protocol_ = protocol;
  }
  // From now on records go out under the TLS 1.3 server handshake keys (AES-128-GCM) the client
  // derived; False when the client derived none in time.
  bool UseServerHandshakeKeys() {
    TBytes secret;
    {
      std::unique_lock<std::mutex> g(secretsLock_);
      if (!secretsChanged_.wait_for(g, std::chrono::seconds(10),
                                    [&] { return secrets_.count("SERVER_HANDSHAKE_TRAFFIC_SECRET") != 0; }))
        return false;
      secret = secrets_["SERVER_HANDSHAKE_TRAFFIC_SECRET"];
    }
    TTls13KeySchedule schedule(shSHA256);
    TBytes key, iv;
    schedule.TrafficKeys(secret, 16, key, iv);
    UseKeys(key, iv, spTls13);
    return true;
  }

  void Send(uint8_t type, const TBytes& payload, const uint8_t version[2] = nullptr) {
    TBytes record = {type, version ? version[0] : uint8_t{3}, version ? version[1] : uint8_t{3}};
    Append16(record, payload.size());
    record.insert(record.end(), payload.begin(), payload.end());
    if (protection_.Active()) {
      record.resize(5 + payload.size() + kMaxRecordOverhead);
      const uint8_t legacy[2] = {3, 3};
      const int32_t n = protection_.Protect(record.data(), payload.data(), static_cast<int32_t>(payload.size()),
                                            static_cast<TScContentType>(type - 20), legacy, protocol_, false,
                                            PackageRandom());
      record.resize(static_cast<size_t>(n));
    }
    ASSERT_EQ(write(fds_[1], record.data(), record.size()), static_cast<ssize_t>(record.size()));
  }
  void SendHandshake(const TBytes& messages) { Send(22, messages); }

  // Waits for the client to end; answers the alerts it sent (description codes) until then.
  std::vector<int> Finish() {
    std::vector<int> alerts;
    for (;;) {
      TRecord r = ReadRecord();
      if (r.type == 0) break;
      // An alert under record keys is counted as 1 (TLS 1.3 hides it in an application_data record).
      if (r.type == 21) alerts.push_back(r.payload.size() == 2 ? r.payload[0] * 1000 + r.payload[1] : 1);
      if (r.type == 23) alerts.push_back(1);
    }
    client_.join();
    return alerts;
  }

  // The client keeps reading after its handshake (until the connection ends).
  bool ReadAfterConnect = false;
  bool Connected() const { return connected_; }
  TScErrorCode ErrorCode() const { return errorCode_; }
  const std::string& Error() const { return error_; }
  bool AlertRaised() const { return alertRaised_; }

private:
  bool ReadExactly(uint8_t* p, size_t n, int timeoutMs) {
    while (n > 0) {
      pollfd pfd{fds_[1], POLLIN, 0};
      if (poll(&pfd, 1, timeoutMs) <= 0) return false;
      ssize_t r = read(fds_[1], p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  TClientSetup& setup_;
  TRecordWriteProtection protection_;
  TScSSLProtocol protocol_ = spTls13;
  std::mutex secretsLock_;
  std::condition_variable secretsChanged_;
  std::map<std::string, TBytes> secrets_;
  int fds_[2] = {-1, -1};
  std::thread client_;
  bool connected_ = false;
  TScErrorCode errorCode_ = seSuccess;
  std::string error_;
  bool alertRaised_ = false;
};

}  // namespace zbx::secure::testing
