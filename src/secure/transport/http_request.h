#pragma once
// TScHttpWebRequest: the package's HTTP/1.1 client. GetResponse opens or borrows a connection,
// writes the request (tunnelling through an HTTP proxy with CONNECT, whose request alone carries
// the proxy's lines), reads the response head and follows redirects, reconnects after gateway
// errors and answers authentication challenges. Credentials, cookies and the caller's Host go
// only to the origin of RequestUri. Abort from another thread ends the exchange and a body read.
// Cookies and a Digest answer that an exchange put into the request are kept for its origin only.
// Used by the revocation-list download and the HTTP tunnel.
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "secure/base/cancellation_token.h"
#include "secure/transport/http_headers.h"
#include "secure/transport/http_parser.h"
#include "secure/transport/http_response.h"
#include "secure/transport/http_types.h"
#include "secure/transport/secure_connection.h"
#include "secure/transport/session_types.h"
#include "secure/transport/ssl_client_options.h"

namespace zbx::secure {

class TScSlotWaitCancel;

enum class TScRequestCacheLevel : uint8_t { clDefault, clNoCacheNoStore, clReload };

class TScHttpWebRequest;
using TScRequestEvent = std::function<void(TScHttpWebRequest* sender)>;
using TScBeforeSendDataEvent = std::function<void(TScHttpWebRequest* sender, int64_t offset, int64_t count, bool& cancel)>;
using TScGetNextChunkEvent = std::function<void(TScHttpWebRequest* sender, std::vector<uint8_t>& data, int32_t& count)>;

// The request's own header fields: names that have a property of their own are refused, and so
// is a line break or NUL in a name or value.
class TScWebRequestHeaderCollection : public TScWebHeaderCollection {
public:
  const char* ClassName() const override { return "TScWebRequestHeaderCollection"; }
  // Decides alone about new names when assigned.
  std::function<void(std::string_view name, std::string_view value)> OnCheckHeader;

  void SetValueByKey(std::string_view key, std::string_view value) override;

protected:
  void CheckItem(std::string_view key, std::string_view value) override;
};

// ArgumentException naming the header when name or value holds CR, LF or NUL, or the name is no
// token.
void CheckHeaderText(std::string_view name, std::string_view value);

class TScHttpWebRequest : public IScSequentialStream {
public:
  static constexpr int32_t kDefaultBlockSize = 16384;
  static constexpr int32_t kMaxErrorText = 65536;
  // How long an answer that came before a failed write may take to be at hand (a TLS reader
  // decrypting it); a connection that ends stops the wait.
  static constexpr int32_t kEarlyAnswerWaitMs = 1000;
  // After a write that timed out, the answer must be at hand already: what it may still take to be
  // read (a TLS record decrypted), so that the call ends within its time-out and this.
  static constexpr int32_t kEarlyAnswerAfterTimeOutMs = 200;

  TScHttpWebRequest();
  explicit TScHttpWebRequest(std::string_view url);
  virtual ~TScHttpWebRequest();
  TScHttpWebRequest(const TScHttpWebRequest&) = delete;
  TScHttpWebRequest& operator=(const TScHttpWebRequest&) = delete;

  // The caller owns the response. The handlers run on the calling thread within the call: one may
  // Abort or Disconnect the request (the call then ends with OperationCanceledException), but not
  // destroy it; a GetResponse, a WriteBuffer or a property setter called from a handler is refused
  // with HttpException "The operation is not allowed when the request is executed".
  std::unique_ptr<TScHttpWebResponse> GetResponse(const CancellationToken* token = nullptr);
  void WriteBuffer(const uint8_t* data, int32_t offset, int32_t count);
  void WriteBuffer(const std::vector<uint8_t>& data) { WriteBuffer(data.data(), 0, static_cast<int32_t>(data.size())); }
  void Abort();
  // Closes the request's connection and drops the buffered body. Within GetResponse (from a
  // handler) it cancels the call instead, which drops both on its way out.
  void Disconnect();
  // Test hook: the back-off waits before another attempt that the process's requests began.
  static uint64_t BackOffCount();

