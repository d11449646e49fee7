/*
 * Runs the servers the tests talk to, as child processes on loopback that keep their files in a
 * temporary directory. A server's Start prepares that directory, then makes up to three rounds:
 * take a free port, write the configuration if the program needs one, spawn it and poll until the
 * port accepts. A program that does not come up is stopped before the next round. The port of the
 * last round stays in the object for the address methods, so those are of use only after Start has
 * returned true. A missing program or account gives false, not an exception.
 */
#include "servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

#ifndef NFTEST_SCRIPT
// A bare name is looked up in the working directory, so without a definition from the build the
// tests must run where the script is.
#define NFTEST_SCRIPT "scripted_server.py"
#endif

namespace nftest {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/nftest.XXXXXX";
    char* p = mkdtemp(tmpl);
    // An empty path marks failure. The servers test for it in Start, and the destructor then
    // removes nothing.
    m_path = p ? p : "";
    // mkdtemp creates the directory with mode 0700; servers that switch to another account must be
    // able to enter it.
    if (p) chmod(p, 0755);
}

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    // Returning 0 keeps the walk going even if an entry cannot be removed; another value would
    // stop nftw there.
    remove(path);
    return 0;
}

TempDir::~TempDir() {
    // FTW_DEPTH visits the contents before their directory, which remove needs because it takes
    // only empty ones. FTW_PHYS does not follow symbolic links, so their targets outside the tree
    // stay.
    if (!m_path.empty()) nftw(m_path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The file is closed on return, so a process started next can read all that was written. An older
// file is replaced, as the retry rounds do with their configuration.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

// A file that cannot be opened gives an empty string, so the Log methods can be called before a
// server has written anything.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Binds to port 0 so that the kernel picks an unused port, then reads back which one. The socket
// is closed again, so another process can take the port before the server binds it; the retry
// rounds in the Start methods cover that. Returns 0 if the bind fails.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

// True once something accepts on the port, whichever program that is. The test connection is
// closed without sending a byte, so the server sees one silent client first.
bool WaitForPort(int port, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        // Each try needs a new socket, because the state of one whose connect failed is
        // unspecified.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        int rc = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(s);
        if (rc == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Gives the wait status from system, not the exit code: a command that exits with 1 yields 256.
// Compare the result with 0 only.
int RunShell(const std::string& cmd) { return system(cmd.c_str()); }

// True means the program was spawned, not that it is ready; callers wait for its port or socket.
// Both output streams go to logFile.
bool Process::Start(const std::vector<std::string>& argv, const std::string& logFile) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the spawn, and the list must end
    // with a null pointer.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier rounds when a server is started again.
    posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order they were added. Descriptor 1 must already be the log when 2 is
    // copied from it, or stderr would go to the test's own output.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    int rc = posix_spawnp(&m_pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The pid is unspecified after a failed spawn; -1 turns a later Stop into a no-op.
    if (rc != 0) m_pid = -1;
    return rc == 0;
}

// Asks with SIGTERM and polls for 200 * 10 ms, about 2 seconds, before it kills. Waiting also
// reaps the child, and resetting m_pid makes a second call harmless.
void Process::Stop() {
    // kill with 0 or -1 would signal the test's own process group or every process it may reach.
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// Creates a test CA and a server certificate signed by it. A client has to trust caFile; the
// servers get certFile and keyFile.
bool TestCerts::Make(const TempDir& dir) {
    caFile = dir.File("ca.crt");
    certFile = dir.File("server.crt");
    keyFile = dir.File("server.key");
    // Clients match the host against these alternative names, so both the name and the address are
    // listed for use in URLs.
    WriteFile(dir.File("ext.cnf"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    std::string d = dir.Path();
    // The steps are chained with &&, so one failure makes the whole command fail. -nodes leaves
    // the keys without a passphrase, which lets servers start unattended, and the cd keeps the
    // serial number file in this directory too.
    std::string cmd = "cd '" + d +
                      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-keyout ca.key -out ca.crt -days 2 -subj /CN=nftest-ca >>openssl.log 2>&1"
                      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-keyout server.key -out server.csr -subj /CN=localhost >>openssl.log 2>&1"
                      " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
                      "-out server.crt -days 2 -extfile ext.cnf >>openssl.log 2>&1";
    return RunShell(cmd) == 0;
}

// The start of an nginx configuration kept in directory d: one foreground
// process, logs and temporary files in d, up to the http block's first line.
static std::string NginxHead(const std::string& d) {
    // The http block stays open, so the caller has to add the server block and the closing brace.
    // With daemon off the spawned pid is the server itself, which Process::Stop relies on.
    std::ostringstream c;
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << d << "/nginx.pid;\nerror_log " << d << "/logs/error.log;\n"
      << (geteuid() == 0 ? "user root;\n" : "") << "events { worker_connections 64; }\n"
      << "http {\n  access_log " << d << "/logs/access.log;\n"
      << "  client_body_temp_path " << d << "/tmp/body;\n  proxy_temp_path " << d << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << d << "/tmp/fcgi;\n  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << d << "/tmp/scgi;\n";
    return c.str();
}

bool NginxServer::Start() {
    if (m_dir.Path().empty() || !m_certs.Make(m_dir)) return false;
    std::string d = m_dir.Path();
    // Parents come before their children, since mkdir creates one level at a time.
    for (const char* sub : {"www", "www/dav", "www/private", "tmp", "logs"})
        mkdir(m_dir.File(sub).c_str(), 0755);
    WriteFile(m_dir.File("www/index.html"), "<html><body>hello</body></html>\n");
    WriteFile(m_dir.File("www/private/secret.txt"), "top secret\n");
    // htpasswd entry for user "alice", password "wonderland"
    if (RunShell("printf 'alice:%s\\n' \"$(openssl passwd -apr1 wonderland)\" > '" + d + "/htpasswd'") != 0)
        return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // FreePort does not reserve anything, so both ports are drawn anew in each round.
        m_http = FreePort();
        m_https = FreePort();
        std::ostringstream c;
        // /post hands the request body to /sink in a header, and /sink answers with method and
        // body: posting a=1 returns "POST a=1". The 1m buffer matters because $request_body is
        // filled only while the body stays in memory. /redirect2 takes two hops to reach
        // index.html and /loop does not end. m_locations goes inside the server block, so it may
        // hold further locations.
        c << NginxHead(d)
          << "  types { text/html html; text/plain txt; image/png png; application/octet-stream bin; }\n"
          << "  default_type application/octet-stream;\n"
          << "  gzip on; gzip_types text/plain; gzip_min_length 1;\n"
          << "  client_max_body_size 64m;\n"
          << "  server {\n"
          << "    listen 127.0.0.1:" << m_http << ";\n"
          << "    listen 127.0.0.1:" << m_https << " ssl http2;\n"
          << "    ssl_certificate " << m_certs.certFile << ";\n    ssl_certificate_key " << m_certs.keyFile
          << ";\n"
          << "    root " << d << "/www;\n"
          << "    location /dav/ { dav_methods PUT DELETE MKCOL; create_full_put_path on; "
             "dav_access user:rw group:r all:r; }\n"
          << "    location = /redirect { return 302 /index.html; }\n"
          << "    location = /redirect2 { return 301 /redirect; }\n"
          << "    location = /toftp { return 302 ftp://127.0.0.1:1/x; }\n"
          << "    location = /loop { return 302 /loop; }\n"
          << "    location = /put307 { return 307 /dav/redirected.bin; }\n"
          << "    location /private/ { auth_basic \"test\"; auth_basic_user_file " << d << "/htpasswd; }\n"
          << "    location = /post { client_body_buffer_size 1m; proxy_pass http://127.0.0.1:" << m_http
          << "/sink; proxy_set_header X-Body $request_body; }\n"
          << "    location = /sink { return 200 \"$request_method $http_x_body\"; }\n"
          << m_locations << "  }\n}\n";
        WriteFile(m_dir.File("nginx.conf"), c.str());
        // -e names the log for messages from before the configuration is read. A failed spawn ends
        // Start at once, since another port would not help.
        if (!m_proc.Start(
                {"nginx", "-p", d, "-c", m_dir.File("nginx.conf"), "-e", m_dir.File("logs/error.log")},
                m_dir.File("logs/stdout.log")))
            return false;
        // One process opens both ports, so the second needs little extra time once the first
        // answers.
        if (WaitForPort(m_http, 5000) && WaitForPort(m_https, 2000)) return true;
        m_proc.Stop();
    }
    return false;
}

// The path is appended straight after the port and must begin with a slash.
std::string NginxServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_http) + path;
}

std::string NginxServer::HttpsUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(m_https) + path;
}

std::string NginxServer::Log() const { return ReadFile(m_dir.File("logs/error.log")); }

std::string NginxServer::AccessLog() const { return ReadFile(m_dir.File("logs/access.log")); }

bool MapServer::Start(const std::string& configFile) {
    if (m_dir.Path().empty()) return false;
    std::string d = m_dir.Path();
    for (const char* sub : {"tmp", "logs"}) mkdir(m_dir.File(sub).c_str(), 0755);
    std::string sock = m_dir.File("fcgi.sock");
    // fcgiwrap is started once, outside the retry rounds: its socket lies in this object's own
    // directory, so there is no port to lose.
    if (!m_fcgi.Start({"fcgiwrap", "-s", "unix:" + sock}, m_dir.File("logs/fcgiwrap.log"))) return false;
    bool ready = false;
    // WaitForPort cannot watch a Unix socket, so this polls for the socket file, 250 times 20 ms
    // or about 5 seconds.
    for (int i = 0; i < 250 && !ready; ++i) {
        ready = FileExists(sock);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ready) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        std::ostringstream c;
        c << NginxHead(d)
          << "  server {\n    listen 127.0.0.1:" << m_port << ";\n"
          << "    location /ows { include /etc/nginx/fastcgi_params; "
          << "fastcgi_param SCRIPT_FILENAME /usr/lib/cgi-bin/mapserv; ";
        // With an empty configFile the parameter is left out, not passed on as an empty value.
        if (!configFile.empty()) c << "fastcgi_param MAPSERVER_CONFIG_FILE " << configFile << "; ";
        // The braces close the location, the server and the http block that NginxHead opened.
        c << "fastcgi_pass unix:" << sock << "; }\n  }\n}\n";
        WriteFile(m_dir.File("nginx.conf"), c.str());
        if (!m_nginx.Start({"nginx", "-p", d, "-c", m_dir.File("nginx.conf"), "-e", m_dir.File("logs/error.log")},
                           m_dir.File("logs/stdout.log")))
            return false;
        if (WaitForPort(m_port, 5000)) return true;
        // Stops nginx alone; fcgiwrap keeps running for the next round.
        m_nginx.Stop();
    }
    return false;
}

std::string MapServer::Url(const std::string& pathAndQuery) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

std::string MapServer::Log() const {
    return ReadFile(m_dir.File("logs/error.log")) + ReadFile(m_dir.File("logs/fcgiwrap.log"));
}

bool VsftpdServer::Start(bool ssl) {
    if (geteuid() != 0) return false;  // chroot and the anonymous user need root
    if (m_dir.Path().empty()) return false;
    if (ssl && !m_certs.Make(m_dir)) return false;
    std::string d = m_dir.Path();
    // The root stays with root and pub alone goes to the ftp account, because vsftpd refuses a
    // chroot directory that the anonymous user can write to. Uploads therefore have to go below
    // /pub.
    mkdir(m_dir.File("root").c_str(), 0755);
    mkdir(m_dir.File("root/pub").c_str(), 0755);
    mkdir(m_dir.File("empty").c_str(), 0755);
    // The anonymous user is the "ftp" account that the vsftpd package creates.
    const passwd* pw = getpwnam("ftp");
    if (!pw) return false;
    // getpwnam returns static storage that a later call may overwrite, so the ids are copied; Own
    // needs them afterwards.
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    if (chown(m_dir.File("root/pub").c_str(), m_uid, m_gid) != 0) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        std::ostringstream c;
        // background=NO keeps vsftpd in the foreground under the pid that Process holds.
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port << "\n"
          << "background=NO\nseccomp_sandbox=NO\nrun_as_launching_user=NO\n"
          << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=NO\nftp_username=ftp\n"
          << "anon_root=" << d << "/root\nsecure_chroot_dir=" << d << "/empty\n"
          << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
          << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
          << "pasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\npasv_address=127.0.0.1\n"
          << "xferlog_enable=NO\ndirmessage_enable=NO\nuse_localtime=NO\n"
          << "vsftpd_log_file=" << d << "/vsftpd.log\n";
        // SSL is offered but not forced, so one server takes both plain and encrypted sessions.
        // require_ssl_reuse=NO accepts data connections that do not resume the session of the
        // control connection.
        if (ssl)
            c << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n"
              << "require_ssl_reuse=NO\nssl_ciphers=HIGH\nssl_tlsv1=YES\nssl_sslv2=NO\nssl_sslv3=NO\n"
              << "rsa_cert_file=" << m_certs.certFile << "\nrsa_private_key_file=" << m_certs.keyFile << "\n";
        WriteFile(m_dir.File("vsftpd.conf"), c.str());
        if (!m_proc.Start({"vsftpd", m_dir.File("vsftpd.conf")}, m_dir.File("stdout.log"))) return false;
        if (WaitForPort(m_port, 5000)) return true;
        m_proc.Stop();
    }
    return false;
}

