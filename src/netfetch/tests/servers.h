// Real servers on loopback for the engine tests: each lives in its own
// temporary directory with its own configuration and is stopped when the
// object goes away, whatever the test's outcome.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace nftest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
int FreePort();
bool WaitForPort(int port, int timeoutMs);
int RunShell(const std::string& cmd);

class Process {
public:
    Process() = default;
    ~Process() { Stop(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    bool Start(const std::vector<std::string>& argv, const std::string& logFile);
    void Stop();
    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// A test CA and a server certificate for 127.0.0.1 and localhost.
struct TestCerts {
    std::string caFile, certFile, keyFile;
    bool Make(const TempDir& dir);
};

class NginxServer {
public:
    // Further server-block directives (locations); before Start.
    void AddLocations(const std::string& text) { m_locations += text; }
    bool Start();
    int HttpPort() const { return m_http; }
    int HttpsPort() const { return m_https; }
    std::string Url(const std::string& path) const;
    std::string HttpsUrl(const std::string& path) const;
    std::string Root() const { return m_dir.File("www"); }
    const std::string& CaFile() const { return m_certs.caFile; }
    const TempDir& Dir() const { return m_dir; }
    std::string Log() const;
    std::string AccessLog() const;

private:
    TempDir m_dir;
    TestCerts m_certs;
    Process m_proc;
    int m_http = 0, m_https = 0;
    std::string m_locations;
};

// cgi-mapserver behind fcgiwrap and nginx on loopback, at /ows.
class MapServer {
public:
    // configFile is named in MAPSERVER_CONFIG_FILE; empty leaves it out.
    bool Start(const std::string& configFile);
    int Port() const { return m_port; }
    std::string Url(const std::string& pathAndQuery) const;
    // Where the test keeps its map files and data.
    const TempDir& Dir() const { return m_dir; }
    std::string Log() const;

private:
    TempDir m_dir;
    Process m_fcgi;
    Process m_nginx;
    int m_port = 0;
};

class VsftpdServer {
public:
    bool Start(bool ssl);
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    // Writable directory of the anonymous user, seen as /pub.
    std::string PubDir() const { return m_dir.File("root/pub"); }
    const std::string& CaFile() const { return m_certs.caFile; }
    const TempDir& Dir() const { return m_dir; }
    // Hands a file made by the test to the anonymous user.
    void Own(const std::string& path) const;

private:
    TempDir m_dir;
    TestCerts m_certs;
    Process m_proc;
    int m_port = 0;
    unsigned m_uid = 0, m_gid = 0;
};

// apache2 with digest authentication on /digest/ (user "carol", password
// "rainbow", realm "zolrealm"); the digest file is written by the test.
class ApacheServer {
public:
    bool Start();
    std::string Url(const std::string& path) const;
    std::string Root() const { return m_dir.File("www"); }
    std::string Log() const;

private:
    TempDir m_dir;
    Process m_proc;
    int m_port = 0;
};

// tinyproxy on loopback requiring basic authentication ("dave", "proxypass").
class TinyproxyServer {
public:
    bool Start();
    int Port() const { return m_port; }
    std::string Log() const;

private:
    TempDir m_dir;
    Process m_proc;
    int m_port = 0;
};

// squid on loopback as an HTTP proxy (FTP gatewaying, CONNECT to any port),
// nothing cached; with a user, basic authentication through squid's
// basic_ncsa_auth helper and a password file made here.
class SquidServer {
public:
    bool Start(const std::string& user = "", const std::string& password = "");
    int Port() const { return m_port; }
    std::string Log() const;

private:
    TempDir m_dir;
    Process m_proc;
    int m_port = 0;
};

// Scripted HTTP (and minimal FTP) server for what real servers will not do.
class ScriptServer {
public:
    bool Start(bool ftp = false);
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    const TempDir& Dir() const { return m_dir; }

private:
    TempDir m_dir;
    Process m_proc;
    int m_port = 0;
};

}  // namespace nftest