  int32_t Read(void* data, uint32_t count, uint32_t* read) override;
  int32_t Write(const void* data, uint32_t count, uint32_t* written) override;

  // Properties with side effects.
  const std::string& GetRequestUri() const { return requestUri_; }
  void SetRequestUri(std::string_view value);
  bool GetKeepAlive() const { return keepAlive_; }
  void SetKeepAlive(bool value);
  const std::string& GetTransferEncoding() const { return transferEncoding_; }
  void SetTransferEncoding(std::string_view value);
  bool GetSendChunked() const { return sendChunked_; }
  void SetSendChunked(bool value);
  const std::string& GetConnection() const { return connectionHeader_; }
  void SetConnection(std::string_view value);
  bool IsExecuting() const { return connection_ != nullptr; }

  std::string Accept;
  TScRequestCacheLevel CachePolicy = TScRequestCacheLevel::clDefault;
  std::string ConnectionGroupName;
  int64_t ContentLength = -1;
  std::string ContentType;
  std::vector<std::string> Cookies;
  TScNetworkCredential Credentials;
  double Date = 0;
  std::string Expect;
  std::string From;
  TScWebRequestHeaderCollection Headers;
  std::string Host;
  double IfModifiedSince = 0;
  TScRequestMethod Method = TScRequestMethod::rmGET;
  TScVersion ProtocolVersion{1, 1};
  TScWebProxy Proxy;
  // The TLS settings of https and wss connections (the address's host is the server name).
  TScSSLClientOptions SSLOptions;
  // A session handed to a new TLS connection for resumption (owned; none by default), to one of
  // the request's own origin only: a redirect elsewhere makes a full handshake.
  std::unique_ptr<TScSSLSessionInfo> SessionInfo;
  std::string Range;
  int32_t ReadWriteTimeout = 15;
  std::string Referer;
  std::string Upgrade;
  std::string UserAgent;
  TIPVersion IPVersion = ivIPv4;
  int32_t MaximumAutomaticRedirections = 50;
  int32_t MaximumAutomaticReconnections = 10;
  int32_t SendBlockSize = kDefaultBlockSize;
  std::istream* RequestStream = nullptr;
  std::bitset<kHttpStatusCount> AllowedStatusCodes;

  TScRequestEvent OnConnected, OnAuthenticationNeeded, BeforeSendRequest, AfterSendRequest, AfterRetrieveHeaders;
  // Asked with the absolute address of each redirect before it is followed (none: all are); false
  // ends the exchange as when redirects run out.
  std::function<bool(const std::string& target)> OnRedirect;
  TScBeforeSendDataEvent BeforeSendData;
  TScGetNextChunkEvent OnGetNextChunk;

  // The status of the last failed GetResponse.
  TScHttpStatusCode StatusCode() const { return HttpStatusCodeOf(statusNumber_); }
  int32_t StatusNumber() const { return statusNumber_; }
  const std::string& StatusDescription() const { return statusDescription_; }

