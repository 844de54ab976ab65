// Test servers on 127.0.0.1: nginx (HTTP, HTTPS, ranges, rate limit), the
// fault-injecting HTTP server, pyftpdlib and smbd. Each runs under a time
// limit, is stopped by its process id when the object goes, and keeps its
// request log in its own folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bptest {

// A loopback port that was free a moment ago.
uint16_t FreePort();

class CServerProcess {
public:
    CServerProcess() = default;
    ~CServerProcess();
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    // Starts argv under `timeout` (seconds) and waits until the port accepts.
    bool Start(const std::vector<std::string>& argv, uint16_t port, int maxSeconds = 300);
    void Stop();
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Certificates made with openssl: a CA, a leaf for 127.0.0.1 and localhost,
// an expired leaf and a leaf for another name, all signed by the CA.
struct TestCertificates {
    std::filesystem::path caFile;
    std::filesystem::path leafCert, leafKey;
    std::filesystem::path expiredCert, expiredKey;
    std::filesystem::path wrongNameCert, wrongNameKey;
};
TestCertificates MakeTestCertificates(const std::filesystem::path& dir);

// Besides the files, every path under /login/ answers 401 with a Basic
// challenge, every path under /tohttp/ is moved to a plain http address, and
// every file under /signed/ is refused (403) unless asked for with exactly
// kSignedQuery, as a pre-signed download link of an evidence store is: its
// escapes, "/" and "?" must reach the server as they were given.
inline constexpr char kSignedQuery[] = "X-Sig=a%2Fb/c%3D?d&Expires=99";
struct NginxOptions {
    std::filesystem::path root;            // files served
    std::filesystem::path work;            // config, logs
    std::string certFile, keyFile;         // HTTPS when given
    std::string rateLimit;                 // e.g. "2m" bytes per second per whole-file request
};
class CNginx {
public:
    bool Start(const NginxOptions& options);
    uint16_t port() const { return m_port; }
    std::string Url(const std::string& file) const;
    std::vector<std::string> AccessLog() const;  // "GET /x 200" lines

private:
    CServerProcess m_process;
    NginxOptions m_options;
    uint16_t m_port = 0;
};

class CFaultServer {
public:
    bool Start(const std::filesystem::path& root, const std::filesystem::path& work);
    uint16_t port() const { return m_port; }
    std::string Url(const std::string& pathWithPrefix) const;
    std::vector<std::string> Log() const;  // "METHOD PATH RANGE AUTH"
    // Created, it lets the held second half of "/gate/" downloads go.
    const std::filesystem::path& GateFile() const { return m_gate; }

private:
    CServerProcess m_process;
    std::filesystem::path m_log;
    std::filesystem::path m_gate;
    uint16_t m_port = 0;
};

class CFtpServer {
public:
    // mode: "normal", "refuse-port", "pasv425-N", "no-size", "no-rest" or
    // "side-retr-fails" (see ftpserver.py); a rate above 0 holds each
    // download to that many bytes per second.
    bool Start(const std::filesystem::path& root, const std::filesystem::path& work, const std::string& mode = "normal",
               int bytesPerSecond = 0);
    uint16_t port() const { return m_port; }
    std::string Url(const std::string& file) const;
    std::vector<std::string> Log() const;  // one command per line

private:
    CServerProcess m_process;
    std::filesystem::path m_log;
    uint16_t m_port = 0;
};

// smbd with a private configuration and a guest share "rec" of `root`, and
// the same folder as "locked", which lets no guest in.
class CSambaServer {
public:
    bool Start(const std::filesystem::path& root, const std::filesystem::path& work);
    uint16_t port() const { return m_port; }
    std::string Unc(const std::string& file) const;  // \\127.0.0.1\rec\file
    void Stop() { m_process.Stop(); }
    // Stops the server and starts it again on the same port, as a share
    // server that restarts under its clients: their connections are gone.
    bool Restart();
    // Stops (or lets go on) every process of the server: it keeps its
    // connections but answers nothing, as a server that hangs or lost its
    // network does.
    void Freeze(bool frozen);

private:
    CServerProcess m_process;
    std::vector<std::string> m_argv;
    uint16_t m_port = 0;
};

std::vector<std::string> ReadLines(const std::filesystem::path& file);

}  // namespace bptest