// Hands a file made by the test, which runs as root, to the ftp account so that FTP commands can
// change it. The ids are set in Start, so call it after that; a failure is only printed.
void VsftpdServer::Own(const std::string& path) const {
    if (chown(path.c_str(), m_uid, m_gid) != 0) perror(path.c_str());
}

std::string VsftpdServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
}

bool ApacheServer::Start() {
    if (m_dir.Path().empty()) return false;
    std::string d = m_dir.Path();
    for (const char* sub : {"www", "www/digest", "logs"}) mkdir(m_dir.File(sub).c_str(), 0755);
    WriteFile(m_dir.File("www/digest/note.txt"), "digest protected\n");
    // digest file line: user:realm:MD5(user:realm:password)
    if (RunShell("printf 'carol:zolrealm:%s\\n' \"$(printf 'carol:zolrealm:rainbow' | md5sum | cut -d' ' -f1)\" > '" +
                 d + "/digest.pw' && chmod 0644 '" + d + "/digest.pw'") != 0)
        return false;
    const char* mods = "/usr/lib/apache2/modules";
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        std::ostringstream c;
        c << "ServerRoot " << d << "\nServerName 127.0.0.1\nListen 127.0.0.1:" << m_port << "\n"
          << "PidFile " << d << "/apache.pid\nErrorLog " << d << "/logs/error.log\nLogLevel warn\n"
          << "Mutex file:" << d << "\n";
        // The name gives both the module symbol and its file: mime becomes mime_module and
        // mod_mime.so.
        for (const char* m : {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest",
                              "mime", "dir"})
            c << "LoadModule " << m << "_module " << mods << "/mod_" << m << ".so\n";
        // Only root can switch accounts, so the lines are left out for an ordinary user.
        if (geteuid() == 0) c << "User www-data\nGroup www-data\n";
        // mod_mime would otherwise look for its default types file under ServerRoot, which has
        // none.
        c << "DocumentRoot " << d << "/www\nTypesConfig /dev/null\n"
          << "<Directory " << d << "/www>\n  Require all granted\n</Directory>\n"
          << "<Location /digest/>\n  AuthType Digest\n  AuthName zolrealm\n  AuthDigestProvider file\n"
          << "  AuthUserFile " << d << "/digest.pw\n  Require valid-user\n</Location>\n";
        WriteFile(m_dir.File("apache2.conf"), c.str());
        // -X runs a single process in the foreground, so Stop reaches the server itself.
        if (!m_proc.Start({"/usr/sbin/apache2", "-X", "-f", m_dir.File("apache2.conf")}, m_dir.File("logs/stdout.log")))
            return false;
        if (WaitForPort(m_port, 5000)) return true;
        m_proc.Stop();
    }
    return false;
}

