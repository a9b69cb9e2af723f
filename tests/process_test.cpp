// The real binary over real pipes, on a machine with no display and no accessibility bus (on
// Windows: under Wine, with no window in the foreground; on macOS: in whatever session runs the
// tests, which decides what a snapshot holds).
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#ifdef __APPLE__
#include <ApplicationServices/ApplicationServices.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
extern char** environ;
#endif

namespace {

using nlohmann::json;
using namespace std::literals;

#ifndef _WIN32

// One running helper with its three pipes.
class Helper {
public:
  explicit Helper(std::vector<std::string> args = {}) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      // No desktop: no display, no session or accessibility bus.
      if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
          v.rfind("AT_SPI_BUS_ADDRESS=", 0) == 0 || v.rfind("XDG_RUNTIME_DIR=", 0) == 0)
        continue;
      env.push_back(v);
    }
    env.push_back("XDG_RUNTIME_DIR=/nonexistent-focustap-test");
    // FOCUSTAP_TEST_COMMAND runs another build instead, words split at spaces: a release
    // helper, or one under an emulator ("qemu-aarch64-static -L root focustap-linux-arm64").
    std::vector<std::string> command{FOCUSTAP_BIN};
    if (const char* c = std::getenv("FOCUSTAP_TEST_COMMAND"); c && *c) {
      command.clear();
      std::istringstream words(c);
      for (std::string w; words >> w;)
        command.push_back(w);
    }
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& v : env)
      envp.push_back(v.data());
    envp.push_back(nullptr);
    for (auto& a : command)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data())) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Helper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }

  void write(std::string_view s) {
    while (!s.empty()) {
      const ssize_t n = ::write(in_, s.data(), s.size());
      ASSERT_GT(n, 0);
      s.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void closeInput() {
    close(in_);
    in_ = -1;
  }
  void closeOutput() {
    close(out_);
    out_ = -1;
  }

  // The next line of standard output, or nothing at end of output or after `seconds`.
  std::optional<std::string> line(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string l = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  json message(double seconds = 10) {
    const auto l = line(seconds);
    if (!l) return json();
    return json::parse(*l, nullptr, false);
  }

  // Exit status once the process has ended (waits up to `seconds`); -1 if it did not end.
  int exitStatus(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pollfd p{err_, POLLIN, 0};  // sleeps until stderr closes (exit) or 20 ms pass
      ::poll(&p, 1, 20);
    }
    return -1;
  }
  std::string standardError() {
    std::string s;
    char chunk[4096];
    fcntl(err_, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(err_, chunk, sizeof chunk)) > 0;)
      s.append(chunk, n);
    return s;
  }
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buf_;
};

#else
// One running helper with its three pipes. Its output is read with overlapped reads on a named
// pipe, so that a read can be awaited with a deadline.
class Helper {
public:
  explicit Helper(std::vector<std::string> args = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr, childErr = nullptr;
    if (!CreatePipe(&childIn, &in_, &inherit, 0) || !CreatePipe(&err_, &childErr, &inherit, 0))
      std::abort();
    SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
    static int serial = 0;
    const std::string name = "\\\\.\\pipe\\focustap-process-test-" +
                             std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    out_ = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    const HANDLE childOut =
        CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (out_ == INVALID_HANDLE_VALUE || childOut == INVALID_HANDLE_VALUE) std::abort();
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // FOCUSTAP_TEST_COMMAND names another copy of the helper: on a Windows machine the build
    // was copied to, the path of the machine that cross-built it means nothing.
    const char* other = std::getenv("FOCUSTAP_TEST_COMMAND");
    std::string command = "\"" + std::string(other && *other ? other : FOCUSTAP_BIN) + "\"";
    for (const auto& a : args)
      command += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = childErr;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
      std::abort();
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    for (HANDLE h : {childIn, childOut, childErr})
      CloseHandle(h);
  }
  ~Helper() {
    if (running()) TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    closeInput();
    closeOutput();
    CloseHandle(err_);
    CloseHandle(overlapped_.hEvent);
  }

  void write(std::string_view s) {
    while (!s.empty()) {
      DWORD n = 0;
      ASSERT_TRUE(WriteFile(in_, s.data(), static_cast<DWORD>(s.size()), &n, nullptr));
      s.remove_prefix(n);
    }
  }
  void closeInput() {
    if (in_) CloseHandle(in_);
    in_ = nullptr;
  }
  void closeOutput() {
    if (!out_) return;
    if (pending_) {
      CancelIoEx(out_, &overlapped_);
      DWORD n = 0;
      GetOverlappedResult(out_, &overlapped_, &n, TRUE);
      pending_ = false;
    }
    CloseHandle(out_);
    out_ = nullptr;
  }

