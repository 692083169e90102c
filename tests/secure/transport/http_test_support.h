#pragma once
// An in-memory connection for the HTTP client's tests: reads serve a script of bytes in pieces of
// a chosen size, writes are recorded.
#include <algorithm>
#include <cstring>
#include <string>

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
  bool GetConnected() override { return true; }
  [[noreturn]] void RaiseReadError() override { throw SocketException("connection closed"); }
  int32_t DoRead(uint8_t* buffer, int32_t offset, int32_t count) override {
    const auto take = static_cast<int32_t>(std::min<size_t>({static_cast<size_t>(count), static_cast<size_t>(piece_),
                                                             input_.size() - consumed_}));
    std::memcpy(buffer + offset, input_.data() + consumed_, static_cast<size_t>(take));
    consumed_ += static_cast<size_t>(take);
    ++reads;
    return take;
  }
  bool WaitForData(int32_t timeoutMs) override {
    return TCRWebHandler::WaitForData(timeoutMs) || consumed_ < input_.size();
  }

  std::string written;
  int32_t reads = 0;

private:
  std::string input_;
  size_t consumed_ = 0;
  int32_t piece_;
};

}  // namespace zbx::secure
