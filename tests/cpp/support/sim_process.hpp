#pragma once

// Runs the simulated workstation (python -m sim) as a child process for a test.
// The child prints one JSON line with its ports; each later stdin line is a command answered
// by one stdout line; closing stdin stops it.
//
// The interpreter is the one the build was configured with (CMake's Python_EXECUTABLE, compiled
// in as QUAVEL_PYTHON_EXECUTABLE), never whichever python3 comes first on PATH: that one need not
// have the simulator's packages.

#include "support/patience.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quavel::test {

inline std::filesystem::path sourceDir() {
    return std::filesystem::path(QUAVEL_SOURCE_DIR);
}

#ifndef QUAVEL_PYTHON_EXECUTABLE
#error "QUAVEL_PYTHON_EXECUTABLE must name the Python interpreter the build was configured with"
#endif

// The interpreter that runs the simulator and the Python snippets of the tests.
inline const char* pythonExecutable() {
    return QUAVEL_PYTHON_EXECUTABLE;
}

// A directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("quavel_test_" + fmt::format("{}_{}", ::getpid(), rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Spawns argv with cwd = the repository; returns the pid or -1. argv[0] is looked up on PATH
// unless it holds a slash. stdinFd/stdoutFd get the parent's ends of the pipes when not null.
inline pid_t spawnInRepo(const std::vector<std::string>& argv, int* stdinFd, int* stdoutFd) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, sourceDir().c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return -1;
    }
    if (stdinFd) *stdinFd = in[1]; else ::close(in[1]);
    if (stdoutFd) *stdoutFd = out[0]; else ::close(out[0]);
    return pid;
}

// Waits for the child we spawned; kills exactly that pid when it overstays.
inline int waitChild(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs a short python snippet in the repository; returns its stdout.
inline std::string runPython(const std::string& code) {
    int outFd = -1;
    const pid_t pid = spawnInRepo({pythonExecutable(), "-c", code}, nullptr, &outFd);
    if (pid < 0) throw std::runtime_error(std::string("cannot run ") + pythonExecutable());
    std::string output;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(outFd, buf, sizeof buf);
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(outFd);
    const int status = waitChild(pid, std::chrono::seconds(60));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("python snippet failed");
    return output;
}

// The simulator's test PKI written into dir (see sim/certs.py for the file names).
inline void makeTestCertificates(const std::string& dir, const std::string& keyType = "ec") {
    runPython("from sim.certs import make_test_certificates; make_test_certificates('" + dir + "', '" + keyType +
              "')");
}

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> extraArgs = {}) {
        std::vector<std::string> argv = {pythonExecutable(), "-m", "sim"};
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        int outFd = -1;
        pid_ = spawnInRepo(argv, &stdinFd_, &outFd);
        if (pid_ < 0) throw std::runtime_error(std::string("cannot start the simulator with ") + pythonExecutable());
        out_ = ::fdopen(outFd, "r");
        const std::string first = readLine();
        if (first.empty()) {
            shutdown();
            throw std::runtime_error(std::string("simulator did not report its ports (") + pythonExecutable() +
                                     " -m sim; its error output is above)");
        }
        const auto ports = boost::json::parse(first).as_object();
        wsPort = static_cast<int>(ports.at("ws_port").as_int64());
        if (ports.at("http_port").is_int64()) httpPort = static_cast<int>(ports.at("http_port").as_int64());
        if (ports.at("udp_port").is_int64()) udpPort = static_cast<int>(ports.at("udp_port").as_int64());
    }

    ~SimProcess() { shutdown(); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // One command object, one answer object.
    boost::json::value command(const boost::json::value& cmd) {
        const std::string line = boost::json::serialize(cmd) + "\n";
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(stdinFd_, line.data() + written, line.size() - written);
            if (n <= 0) throw std::runtime_error("simulator stdin closed");
            written += static_cast<std::size_t>(n);
        }
        const std::string answer = readLine();
        if (answer.empty()) throw std::runtime_error("simulator gave no answer");
        return boost::json::parse(answer);
    }

    void push(const std::string& text) { command({{"push", text}}); }
    void pushJson(const boost::json::value& message) { command({{"push", message}}); }
    void drop() { command({{"drop", true}}); }
    // Connections the simulator still holds open.
    std::int64_t openConnections() { return command({{"connections", true}}).at("open").to_number<std::int64_t>(); }
    void stall(bool on) { command({{"stall", on}}); }

    void shutdown() {
        if (pid_ <= 0) return;
        ::close(stdinFd_);
        waitChild(pid_, std::chrono::seconds(15));
        if (out_) ::fclose(out_);
        out_ = nullptr;
        pid_ = -1;
    }

    std::string wsPortText() const { return fmt::format("{}", wsPort); }

    int wsPort = 0;
    int httpPort = 0;
    int udpPort = 0;

private:
    std::string readLine() {
        if (!out_) return {};
        char* line = nullptr;
        size_t cap = 0;
        const ssize_t n = ::getline(&line, &cap, out_);
        std::string result = n > 0 ? std::string(line, static_cast<std::size_t>(n)) : std::string();
        std::free(line);
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
        return result;
    }

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    FILE* out_ = nullptr;
};

// Lines of a --record file of the given kind, parsed; waits until at least `count` exist.
inline std::vector<boost::json::value> recorded(const std::string& file, const std::string& kind,
                                                std::size_t count = 0,
                                                std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<boost::json::value> items;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            boost::system::error_code ec;
            auto v = boost::json::parse(line, ec);
            if (ec || !v.is_object()) continue;  // a line still being written
            if (v.as_object().at("kind").as_string() == kind) items.push_back(v.as_object().at("data"));
        }
        if (items.size() >= count || std::chrono::steady_clock::now() > deadline) return items;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Threads of this process.
inline std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The count to compare with once the code under test has ended its threads. A sanitizer starts a
// helper thread of its own with the first thread the process makes, so one is made first.
inline std::size_t threadCountBaseline() {
    std::thread([] {}).join();
    return threadCount();
}

// Blocks until pred holds or the limit passes; false when it never held.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The requests of a --record file whose "do" is `path`, in order; waits (up to kPatience) for
// at least `atLeast` of them.
inline std::vector<boost::json::object> recordedRequests(const std::string& file, const std::string& path,
                                                         std::size_t atLeast = 0) {
    std::vector<boost::json::object> found;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    do {
        found.clear();
        for (const auto& r : recorded(file, "request")) {
            if (r.at("do") == boost::json::value(path)) found.push_back(r.as_object());
        }
    } while (found.size() < atLeast && std::chrono::steady_clock::now() < deadline &&
             (std::this_thread::sleep_for(std::chrono::milliseconds(10)), true));
    return found;
}

}  // namespace quavel::test