std::string ApacheServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// The standard output file is included because startup errors can come before the error log is
// open.
std::string ApacheServer::Log() const {
    return ReadFile(m_dir.File("logs/error.log")) + ReadFile(m_dir.File("logs/stdout.log"));
}

bool TinyproxyServer::Start() {
    if (m_dir.Path().empty()) return false;
    std::string d = m_dir.Path();
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        std::ostringstream c;
        if (geteuid() == 0) c << "User nobody\nGroup nogroup\n";
        // No LogFile is set and -d keeps the proxy in the foreground, so its messages land in
        // stdout.log, where Log reads them. Clients must send the BasicAuth name and password.
        c << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 16\n"
          << "LogLevel Info\nAllow 127.0.0.1\nBasicAuth dave proxypass\nDisableViaHeader Yes\n";
        WriteFile(m_dir.File("tinyproxy.conf"), c.str());
        if (!m_proc.Start({"/usr/bin/tinyproxy", "-d", "-c", m_dir.File("tinyproxy.conf")}, m_dir.File("stdout.log")))
            return false;
        if (WaitForPort(m_port, 5000)) return true;
        m_proc.Stop();
    }
    return false;
}

std::string TinyproxyServer::Log() const { return ReadFile(m_dir.File("stdout.log")); }

