#pragma once
// What the transport suites share: loopback peers started as child processes (each in its own
// process group, killed at teardown and by the kernel if the test process dies), a scripted
// transport over in-memory bytes, small socket helpers, and a watchdog that ends a deadlocked test.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "secure/transport/connection_pool.h"
#include "secure/transport/vio.h"

namespace zbx::secure::testing {

// At the end of each test the pools' idle connections close (their background readers end) and
// the sessions they keep are forgotten: no test meets what an earlier one pooled, nor a reader of
// an earlier test's connection the process-wide stores a later test replaces.
class TPoolsClosedAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { TScConnectionPoolManager::ClearPools(); }
};
inline const bool kPoolsClosedAfterEachTest = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TPoolsClosedAfterEachTest);
  return true;
}();

inline std::string PeerScript() { return std::string(ZBX_TEST_DIR) + "/peers/proxy_peer.py"; }

inline std::string ReferencePython() {
  if (access(ZBX_VENV_PYTHON, X_OK) == 0) return ZBX_VENV_PYTHON;
  return "python3";
}

// Threads of this process (the connect and receive threads must be gone after a close).
inline int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// The thread count before a test starts threads of its own; one thread is started and joined first,
// so a helper thread the runtime starts with the first thread (ThreadSanitizer's) is counted.
inline int ThreadBaseline() {
  std::thread([] {}).join();
  return ThreadCount();
}

// Waits up to `ms` for the thread count to drop to `count`; answers the last count seen, which may
// be below `count` when a thread an earlier test left running ended meanwhile.
inline int WaitForThreadCount(int count, int ms = 3000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int now = ThreadCount();
  while (now > count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = ThreadCount();
  }
  return now;
}

// A child process in its own process group; stdout is read for "READY <port>".
class PeerProcess {
public:
  explicit PeerProcess(const std::vector<std::string>& argv, bool waitReady = true) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    close(out[1]);
    out_ = out[0];
    if (waitReady) ReadReady();
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }
  bool Ready() const { return port_ > 0; }

