#pragma once
// TCRVioHttp: a byte-stream transport that carries one TCP connection through a tunnel script on a
// web server, one HTTP request per operation (connect, check, read, write, wait, keep alive,
// close). A connector thread runs the long connect request; a timer thread keeps an idle tunnel
// alive. Reads and writes never raise: failures go to ReadErrorMessage or WriteErrorMessage.
//
// Close may come from any thread, several at once (a Disconnect, reads and writes the script
// refuses, a refused keep-alive on the timer thread): the first does the work once; a later one
// finds it done. A refusal while plain-data notifications are on ends the stream instead: reads
// answer 0 (after the refusal, once) and the receive thread closes after the handler's last call,
// as at a socket's end of stream. A close during Connect ends the connect at once (its requests aborted) and it
// raises "Socket was aborted", leaving the tunnel closed; Cancel does so for every later connect
// too. The timer thread is joined by one closer only, never by itself, the receive thread
// or the main thread inside a call the receive thread waits for (the timer thread's own close
// joins the receive thread); the destructor joins what is left.
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "access/transport_options.h"
#include "platform/event.h"
#include "secure/transport/http_request.h"
#include "secure/transport/vio.h"

namespace zbx::secure {

class TTimerThread;

class TCRVioHttp : public TCRVio {
public:
  static constexpr int32_t kMaxPost = 2097152;
  static constexpr int32_t kWaitRequestSeconds = 15;

  TCRVioHttp(const THttpOptions* httpOptions, const TProxyOptions* proxyOptions, std::string_view hostName,
             int32_t port, TIPVersion ipVersion);
  ~TCRVioHttp() override;

  const char* ClassName() const override { return "TCRVioHttp"; }

  int32_t GetConnectionTimeout() override { return connectionTimeout_; }
  void SetConnectionTimeout(int32_t seconds) override { connectionTimeout_ = seconds; }
  int32_t GetSendTimeout() override { return sendTimeout_; }
  void SetSendTimeout(int32_t seconds) override { sendTimeout_ = seconds; }
  int32_t GetReceiveTimeout() override { return receiveTimeout_; }
  void SetReceiveTimeout(int32_t seconds) override { receiveTimeout_ = seconds; }
  bool GetConnected() override { return !disconnected_; }
  void Connect() override;
  void Close() override;
  // From another thread, for good: closes, ends a connect under way and fails every later one
  // with "Socket was aborted".
  void Cancel();
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override {
    return WriteNoWait(buffer, offset, count);
  }
  // Held data, or data a wait announced that no read has asked the script for since: True at once.
  // 0: polls nothing else. Otherwise asks the script until it announces data, the time-out passes
  // (False; negative waits without limit) or the tunnel closes (True); after an answer that
  // announces none, or a failed request, the next comes 100 ms later.
  bool WaitForData(int32_t timeoutMs) override;
  // The script's refusal that closed the tunnel, until a read or write reports it: a keep-alive's
  // for whichever comes first, a write's for the reads only (the write reported it).
  std::exception_ptr EndingFailure(bool forWriter = false) override;
  // The script refused a request while plain-data notifications were on, and no held answer is left.
  bool InputEnded() override;

  const std::string& ScriptUrl() const { return scriptUrl_; }
  const std::string& ConnectUrl() const { return connectUrl_; }
  int32_t TunnelPort() const { return tunnelPort_; }
  int32_t KeepAliveInterval() const { return keepAliveInterval_; }