  // The switch passed to the TLS client: reading in the background (on for requests made from a
  // URL).
  bool AsyncReceive() const { return asyncReceive_; }

private:
  void CheckCanceled();
  void CheckIdle() const;
  void Validate() const;
  // One attempt: returns true to retry.
  bool Attempt(TScHttpWebResponse& response, const CancellationToken* token);
  void OpenConnection(TScHttpWebResponse& response, const TScUrlParts& url, int32_t port, const CancellationToken* token);
  void SendHead(const CancellationToken* token);
  void SendBody(const CancellationToken* token);
  void SendBlock(const uint8_t* data, int32_t count, const CancellationToken* token);
  void WriteRaw(const std::string& text);
  // Writes to the connection; a failure of the write itself (not a cancellation) is marked.
  void WriteOut(const uint8_t* data, int32_t count);
  // After a failed write: the head of an answer that had begun to arrive, read into `response`
  // (whose connection then carries nothing more); false when none came or it is incomplete.
  bool ReadEarlyAnswer(TScHttpWebResponse& response, const CancellationToken* token);
  void DropConnection();
  // Whether the body can go out again in a next attempt: a streamed body only when its stream can
  // seek back to where it started.
  bool BodyCanBeSentAgain() const;
  // The connection reaches an HTTP proxy (the given one, or the system settings'): the request
  // opens the tunnel with its own CONNECT.
  bool ThroughHttpProxy() const;
  // Seeks a stream already read in this exchange back to its start.
  void RewindRequestStream();
  bool SameOrigin(const TScUrlParts& url, int32_t port) const;
  // Marks what Cookies (cookies) or Headers' Authorization holds now as put there for this
  // exchange's origin; drops what an exchange with another origin put there.
  void KeepForOrigin(bool cookies);
  void DropOtherOrigins();
  // The request line's target of the current address (spaces, control characters and bytes above
  // 127 percent-encoded).
  std::string RequestTarget() const;
  // The current address as an absolute URL (scheme, host, port, target), the base of redirects.
  std::string CurrentAddress() const;
  // Waits the back-off before another attempt; Abort and the token end it at once with
  // OperationCanceledException.
  void WaitMs(int64_t ms, const CancellationToken* token);
  // The GetResponse token's callback: cancels the connection in use (ending a connect, a
  // handshake, a write or a read at once) and wakes a back-off or a wait for a pool slot.
  void TokenCanceled();

  std::string requestUri_;
  std::string currentUri_;
  bool keepAlive_ = true;
  std::string transferEncoding_;
  bool sendChunked_ = false;
  std::string connectionHeader_;
  bool asyncReceive_ = false;

  std::vector<uint8_t> body_;
  int64_t sent_ = 0;
  TScUrlParts url_;
  int32_t port_ = 0;
  TScRequestMethod savedMethod_ = TScRequestMethod::rmGET;
  TScSecureConnection* connection_ = nullptr;
  // The connection a response holds (pooled ones too, after GetResponse), for Abort.
  struct TAbortLink {
    std::mutex lock;
    TScSecureConnection* connection = nullptr;
  };
  std::shared_ptr<TAbortLink> abortLink_;
  // The wait for a pooled connection's slot under way, for Abort and the token (under lock_).
  std::shared_ptr<TScSlotWaitCancel> slotWait_;
  bool pooledConnection_ = false;
  bool writeFailed_ = false;    // the last write to the connection failed
  bool writeTimedOut_ = false;  // by its time-out
  std::recursive_mutex lock_;
  std::condition_variable_any wake_;  // Abort or the token during a back-off, under lock_
  bool canceled_ = false;
  // GetResponse runs (set and cleared by its thread; handlers read it); a Disconnect came from a
  // handler meanwhile (under lock_).
  std::atomic<bool> busy_{false};
  bool disconnecting_ = false;

  int32_t statusNumber_ = 0;
  std::string statusDescription_;
  std::string errorText_;
  int32_t reconnections_ = 0, redirections_ = 0, authRetries_ = 0;
  bool digestTried_ = false, crossOrigin_ = false, staleRetried_ = false, bodyDropped_ = false;
  // The HTTP proxy answered CONNECT with other than 2xx: its status is no allowed status.
  bool proxyRefused_ = false;
  // Where RequestStream stood at the start of the exchange (-1: it cannot seek), and whether the
  // exchange has read from it.
  std::istream::pos_type streamStart_ = -1;
  bool streamRead_ = false;
  std::string originProtocol_, originHost_;
  int32_t originPort_ = 0;
  // What the exchanges put into Cookies (an origin's Set-Cookie pairs) and into Headers'
  // Authorization (a Digest answer), and the origin they belong to: a later GetResponse for
  // another origin drops them (each only while the caller has not replaced it).
  std::vector<std::string> keptCookies_;
  std::string keptAuthorization_;
  std::string keptProtocol_, keptHost_;
  int32_t keptPort_ = 0;
};

}  // namespace zbx::secure