// With an empty user the proxy is open to loopback clients; otherwise they must log in. Both
// values go into single quotes in a shell command, so they must not contain one.
bool SquidServer::Start(const std::string& user, const std::string& password) {
    if (m_dir.Path().empty()) return false;
    std::string d = m_dir.Path();
    const char* helper = "/usr/lib/squid/basic_ncsa_auth";
    if (!user.empty() && RunShell("printf '%s:%s\\n' '" + user + "' \"$(openssl passwd -1 '" + password + "')\" > '" +
                                  d + "/passwd' && chmod 0644 '" + d + "/passwd'") != 0)
        return false;
    // Run as root, squid works as its own user, which writes the logs here.
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("proxy");
        if (!pw || chown(d.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        std::ostringstream c;
        // Caching is denied so that requests reach the origin server instead of being answered
        // from the store. The zero shutdown_lifetime lets squid end before Stop runs out of
        // patience and kills it.
        c << "http_port 127.0.0.1:" << m_port << "\nvisible_hostname nftest\n"
          << "pid_filename " << d << "/squid.pid\ncache_log " << d << "/cache.log\n"
          << "access_log stdio:" << d << "/access.log\ncache_store_log none\ncoredump_dir " << d << "\n"
          << "cache deny all\ncache_mem 8 MB\nnetdb_filename none\npinger_enable off\nlogfile_rotate 0\n"
          << "shutdown_lifetime 0 seconds\nacl local src 127.0.0.1/32\n";
        // squid applies the first http_access line that matches, so the allow rule must come
        // before the final deny. A loopback client without valid credentials is asked for them.
        if (!user.empty())
            c << "auth_param basic program " << helper << " " << d << "/passwd\n"
              << "auth_param basic children 2\nauth_param basic realm nftest\n"
              << "acl known proxy_auth REQUIRED\nhttp_access allow local known\n";
        else
            c << "http_access allow local\n";
        c << "http_access deny all\n";
        WriteFile(m_dir.File("squid.conf"), c.str());
        if (!m_proc.Start({"/usr/sbin/squid", "-N", "-f", m_dir.File("squid.conf")}, m_dir.File("stdout.log")))
            return false;
        // squid may take a while to listen
        if (WaitForPort(m_port, 20000)) return true;
        m_proc.Stop();
    }
    return false;
}

std::string SquidServer::Log() const { return ReadFile(m_dir.File("stdout.log")) + ReadFile(m_dir.File("cache.log")); }

// The port is the script's first argument and no configuration file is written. A further argument
// "ftp" switches it from HTTP to FTP.
bool ScriptServer::Start(bool ftp) {
    if (m_dir.Path().empty()) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        std::vector<std::string> argv = {"python3", NFTEST_SCRIPT, std::to_string(m_port)};
        if (ftp) argv.push_back("ftp");
        if (!m_proc.Start(argv, m_dir.File("script.log"))) return false;
        if (WaitForPort(m_port, 5000)) return true;
        m_proc.Stop();
    }
    return false;
}

// Gives http addresses even when the script was started for FTP.
std::string ScriptServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

}  // namespace nftest