  // The script's address: trimmed, with "/" appended unless it ends in "/" or ".php".
  static std::string NormalizeScriptUrl(std::string_view url);
  // The connect ('c') or check ('t') address; host and session are percent-encoded.
  static std::string TunnelUrl(std::string_view scriptUrl, char action, std::string_view host, int32_t port,
                               std::string_view sessionId);
  // The check answer after "OK:": tunnel number LF, idle limit in seconds LF. HttpException
  // "Invalid HTTP script response on connection" when malformed.
  static void ParseTunnelParameters(std::string_view answer, int32_t receiveTimeout, int32_t& tunnelPort,
                                    int32_t& keepAliveInterval);
  // Reads the answer's success flag; HttpException with the script's message otherwise.
  static void CheckScriptAnswer(TScHttpWebResponse& response);

private:
  std::unique_ptr<TScHttpWebRequest> BuildRequest(const std::string& address, char action);
  // Connect's attempts and their outcome, once a close on another thread would end them.
  void OpenTunnel();
  // A GET of the script (its answer unchecked); timeout -1 keeps the request's.
  std::unique_ptr<TScHttpWebResponse> Ask(const std::string& address, char action, int32_t timeout);
  // Ask, then the answer's success flag (a refusal closes the tunnel); checkPending raises a
  // keep-alive failure first.
  std::unique_ptr<TScHttpWebResponse> SendRequest(const std::string& address, char action, bool checkPending,
                                                  int32_t timeout);
  // A refusal closes the tunnel; keepForReads keeps it for the reads (a write's refusal), which
  // would otherwise find a clean end.
  void CheckScriptResponse(TScHttpWebResponse& response, bool keepForReads = false);
  // Close's work; keepFailure keeps a refusal no read or write reported yet (a close the refusal
  // itself makes).
  void CloseTunnel(bool keepFailure);
  // The script refused: the tunnel is over. With plain-data notifications on the stream ends (the
  // receive thread closes after the handler's last call, keeping the refusal); otherwise it closes
  // now.
  void EndTunnel(bool keepFailure);
  // EndTunnel keeping the failure for the next read (and write, forWrites) to report, unless a
  // close came first. A read answer whose body failed after its flag ends the stream so, both ways:
  // bytes the script took are lost, and a later answer would follow a gap.
  void EndKeepingFailure(const std::exception& failure, bool forWrites);
  // A request of Connect (the check), which a close ends at once: HttpException when the connect
  // was ended already.
  std::unique_ptr<TScHttpWebResponse> AskDuringConnect(const std::string& address, char action, int32_t timeout);
  void PostData(const uint8_t* buffer, int32_t offset, int32_t count);
  // On the keep-alive thread; answers whether the timer goes on.
  bool KeepAlive();
  void UpdateActivity();
  // writing: a refusal kept for the reads only stays.
  void RaisePendingError(bool writing);
  // A refusal that closed the tunnel, as the failure of a read or of a write.
  void ReportPendingError(bool reading);
  // A wait, keep-alive or connect's check request in flight, which Close aborts: registered only
  // while the tunnel is open or its connect goes on (false: it closed, and the request must not
  // start).
  bool Register(TScHttpWebRequest* request);
  void Unregister(TScHttpWebRequest* request);
  // The read answer kept for the next read, taken out; Hold keeps one while the tunnel is open.
  std::unique_ptr<TScHttpWebResponse> TakeHeldAnswer();
  void Hold(std::unique_ptr<TScHttpWebResponse> response);
  // Ends the keep-alive thread: joined by the one thread that takes it out, unless this thread is
  // that thread or may be waited for by the receive thread, which that thread's close may be
  // stopping (then it is only told to end, and a later close, connect or the destructor joins it).
  void EndKeepAlive(bool force = false);
  bool OnKeepAliveThread() const;

  THttpOptions httpOptions_;
  TProxyOptions proxyOptions_;
  std::string scriptUrl_, connectUrl_, statusUrl_;
  std::atomic<int32_t> tunnelPort_{0};
  std::atomic<bool> disconnected_{true};
  // Set under the transport's lock: a Connect runs, and a close ended it (Close or Cancel).
  std::atomic<bool> connecting_{false};
  std::atomic<bool> connectEnded_{false};
  std::atomic<bool> canceled_{false};
  // The script refused a request while plain-data notifications were on (EndTunnel).
  std::atomic<bool> ended_{false};
  // A wait request found data waiting at the script; cleared by the next read request.
  std::atomic<bool> dataAnnounced_{false};
  std::unique_ptr<TScHttpWebRequest> connectRequest_;
  std::mutex heldLock_;
  std::unique_ptr<TScHttpWebResponse> heldResponse_;
  int32_t connectionTimeout_ = 30;
  int32_t sendTimeout_ = 0;
  int32_t receiveTimeout_ = 30;
  std::atomic<int32_t> keepAliveInterval_{0};
  std::mutex pendingLock_;
  std::exception_ptr pendingError_;
  bool pendingForWrites_ = true;  // false: kept for the reads only
  TIPVersion ipVersion_;
  platform::TEvent connectedEvent_{false};
  // Set by Close: ends the pauses between wait requests.
  platform::TEvent closedEvent_{false};
  // The last read, write or announced data (ticks): the keep-alive thread reads it.
  std::atomic<uint64_t> lastActivity_{0};
  std::mutex timerLock_;
  std::unique_ptr<TTimerThread> keepAliveTimer_;
  std::mutex requestLock_;
  // The waits (a reader's and the receive thread's may run at once) and the keep-alive in flight.
  std::vector<TScHttpWebRequest*> requestsInFlight_;
};

}  // namespace zbx::secure
