#pragma once
// An in-memory connection for the HTTP client's tests: reads serve a script of bytes in pieces of
// a chosen size, writes are recorded; the connection can end midway as an abort ends it.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "secure/base/exceptions.h"
#include "secure/transport/socket_exception.h"
#include "secure/transport/web_handler.h"

namespace zbx::secure {

class ScriptedWebHandler : public TCRWebHandler {
public:
  ScriptedWebHandler(std::string input, int32_t piece) : input_(std::move(input)), piece_(piece) {}

  int32_t DoWrite(const uint8_t* buffer, int32_t offset, int32_t count) override {
    written.append(reinterpret_cast<const char*>(buffer) + offset, static_cast<size_t>(count));
    return count;
  }
  bool GetConnected() override { return consumed_ < closeAfter_; }
  [[noreturn]] void RaiseReadError() override {
    if (std::exception_ptr failure = ReadFailure()) std::rethrow_exception(failure);
    throw SocketException("connection closed");
  }
  std::exception_ptr ReadFailure() override {
    return GetConnected() ? nullptr : std::make_exception_ptr(OperationCanceledException(kOperationCanceled));
  }
  int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) override {
    const auto take = static_cast<int32_t>(std::min<size_t>({static_cast<size_t>(count), static_cast<size_t>(piece_),
                                                             input_.size() - consumed_, closeAfter_ - consumed_}));
    std::memcpy(buffer + offset, input_.data() + consumed_, static_cast<size_t>(take));
    consumed_ += static_cast<size_t>(take);
    ++reads;
    return take;
  }
  bool WaitForData(int32_t timeoutMs) override {
    return TCRWebHandler::WaitForData(timeoutMs) || (GetConnected() && consumed_ < input_.size());
  }

  // After `bytes` of the script the connection ends as a cancelled one does: not connected, reads
  // give nothing and fail with "Operation canceled".
  void CloseAfter(size_t bytes) { closeAfter_ = bytes; }
  // Bytes of the script read so far.
  size_t Consumed() const { return consumed_; }

  std::string written;
  int32_t reads = 0;

private:
  std::string input_;
  size_t consumed_ = 0;
  size_t closeAfter_ = std::numeric_limits<size_t>::max();
  int32_t piece_;
};

}  // namespace zbx::secure