  // The next line of standard output, or nothing at end of output or after `seconds`.
  std::optional<std::string> line(double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (const auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string l = buf_.substr(0, lf);
        buf_.erase(0, lf + 1);
        return l;
      }
      if (ended_) return std::nullopt;
      if (!pending_) {
        ResetEvent(overlapped_.hEvent);
        if (ReadFile(out_, chunk_, sizeof chunk_, nullptr, &overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
          pending_ = true;
        } else {
          ended_ = true;  // the helper closed its end
          continue;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (WaitForSingleObject(overlapped_.hEvent, static_cast<DWORD>(left.count())) !=
          WAIT_OBJECT_0)
        return std::nullopt;  // the read stays pending for the next call
      pending_ = false;
      DWORD n = 0;
      if (!GetOverlappedResult(out_, &overlapped_, &n, FALSE) || n == 0) {
        ended_ = true;
        continue;
      }
      buf_.append(chunk_, n);
    }
  }
  json message(double seconds = 10) {
    const auto l = line(seconds);
    if (!l) return json();
    return json::parse(*l, nullptr, false);
  }

  // Exit status once the process has ended (waits up to `seconds`); -1 if it did not end.
  int exitStatus(double seconds = 10) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(seconds * 1000)) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }
  std::string standardError() {
    std::string s;
    DWORD available = 0;
    while (PeekNamedPipe(err_, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string chunk(available, '\0');
      DWORD n = 0;
      if (!ReadFile(err_, chunk.data(), available, &n, nullptr)) break;
      s.append(chunk, 0, n);
    }
    return s;
  }
  bool running() { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

private:
  HANDLE process_ = nullptr, in_ = nullptr, out_ = nullptr, err_ = nullptr;
  OVERLAPPED overlapped_{};
  bool pending_ = false, ended_ = false;
  char chunk_[65536];
  std::string buf_;
};
#endif

// Whether the helper may read other applications. Windows asks no permission. On macOS the helper
// is judged as the application that started the tests (a terminal, a CI runner's agent), as this
// process is. On Linux the tests take the accessibility bus away.
bool trusted() {
#if defined(_WIN32)
  return true;
#elif defined(__APPLE__)
  return AXIsProcessTrusted();
#else
  return false;
#endif
}

// Whether the helper has a desktop to report. On Linux the tests take the display away, and under
// Wine no window is in the foreground. On macOS the window server answers in a GUI session only
// (not over ssh), which is also when --check names its sources.
bool desktop() {
#if defined(__APPLE__)
  const CFDictionaryRef session = CGSessionCopyCurrentDictionary();
  if (!session) return false;
  CFRelease(session);
  return true;
#else
  return false;
#endif
}

json ready() { return {{"ready", true}, {"ax", trusted()}}; }

// A snapshot as the platform gives it: without a desktop "ax" alone; with one, only the snapshot's
// keys, each of its type, "app" and "bundle" together, and nothing read through accessibility
// without the permission.
void expectSnapshot(const json& front) {
  ASSERT_TRUE(front.is_object()) << front;
  EXPECT_EQ(front["ax"], trusted()) << front;
  if (!desktop()) {
    EXPECT_EQ(front, json({{"ax", trusted()}})) << "no desktop: nothing to report";
    return;
  }
  for (const auto& [key, value] : front.items()) {
    if (key == "ax") continue;
    if (key == "pid" || key == "window") {
      EXPECT_TRUE(value.is_number_integer()) << key << ": " << front;
    } else if (key == "app" || key == "bundle" || key == "title" || key == "document" ||
               key == "selection" || key == "url") {
      EXPECT_TRUE(value.is_string()) << key << ": " << front;
    } else {
      ADD_FAILURE() << "unknown key " << key << ": " << front;
    }
  }
  EXPECT_EQ(front.contains("app"), front.contains("bundle")) << front;
  if (front.contains("pid") || front.contains("window")) {
    EXPECT_TRUE(front.contains("app")) << front;
  }
  if (!trusted()) {
    for (const char* key : {"title", "document", "selection", "url"}) {
      EXPECT_FALSE(front.contains(key)) << key << " without the permission: " << front;
    }
  }
}

#ifndef _WIN32  // Windows always has its foreground window and its hooks
TEST(Process, CheckNamesItsSourcesOrSaysThereAreNone) {
  Helper h({"--check"});
  std::string out = "\n";
  while (const auto l = h.line())
    out += *l + "\n";
  for (const char* line : {"session:", "window source:", "input source:", "accessibility:"})
    EXPECT_NE(out.find(std::string("\n") + line), std::string::npos) << line << "\n" << out;
  if (desktop()) {
    EXPECT_EQ(out.find(":  none"), std::string::npos) << out;
    EXPECT_EQ(h.exitStatus(), 0);
  } else {
    EXPECT_NE(out.find("window source:  none"), std::string::npos) << out;
    EXPECT_NE(out.find("input source:   none"), std::string::npos) << out;
    EXPECT_EQ(h.exitStatus(), 1);
  }
  EXPECT_EQ(h.standardError(), "");
}
#endif

TEST(Process, VersionAndHelpAnswerWithoutReadingInput) {
  for (const char* option : {"--version", "--help"}) {
    Helper h({"--other", option});
    std::string out;
    while (const auto l = h.line())
      out += *l + "\n";
    if (std::string_view(option) == "--version")
      EXPECT_EQ(out, "focustap " FOCUSTAP_VERSION "\n");
    else
      EXPECT_EQ(out.rfind("usage: focustap [--version | --help | --check]\n", 0), 0u) << out;
    EXPECT_EQ(h.exitStatus(), 0) << option;
    EXPECT_EQ(h.standardError(), "") << option;
  }
}

TEST(Process, ReadyLineFirstThenAnswersUntilEndOfInput) {
  Helper h({"--ignored", "arguments"});
  h.write("{\"front\":\"early\"}\n");  // before the ready line could have been written
  EXPECT_EQ(h.message(), ready());
  const json reply = h.message();
  EXPECT_EQ(reply["id"], "early");
  expectSnapshot(reply["front"]);
  EXPECT_TRUE(h.running());
  h.closeInput();
  EXPECT_EQ(h.line(), std::nullopt);
  EXPECT_EQ(h.exitStatus(), 0);
  EXPECT_EQ(h.standardError(), "");
}

TEST(Process, EndOfInputAtStart) {
  Helper h;
  h.closeInput();
  EXPECT_EQ(h.message(), ready());
  EXPECT_EQ(h.line(), std::nullopt);
  EXPECT_EQ(h.exitStatus(), 0);
}

TEST(Process, CommandsReadBeforeEndOfInputAreAnswered) {
  Helper h;
  h.write("{\"front\":1}");
  h.closeInput();
  EXPECT_EQ(h.message(), ready());
  EXPECT_EQ(h.message()["id"], 1);
  EXPECT_EQ(h.exitStatus(), 0);
}

TEST(Process, BadInputIsDroppedAndItsNeighboursAnswered) {
  Helper h;
  EXPECT_EQ(h.message(), ready());
  h.write("{\"front\":1}\r\n{\"front\":2}\r\n");
  h.write("\n   \n[{\"front\":\"array\"}]\n{\"front\":\"bad \xC0\xAF\"}\n");
  h.write("{\"front\":3,}\n{\"front\":4} x\n{\"fr");
  h.write("ont\":5}\n{nonsense\n\x00\x01\xFF\n{\"front\":6}\n"sv);
  for (int id : {1, 2, 5, 6})
    EXPECT_EQ(h.message()["id"], id);
  h.closeInput();
  EXPECT_EQ(h.line(), std::nullopt);
  EXPECT_EQ(h.exitStatus(), 0);
  EXPECT_EQ(h.standardError(), "");
}

TEST(Process, IdsRoundTrip) {
  Helper h;
  EXPECT_EQ(h.message(), ready());
  const std::vector<std::string> ids = {"null",
                                        "false",
                                        "-9223372036854775808",
                                        "18446744073709551615",
                                        "0.125",
                                        "\"\\u2028 \\\" \\\\\"",
                                        "[1,[2,[3]]]",
                                        "{\"a\":{\"b\":null}}"};
  std::string batch;
  for (const auto& id : ids)
    batch += "{\"front\":" + id + "}\n";
  h.write(batch);
  for (const auto& id : ids) {
    const auto l = h.line();
    ASSERT_TRUE(l);
    const json reply = json::parse(*l);
    EXPECT_EQ(reply["id"], json::parse(id)) << id;
    EXPECT_EQ(l->find('\r'), std::string::npos);
  }
  const auto big = h.message(0);  // nothing else was written
  EXPECT_TRUE(big.is_null());
}

TEST(Process, ThousandsOfCommandsInOneWriteAnsweredInOrder) {
  Helper h;
  EXPECT_EQ(h.message(), ready());
  constexpr int n = 5000;
  std::string batch;
  for (int i = 0; i < n; ++i)
    batch += i % 3 == 0 ? "{\"watch\":\"cmd\",\"front\":" + std::to_string(i) + "}\n"
                        : "{\"front\":" + std::to_string(i) + "}\n";
  std::thread writer([&] { h.write(batch); });  // the helper's replies fill our pipe meanwhile
  for (int i = 0; i < n; ++i) {
    const json m = h.message();
    ASSERT_EQ(m["id"], i);
  }
  writer.join();
  h.closeInput();
  EXPECT_EQ(h.exitStatus(), 0);
}

TEST(Process, SurvivesItsOutputBeingClosed) {
  Helper h;
  EXPECT_EQ(h.message(), ready());
  h.closeOutput();
  h.write("{\"front\":1}\n{\"watch\":\"shift\"}\n{\"front\":2}\n");
  h.closeInput();
  EXPECT_EQ(h.exitStatus(), 0) << "no SIGPIPE death";
  EXPECT_EQ(h.standardError(), "");
}

}  // namespace
