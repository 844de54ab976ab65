#include "NetServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace bptest {
namespace {

bool PortAccepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string SupportDir() { return (SourceDir() / "tests" / "netsupport").string(); }

}  // namespace

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

namespace {

// Whether a process of `group` is still running: one that has exited but
// that no one has reaped yet (the system's first process reaps the
// server's orphans in its own time) holds no connection open.
bool GroupHasLiveProcess(pid_t group) {
    std::error_code error;  // processes come and go while the list is read
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long parent = 0, processGroup = 0;
        if (rest >> state >> parent >> processGroup && processGroup == group && state != 'Z') return true;
    }
    return false;
}

}  // namespace

CServerProcess::~CServerProcess() { Stop(); }

bool CServerProcess::Start(const std::vector<std::string>& argv, uint16_t port, int maxSeconds) {
    std::vector<std::string> full = {"timeout", std::to_string(maxSeconds)};
    full.insert(full.end(), argv.begin(), argv.end());
    m_pid = fork();
    if (m_pid == 0) {
        std::vector<char*> args;
        for (auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        setpgid(0, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (m_pid < 0) return false;
    // A loaded machine (a sanitizer build, tests in parallel) can take many
    // seconds to start a server; the wait ends as soon as the port accepts.
    for (int i = 0; i < 1200; ++i) {
        if (PortAccepts(port)) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
}

void CServerProcess::Stop() {
    if (m_pid <= 0) return;
    const pid_t group = m_pid;  // the server and its children share the group Start made
    kill(-group, SIGTERM);
    bool reaped = false;
    for (int i = 0; i < 100 && !reaped; ++i) {
        reaped = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    // A server's child serving one connection (smbd forks one per client)
    // is not stopped with the server and keeps its connection open: a
    // client asking right after the stop must find the server gone, not a
    // connection half there.
    for (int i = 0; i < 100 && GroupHasLiveProcess(group); ++i) {
        if (i == 50) kill(-group, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TestCertificates MakeTestCertificates(const fs::path& dir) {
    fs::create_directories(dir);
    TestCertificates c;
    c.caFile = dir / "ca.pem";
    c.leafCert = dir / "leaf.pem";
    c.leafKey = dir / "leaf.key";
    c.expiredCert = dir / "expired.pem";
    c.expiredKey = dir / "expired.key";
    c.wrongNameCert = dir / "wrong.pem";
    c.wrongNameKey = dir / "wrong.key";
    const std::string d = ShellQuote(dir.string());
    // P-256 keys: made in a small part of the time RSA keys take, which
    // counts when every network test makes its own set.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "set -e; cd " + d + "; openssl req -x509 " + key +
        " -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
        "; leaf() { openssl req " + key + " -keyout $1.key -out $1.csr -subj /CN=$2 2>/dev/null;"
        " printf 'subjectAltName=%s\\n' \"$3\" > $1.ext;"
        " openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem -days $4 -extfile $1.ext "
        "2>/dev/null; }"
        "; leaf leaf localhost 'DNS:localhost,IP:127.0.0.1' 2"
        "; leaf wrong other.invalid 'DNS:other.invalid' 2"
        "; leaf expired localhost 'DNS:localhost,IP:127.0.0.1' -1";
    RunOrFail("bash -c " + ShellQuote(script));
    return c;
}

bool CNginx::Start(const NginxOptions& options) {
    m_options = options;
    m_port = FreePort();
    fs::create_directories(options.work / "tmp");
    const std::string w = options.work.string();
    std::string server = "  server {\n    listen 127.0.0.1:" + std::to_string(m_port);
    if (!options.certFile.empty()) {
        server += " ssl;\n    ssl_certificate " + options.certFile + ";\n    ssl_certificate_key " + options.keyFile + ";\n";
    } else {
        server += ";\n";
    }
    server += "    root " + options.root.string() + ";\n";
    // Answers tests ask for by the path: a login no credentials pass, a
    // move to a plain http address, and files given only to a download link.
    server += "    location /login/ { add_header WWW-Authenticate 'Basic realm=\"t\"' always; return 401; }\n";
    server += "    location /signed/ { if ($args != \"" + std::string(kSignedQuery) + "\") { return 403; } }\n";
    server += "    location /tohttp/ { return 302 http://127.0.0.1:9/rec.kvz; }\n";
    // Only whole-file downloads are held back: head, tail and side-file
    // ranges come at full speed, so the reads that must overlap the download
    // get the time the limit buys instead of losing it to the ranges before.
    std::string paced;
    if (!options.rateLimit.empty()) {
        paced = "  map $http_range $bp_rate { \"\" " + options.rateLimit + "; default 0; }\n";
        server += "    limit_rate $bp_rate;\n";
    }
    server += "  }\n";
    const std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + w + "/nginx.pid;\n"
                             "error_log " + w + "/error.log;\nevents { worker_connections 64; }\n"
                             "http {\n  access_log " + w + "/access.log;\n"
                             "  log_format short '$request $status';\n"
                             "  client_body_temp_path " + w + "/tmp;\n  proxy_temp_path " + w + "/tmp;\n"
                             "  fastcgi_temp_path " + w + "/tmp;\n  uwsgi_temp_path " + w + "/tmp;\n"
                             "  scgi_temp_path " + w + "/tmp;\n  default_type application/octet-stream;\n" +
                             paced + server + "}\n";
    WriteFile(options.work / "nginx.conf", conf);
    return m_process.Start({"nginx", "-e", w + "/error.log", "-c", w + "/nginx.conf", "-p", w}, m_port);
}

std::string CNginx::Url(const std::string& file) const {
    return std::string(m_options.certFile.empty() ? "http" : "https") + "://127.0.0.1:" + std::to_string(m_port) + "/" +
           file;
}

std::vector<std::string> CNginx::AccessLog() const { return ReadLines(m_options.work / "access.log"); }

bool CFaultServer::Start(const fs::path& root, const fs::path& work) {
    m_port = FreePort();
    m_log = work / "fault.log";
    fs::create_directories(work);
    WriteFile(m_log, "");
    m_gate = work / "gate.open";
    fs::remove(m_gate);
    return m_process.Start({"/usr/bin/python3", SupportDir() + "/faultserver.py", root.string(), std::to_string(m_port),
                            m_log.string(), m_gate.string()},
                           m_port);
}

std::string CFaultServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + path;
}

std::vector<std::string> CFaultServer::Log() const { return ReadLines(m_log); }

bool CFtpServer::Start(const fs::path& root, const fs::path& work, const std::string& mode, int bytesPerSecond) {
    m_port = FreePort();
    m_log = work / "ftp.log";
    fs::create_directories(work);
    WriteFile(m_log, "");
    return m_process.Start({"/usr/bin/python3", SupportDir() + "/ftpserver.py", root.string(), std::to_string(m_port),
                            m_log.string(), mode, std::to_string(bytesPerSecond)},
                           m_port);
}

std::string CFtpServer::Url(const std::string& file) const {
    return "ftp://127.0.0.1:" + std::to_string(m_port) + "/" + file;
}

std::vector<std::string> CFtpServer::Log() const { return ReadLines(m_log); }

bool CSambaServer::Start(const fs::path& root, const fs::path& work) {
    m_port = FreePort();
    const std::string w = work.string();
    for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc", "log"})
        fs::create_directories(work / sub);
    const std::string conf = "[global]\n  smb ports = " + std::to_string(m_port) +
                             "\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                             "  lock directory = " + w + "/lock\n  state directory = " + w + "/state\n"
                             "  cache directory = " + w + "/cache\n  private dir = " + w + "/private\n"
                             "  pid directory = " + w + "/pid\n  ncalrpc dir = " + w + "/ncalrpc\n"
                             "  log file = " + w + "/log/smbd.log\n  map to guest = Bad User\n"
                             "  guest account = root\n  disable netbios = yes\n  server role = standalone server\n"
                             "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n"
                             "  disable spoolss = yes\n  server min protocol = SMB2\n"
                             "[rec]\n  path = " + root.string() + "\n  guest ok = yes\n  guest only = yes\n  read only = yes\n"
                             "[locked]\n  path = " + root.string() + "\n  guest ok = no\n  read only = yes\n";
    WriteFile(work / "smb.conf", conf);
    m_argv = {"smbd", "--foreground", "--no-process-group", "--debug-stdout", "-s", w + "/smb.conf"};
    return m_process.Start(m_argv, m_port);
}

bool CSambaServer::Restart() {
    m_process.Stop();
    return m_process.Start(m_argv, m_port);
}

std::string CSambaServer::Unc(const std::string& file) const { return "\\\\127.0.0.1\\rec\\" + file; }

void CSambaServer::Freeze(bool frozen) {
    if (m_process.pid() > 0) kill(-m_process.pid(), frozen ? SIGSTOP : SIGCONT);
}

}  // namespace bptest