private:
  void ReadReady() {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[128];
      ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    if (line.rfind("READY ", 0) == 0) port_ = std::atoi(line.c_str() + 6);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

// A loopback port that was free a moment ago.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Waits up to 10 s until something accepts connections on the loopback port.
inline bool WaitListening(int port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The path of an installed program, or "".
inline std::string FindProgram(const char* name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The Python peer in a mode ("echo", "proxy", "script") with further arguments.
inline std::vector<std::string> PeerArgs(const std::string& mode, std::vector<std::string> more = {}) {
  std::vector<std::string> argv = {ReferencePython(), PeerScript(), mode};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// Debian's tinyproxy on a loopback port, allowing CONNECT to the given ports only (it answers 403
// for any other); its configuration lives in a folder removed at destruction.
class Tinyproxy {
public:
  explicit Tinyproxy(const std::vector<int>& connectPorts) {
    const std::string program = FindProgram("tinyproxy");
    if (program.empty()) return;
    installed_ = true;
    char dir[] = "/tmp/zbx_tinyproxyXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    port_ = FreePort();
    {
      std::ofstream out(dir_ + "/tinyproxy.conf");
      out << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 10\n"
          << "LogLevel Critical\nPidFile \"" << dir_ << "/pid\"\n";
      for (int p : connectPorts) out << "ConnectPort " << p << "\n";
      if (getuid() == 0) out << "User nobody\nGroup nogroup\n";
    }
    process_ = std::make_unique<PeerProcess>(std::vector<std::string>{program, "-d", "-c", dir_ + "/tinyproxy.conf"},
                                             false);
    ready_ = WaitListening(port_);
  }
  ~Tinyproxy() {
    process_.reset();
    if (dir_.empty()) return;
    unlink((dir_ + "/tinyproxy.conf").c_str());
    unlink((dir_ + "/pid").c_str());
    rmdir(dir_.c_str());
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  bool Installed() const { return installed_; }
  bool Ready() const { return ready_; }
  int Port() const { return port_; }

private:
  bool installed_ = false;
  bool ready_ = false;
  int port_ = 0;
  std::string dir_;
  std::unique_ptr<PeerProcess> process_;
};

// Lower-case hexadecimal of the bytes of `text`: how the scripted peer's steps carry bytes.
inline std::string HexOf(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One step of the scripted peer: what it reads ("header": up to an empty line; a decimal count:
// that many bytes; empty: nothing), then the pieces it sends, 50 ms apart.
struct ScriptStep {
  std::string recv;
  std::vector<std::string> send;
};

// The --steps argument of the scripted peer.
inline std::string ScriptSteps(const std::vector<ScriptStep>& steps) {
  std::string json = "[";
  for (const ScriptStep& step : steps) {
    if (json.size() > 1) json += ", ";
    json += "{\"recv\": ";
    json += step.recv == "header" ? "\"header\"" : step.recv.empty() ? "0" : step.recv;
    json += ", \"send\": [";
    for (size_t i = 0; i < step.send.size(); ++i) json += (i ? ", \"" : "\"") + HexOf(step.send[i]) + "\"";
    json += "]}";
  }
  return json + "]";
}

// A file the peer records into, removed at destruction.
class RecordFile {
public:
  RecordFile() {
    char name[] = "/tmp/zbx_transport_recordXXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~RecordFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }
  // The recorded connections' bytes, waiting up to 3 s for `count` of them.
  std::vector<std::vector<uint8_t>> Lines(size_t count = 1) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::vector<std::vector<uint8_t>> out;
    for (;;) {
      out.clear();
      std::ifstream in(path_);
      std::string line;
      while (std::getline(in, line)) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < line.size(); i += 2)
          bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        out.push_back(bytes);
      }
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

private:
  std::string path_;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A transport over in-memory bytes: each ReadNoWait takes from the front chunk (one chunk per
// read at most); writes are recorded. Thread-safe, so a receive thread may wait on it.
class TScriptedVio : public TCRVio {
public:
  ~TScriptedVio() override { Close(); }

  void Connect() override { TryConnect(); }
  void Feed(const std::string& chunk) {
    std::lock_guard guard(mutex_);
    reads_.push_back(chunk);
    changed_.notify_all();
  }
  // The next reads answer 0 with this error recorded.
  void FailReads(int32_t code) {
    std::lock_guard guard(mutex_);
    readError_ = code;
    changed_.notify_all();
  }
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    std::lock_guard guard(mutex_);
    ++readCalls;
    // An empty chunk (or none) answers 0, with the error of FailReads recorded.
    if (reads_.empty() || reads_.front().empty()) {
      if (!reads_.empty()) reads_.pop_front();
      if (readError_) SetReadError("scripted read failure", readError_);
      return 0;
    }
    std::string& front = reads_.front();
    int32_t take = std::min<int32_t>(count, static_cast<int32_t>(front.size()));
    std::copy(front.begin(), front.begin() + take, buffer + offset);
    front.erase(0, static_cast<size_t>(take));
    if (front.empty()) reads_.pop_front();
    return take;
  }
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override {
    std::lock_guard guard(mutex_);
    ++writeCalls;
    if (writeError) {
      SetWriteError("scripted write failure", writeError);
      return 0;
    }
    int32_t take = acceptWrites < 0 ? count : std::min(count, acceptWrites);
    written.append(reinterpret_cast<const char*>(buffer) + offset, static_cast<size_t>(take));
    return take;
  }
  bool WaitForData(int32_t timeoutMs) override {
    std::unique_lock guard(mutex_);
    auto ready = [&] { return !reads_.empty() || closing_; };
    if (timeoutMs < 0)
      changed_.wait(guard, ready);
    else
      changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
    return !reads_.empty() && !closing_;
  }
  void Shutdown() override { ++shutdowns; }
  void CloseConnection() override {
    ++closeConnections;
    std::lock_guard guard(mutex_);
    closing_ = true;
    changed_.notify_all();
  }

  std::atomic<int> shutdowns{0};
  std::atomic<int> closeConnections{0};
  int readCalls = 0;
  int writeCalls = 0;
  int acceptWrites = -1;  // bytes each write takes (-1: all)
  int32_t writeError = 0;
  std::string written;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> reads_;
  int32_t readError_ = 0;
  bool closing_ = false;
};

// An environment variable set for the test's scope, restored afterwards.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Clears every proxy variable the lookup reads for the test's scope.
class CleanProxyEnv {
public:
  CleanProxyEnv()
      : a_("http_proxy", nullptr), b_("HTTP_PROXY", nullptr), c_("https_proxy", nullptr), d_("HTTPS_PROXY", nullptr),
        e_("ftp_proxy", nullptr), f_("FTP_PROXY", nullptr), g_("all_proxy", nullptr), h_("ALL_PROXY", nullptr) {}

private:
  ScopedEnv a_, b_, c_, d_, e_, f_, g_, h_;
};

// Ends the test program when the step it guards has not ended within a minute: a deadlocked
// thread cannot report its own failure, and CI must not hang on it.
class TDeadlockWatchdog {
public:
  explicit TDeadlockWatchdog(std::string step)
      : thread_([this, step = std::move(step)] {
          std::unique_lock guard(lock_);
          if (ended_.wait_for(guard, std::chrono::seconds(60), [this] { return done_; })) return;
          std::fprintf(stderr, "%s: %s has not ended within a minute (deadlock)\n",
                       ::testing::UnitTest::GetInstance()->current_test_info()->name(), step.c_str());
          std::fflush(stderr);
          std::_Exit(1);
        }) {}
  ~TDeadlockWatchdog() {
    {
      std::lock_guard guard(lock_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  TDeadlockWatchdog(const TDeadlockWatchdog&) = delete;
  TDeadlockWatchdog& operator=(const TDeadlockWatchdog&) = delete;

private:
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;  // last: started once the fields it reads stand
};

}  // namespace zbx::secure::testing
